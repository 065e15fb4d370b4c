/*
 * Moves bytes between memory and descriptors 0, 1 and 2 through the libc call table, in two
 * styles. The fatal-path writer loops until everything is out or a write fails, while the stream
 * methods make one system call and pass short counts and errors, EINTR included, to the caller. No
 * state is kept between calls.
 */
#include "keel/std/sys/unix/stdio.hpp"

#include <cerrno>

#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::stdio {

void write_stderr_raw(const void* bytes, usize len) noexcept {
  const char* p = static_cast<const char*>(bytes);
  // Saved so that reporting does not disturb the errno of the code that was interrupted or is
  // failing.
  int saved = errno;
  while (len > 0) {
    // With 3000000000 bytes, the first write asks for 2147483646 and, if all are taken, the second
    // for 852516354.
    usize chunk = len > 2147483646u ? 2147483646u : len;
    ssize_t n = libc::calls().write(2, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A write that takes nothing would otherwise repeat forever.
    if (n == 0) break;
    p += n;
    len -= static_cast<usize>(n);
  }
  errno = saved;
}

// Returns Ok even when bytes were lost, so a failed write does not stop the formatting that feeds
// the sink.
core::fmt::Result RawStderrSink::write_str(core::str::Str s) {
  write_stderr_raw(s.data(), s.len());
  return core::result::Ok();
}

namespace {
constexpr usize READ_LIMIT = 2147483646;
// Linux rejects a longer vector with EINVAL; capping the count turns that into a short transfer.
constexpr int MAX_IOV = 1024;

io::Result<usize> read_fd(int fd, core::slice::Slice<u8> buf) {
  usize n = buf.len() < READ_LIMIT ? buf.len() : READ_LIMIT;
  ssize_t r = libc::calls().read(fd, buf.data(), n);
  if (r < 0) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok(static_cast<usize>(r));
}
io::Result<usize> write_fd(int fd, core::slice::Slice<const u8> buf) {
  usize n = buf.len() < READ_LIMIT ? buf.len() : READ_LIMIT;
  ssize_t r = libc::calls().write(fd, buf.data(), n);
  if (r < 0) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok(static_cast<usize>(r));
}
io::Result<usize> writev_fd(int fd, core::slice::Slice<const io::IoSlice> bufs) {
  int n = bufs.len() < static_cast<usize>(MAX_IOV) ? static_cast<int>(bufs.len()) : MAX_IOV;
  // The cast relies on IoSlice having the same layout as iovec.
  ssize_t r = libc::calls().writev(fd, reinterpret_cast<const struct iovec*>(bufs.data()), n);
  if (r < 0) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok(static_cast<usize>(r));
}
}  // namespace

io::Result<usize> Stdin::read(core::slice::Slice<u8> buf) { return read_fd(0, buf); }
io::Result<usize> Stdin::read_vectored(core::slice::Slice<io::IoSliceMut> bufs) {
  int n = bufs.len() < static_cast<usize>(MAX_IOV) ? static_cast<int>(bufs.len()) : MAX_IOV;
  ssize_t r = libc::calls().readv(0, reinterpret_cast<const struct iovec*>(bufs.data()), n);
  if (r < 0) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok(static_cast<usize>(r));
}
io::Result<usize> Stdout::write(core::slice::Slice<const u8> buf) { return write_fd(1, buf); }
io::Result<usize> Stdout::write_vectored(core::slice::Slice<const io::IoSlice> bufs) { return writev_fd(1, bufs); }
io::Result<usize> Stderr::write(core::slice::Slice<const u8> buf) { return write_fd(2, buf); }
io::Result<usize> Stderr::write_vectored(core::slice::Slice<const io::IoSlice> bufs) { return writev_fd(2, bufs); }

// An error may carry no OS code, so its presence is checked before the comparison.
bool is_ebadf(const io::Error& e) noexcept {
  auto code = e.raw_os_error();
  return code.is_some() && *code == EBADF;
}

}  // namespace keel::std::sys::unix::stdio
