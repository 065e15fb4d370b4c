/*
 * Duplicates and closes raw descriptors, and raises the panics for -1. That value marks an emptied
 * `OwnedFd`, so `close` skips it.
 */
#include "keel/std/os/fd/owned.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/sys/unix/fd.hpp"

namespace keel::std::os::fd {

namespace detail {
// Reached with `fd` equal to -1, so both sides of the message print as -1.
void from_raw_fd_failed(RawFd fd) {
  RawFd minus_one = -1;
  core::panicking::panic_at(KEEL_LOC_HERE("library/std/src/os/fd/owned"), "assertion failed: `(left != right)`\n  left: `{:?}`,\n right: `{:?}`", fd,
                            minus_one);
}
void borrow_raw_failed() {
  core::panicking::panic(core::str::Str("assertion failed: fd != u32::MAX as RawFd"),
                         KEEL_LOC_HERE("library/std/src/os/fd/owned"));
}
}  // namespace detail

io::Result<OwnedFd> BorrowedFd::try_clone_to_owned() const {
  // A failed duplication returns here, before `from_raw_fd` could panic on a bad number.
  RawFd fd = KEEL_TRY(sys::unix::fd::dup_cloexec(fd_));
  return core::result::Ok(OwnedFd::from_raw_fd(fd));
}

void OwnedFd::close() noexcept {
  if (fd_ != -1) sys::unix::fd::close_nocancel(fd_);
  fd_ = -1;
}

}  // namespace keel::std::os::fd
