// `AnonPipe`: one end of an anonymous pipe, an owned descriptor with the raw transfers of
// `FileDesc` (a write sends at most 2147483646 bytes per call). `anon_pipe` makes a pair, both
// ends close-on-exec from the moment they exist. `read2` drains two pipes at once without
// dead-locking on either (a child blocked writing to a full standard error while the parent
// waits on its standard output).
#pragma once

#include <utility>

#include "keel/std/sys/unix/fd.hpp"

namespace keel::std::sys::unix::pipe {

namespace io = ::keel::std::io;
using ::keel::alloc::vec::Vec;
using ::keel::core::slice::Slice;
using ::keel::std::os::fd::BorrowedFd;
using ::keel::std::os::fd::OwnedFd;
using ::keel::std::os::fd::RawFd;
using fd::FileDesc;

class KEEL_EXPORT AnonPipe final : public io::Read, public io::Write {
 public:
  explicit AnonPipe(FileDesc fd) noexcept : fd_(::std::move(fd)) {}
  static AnonPipe from_raw_fd(RawFd fd) { return AnonPipe(FileDesc::from_raw_fd(fd)); }
  AnonPipe(AnonPipe&&) noexcept = default;
  AnonPipe& operator=(AnonPipe&&) noexcept = default;

  io::Result<usize> read(Slice<u8> buf) override { return fd_.read(buf); }
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return fd_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept override { return true; }
  io::Result<usize> read_to_end(Vec<u8>& buf) override { return fd_.read_to_end(buf); }
  io::Result<void> read_buf(io::BorrowedCursor cursor) override { return fd_.read_buf(cursor); }
  io::Result<usize> write(Slice<const u8> buf) override { return fd_.write(buf); }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return fd_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept override { return true; }
  io::Result<void> flush() override { return core::result::Ok(); }

  const FileDesc& fd() const noexcept { return fd_; }
  FileDesc into_fd() && noexcept { return ::std::move(fd_); }
  RawFd as_raw_fd() const noexcept { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() && noexcept { return ::std::move(fd_).into_raw_fd(); }
  BorrowedFd as_fd() const { return fd_.as_fd(); }

 private:
  FileDesc fd_;
};

// A new pipe: (read end, write end), both close-on-exec. The flag is set by the same call that
// makes the descriptors (pipe2 with O_CLOEXEC), so a child forked by another thread meanwhile
// never inherits them.
KEEL_EXPORT io::Result<::std::pair<AnonPipe, AnonPipe>> anon_pipe();

// Reads `p1` into `v1` and `p2` into `v2`, each to its end, whichever has data first: both are
// made non-blocking and polled; when one ends, the other is switched back to blocking mode and
// read to its end. Bytes read before an error stay in the buffers. Both pipes are closed on
// return. Retries poll on EINTR.
KEEL_EXPORT io::Result<void> read2(AnonPipe p1, Vec<u8>& v1, AnonPipe p2, Vec<u8>& v2);

}  // namespace keel::std::sys::unix::pipe

namespace keel::core::fmt {
template <> struct Debug<::keel::std::sys::unix::pipe::AnonPipe> {
  static Result fmt(const ::keel::std::sys::unix::pipe::AnonPipe& p, Formatter& f) {
    return f.debug_tuple(Str("AnonPipe")).field(p.fd()).finish();
  }
};
}  // namespace keel::core::fmt
