/*
 * Wraps libc descriptor calls as io::Result values. Transfers clamp their length, make the call,
 * and let KEEL_TRY return early on the error cvt makes from -1, so the later cast to usize sees
 * only counts of zero or more. A short count is left for the caller to continue from.
 */
#include "keel/std/sys/unix/fd.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::fd {

using core::result::Err;
using core::result::Ok;

namespace {
inline usize cap_len(usize n) noexcept { return n < READ_LIMIT ? n : READ_LIMIT; }
// Clamping before the cast keeps the count within int: 5000 areas become 1024.
inline int cap_iov(usize n) noexcept { return static_cast<int>(n < max_iov() ? n : max_iov()); }
}  // namespace

void close_nocancel(RawFd fd) noexcept { (void)libc::calls().close(fd); }

// The 3 is the lowest number the copy may get, which keeps it off the standard streams 0, 1 and 2.
io::Result<RawFd> dup_cloexec(RawFd fd) { return cvt(libc::calls().fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

io::Result<usize> FileDesc::read_shared(Slice<u8> buf) const {
  ssize_t n = KEEL_TRY(cvt(libc::calls().read(as_raw_fd(), buf.data(), cap_len(buf.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::read_vectored(Slice<io::IoSliceMut> bufs) {
  // The cast needs IoSliceMut to have the same layout as iovec.
  ssize_t n = KEEL_TRY(cvt(libc::calls().readv(as_raw_fd(), reinterpret_cast<const struct iovec*>(bufs.data()),
                                               cap_iov(bufs.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::read_to_end(Vec<u8>& buf) { return io::default_read_to_end(*this, buf); }

io::Result<void> FileDesc::read_buf(io::BorrowedCursor cursor) {
  ssize_t n = KEEL_TRY(cvt(libc::calls().read(as_raw_fd(), cursor.as_mut_ptr(), cap_len(cursor.capacity()))));
  // Reached only on success, so a failed read leaves the cursor unadvanced; end of file advances
  // it by 0.
  cursor.advance(static_cast<usize>(n));
  return Ok();
}

io::Result<usize> FileDesc::read_at(Slice<u8> buf, u64 offset) const {
  // pread leaves the descriptor's own file position alone, so positioned reads don't disturb
  // sequential ones.
  ssize_t n = KEEL_TRY(
      cvt(libc::calls().pread(as_raw_fd(), buf.data(), cap_len(buf.len()), static_cast<off_t>(offset))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::write_shared(Slice<const u8> buf) const {
  ssize_t n = KEEL_TRY(cvt(libc::calls().write(as_raw_fd(), buf.data(), cap_len(buf.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::write_vectored(Slice<const io::IoSlice> bufs) {
  ssize_t n = KEEL_TRY(cvt(libc::calls().writev(as_raw_fd(), reinterpret_cast<const struct iovec*>(bufs.data()),
                                                cap_iov(bufs.len()))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> FileDesc::write_at(Slice<const u8> buf, u64 offset) const {
  ssize_t n = KEEL_TRY(
      cvt(libc::calls().pwrite(as_raw_fd(), buf.data(), cap_len(buf.len()), static_cast<off_t>(offset))));
  return Ok(static_cast<usize>(n));
}

io::Result<void> FileDesc::set_cloexec() const {
  KEEL_TRY(cvt(libc::calls().ioctl(as_raw_fd(), FIOCLEX)));
  return Ok();
}

io::Result<void> FileDesc::set_nonblocking(bool nonblocking) const {
  int previous = KEEL_TRY(cvt(libc::calls().fcntl(as_raw_fd(), F_GETFL)));
  // F_SETFL replaces the status flags as a set, so the new value is built from the current one to
  // keep others such as O_APPEND.
  int now = nonblocking ? (previous | O_NONBLOCK) : (previous & ~O_NONBLOCK);
  if (now != previous) KEEL_TRY(cvt(libc::calls().fcntl(as_raw_fd(), F_SETFL, now)));
  return Ok();
}

io::Result<FileDesc> FileDesc::duplicate() const {
  OwnedFd fd = KEEL_TRY(fd_.try_clone());
  return Ok(FileDesc(::std::move(fd)));
}

}  // namespace keel::std::sys::unix::fd
