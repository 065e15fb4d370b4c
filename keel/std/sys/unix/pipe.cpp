/*
 * Creates pipe pairs and collects the output of two pipes in one thread. The two-pipe read waits
 * in poll, drains whichever pipe is ready until it would block, and falls back to a plain blocking
 * read once one has ended.
 */
#include "keel/std/sys/unix/pipe.hpp"

#include <fcntl.h>
#include <poll.h>

#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::pipe {

using core::result::Err;
using core::result::Ok;

io::Result<::std::pair<AnonPipe, AnonPipe>> anon_pipe() {
  int fds[2] = {-1, -1};
  KEEL_TRY(cvt(libc::calls().pipe2(fds, O_CLOEXEC)));
  return Ok(::std::pair<AnonPipe, AnonPipe>(AnonPipe::from_raw_fd(fds[0]), AnonPipe::from_raw_fd(fds[1])));
}

namespace {
// One non-blocking pass over `p`: Ok(true) at its end, Ok(false) when it would block.
io::Result<bool> drain(AnonPipe& p, Vec<u8>& v) {
  // Needs a non-blocking descriptor, otherwise this call would wait for the end of the pipe. Bytes
  // that arrived before WouldBlock are already in the vector, so the next pass appends after them.
  auto r = p.read_to_end(v);
  if (r.is_ok()) return Ok(true);
  if (r.unwrap_err().kind() == io::ErrorKind::WouldBlock) return Ok(false);
  return Err(::std::move(r).unwrap_err());
}
}  // namespace

io::Result<void> read2(AnonPipe p1, Vec<u8>& v1, AnonPipe p2, Vec<u8>& v2) {
  KEEL_TRY(p1.fd().set_nonblocking(true));
  KEEL_TRY(p2.fd().set_nonblocking(true));
  struct pollfd fds[2];
  fds[0].fd = p1.as_raw_fd();
  fds[0].events = POLLIN;
  fds[1].fd = p2.as_raw_fd();
  fds[1].events = POLLIN;
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    KEEL_TRY(cvt_r([&] { return libc::calls().poll(fds, 2, -1); }));
    // Any event counts, not just POLLIN: a writer that closes without sending data may report only
    // POLLHUP, and the read is what detects the end.
    if (fds[0].revents != 0 && KEEL_TRY(drain(p1, v1))) {
      KEEL_TRY(p2.fd().set_nonblocking(false));
      KEEL_TRY(p2.read_to_end(v2));
      return Ok();
    }
    if (fds[1].revents != 0 && KEEL_TRY(drain(p2, v2))) {
      KEEL_TRY(p1.fd().set_nonblocking(false));
      KEEL_TRY(p1.read_to_end(v1));
      return Ok();
    }
  }
}

}  // namespace keel::std::sys::unix::pipe
