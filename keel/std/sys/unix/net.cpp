/*
 * Wraps the C socket calls behind an owned descriptor and reports their failures as `io::Error`. A
 * raw descriptor is wrapped in a `Socket` only after the call that made it has succeeded, so an
 * error return has nothing to close. Transfers clamp their size first and return the byte count,
 * which may be less than was asked for. Options pass through a few raw helpers, with `Duration`
 * converted to and from the kernel's structs. `connect_timeout` combines several of these parts:
 * the non-blocking switch, a poll loop and `take_error`.
 */
#include "keel/std/sys/unix/net.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <limits>

#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/time.hpp"

namespace keel::std::sys::unix::net {

using core::option::None;
using core::option::Some;
using core::result::Err;
using core::result::Ok;

namespace {
int family_of(Family f) noexcept { return f == Family::Inet ? AF_INET : f == Family::Inet6 ? AF_INET6 : AF_UNIX; }
int type_of(Type t) noexcept { return t == Type::Stream ? SOCK_STREAM : SOCK_DGRAM; }
// A buffer above the limit is shortened rather than refused, so a stream caller with more data
// must loop on the returned count.
inline usize cap_len(usize n) noexcept { return n < fd::READ_LIMIT ? n : fd::READ_LIMIT; }
// The kernel rejects a vectored call with too many buffers as EINVAL; passing only the first ones
// turns that into an ordinary short transfer.
inline usize cap_iov(usize n) noexcept { return n < fd::max_iov() ? n : fd::max_iov(); }
inline const sockaddr* sa(const void* p) noexcept { return static_cast<const sockaddr*>(p); }
inline sockaddr* sa(void* p) noexcept { return static_cast<sockaddr*>(p); }
}  // namespace

io::Result<Socket> Socket::new_raw(Family family, Type type) {
  int fd = KEEL_TRY(cvt(libc::calls().socket(family_of(family), type_of(type) | SOCK_CLOEXEC, 0)));
  return Ok(Socket::from_raw_fd(fd));
}

io::Result<SocketPair> Socket::new_pair(Family family, Type type) {
  int fds[2];
  // The array is filled only on success, so neither element may be read before the error check.
  KEEL_TRY(cvt(libc::calls().socketpair(family_of(family), type_of(type) | SOCK_CLOEXEC, 0, fds)));
  return Ok(SocketPair{Socket::from_raw_fd(fds[0]), Socket::from_raw_fd(fds[1])});
}

io::Result<void> Socket::connect(const void* addr, u32 len) const {
  KEEL_TRY(cvt_r([&] { return libc::calls().connect(as_raw_fd(), sa(addr), len); }));
  return Ok();
}

io::Result<void> Socket::connect_once(const void* addr, u32 len) const {
  KEEL_TRY(cvt(libc::calls().connect(as_raw_fd(), sa(addr), len)));
  return Ok();
}

io::Result<void> Socket::connect_timeout(const void* addr, u32 len, Duration timeout) const {
  KEEL_TRY(set_nonblocking(true));
  int r = libc::calls().connect(as_raw_fd(), sa(addr), len);
  // Saved at once, because the ioctl in the next step can overwrite errno.
  int err = r == -1 ? libc::errno_value() : 0;
  // Blocking mode is set again before the outcome is examined, so the returns below need no
  // clean-up of their own. The socket ends up blocking even if it was non-blocking before the
  // call. The poll below works on a blocking socket as well.
  KEEL_TRY(set_nonblocking(false));
  if (r == 0) return Ok();
  if (err != EINPROGRESS) return Err(io::Error::from_raw_os_error(err));
  // Tested only after the connect attempt, so a connection that completes at once succeeds even
  // with a zero timeout.
  if (timeout.is_zero()) return Err(io::Error(io::error::const_io_error::ZERO_DURATION_TIMEOUT));

  const auto start = ::keel::std::time::Instant::now();
  for (;;) {
    Duration elapsed = start.elapsed();
    // Checking this first guarantees that `remaining` is above zero and that the `checked_sub`
    // below has a value to unwrap.
    if (elapsed >= timeout) return Err(io::Error(io::error::const_io_error::CONNECTION_TIMED_OUT));
    Duration remaining = *timeout.checked_sub(elapsed);
    u64 ms;
    // Both steps saturate instead of wrapping, so an enormous timeout stays a long wait. For 2 s
    // and 500,000,000 ns left, the result is 2000 + 500 = 2500 ms.
    if (__builtin_mul_overflow(remaining.as_secs(), u64{1000}, &ms)) ms = ~u64{0};
    if (__builtin_add_overflow(ms, u64{remaining.subsec_nanos() / 1000000u}, &ms)) ms = ~u64{0};
    // With 300 microseconds left the division gives 0, and poll(0) returns at once, which would
    // make the loop spin until the deadline. One millisecond is the shortest real wait.
    if (ms == 0) ms = 1;
    // poll takes an int, so one wait is at most 2,147,483,647 ms, about 24.8 days. A longer
    // timeout is covered by several rounds of the loop.
    int wait = ms > static_cast<u64>(::std::numeric_limits<int>::max()) ? ::std::numeric_limits<int>::max()
                                                                        : static_cast<int>(ms);
    struct pollfd pfd = {as_raw_fd(), POLLOUT, 0};
    int n = libc::calls().poll(&pfd, 1, wait);
    if (n == -1) {
      // The next round measures from the same `start`, so repeated signals do not lengthen the
      // total timeout.
      if (libc::errno_value() == EINTR) continue;
      return Err(io::Error::last_os_error());
    }
    // A zero result ends only this wait, which may have been clamped or rounded down to whole
    // milliseconds. The elapsed check at the top decides whether the whole timeout is over.
    if (n == 0) continue;
    // A failed connect shows as POLLHUP or POLLERR (this kernel often sets only the latter):
    // either way the socket's pending error is the answer, so a failure never passes as success.
    if (pfd.revents & (POLLHUP | POLLERR)) {
      // Two failures are kept apart here: KEEL_TRY returns when the option cannot be read, while
      // `pending` holds the error of the connection itself.
      auto pending = KEEL_TRY(take_error());
      if (pending.is_some()) return Err(::std::move(*pending));
      if (pfd.revents & POLLHUP) return Err(io::Error(io::error::const_io_error::NO_ERROR_AFTER_POLLHUP));
    }
    return Ok();
  }
}

io::Result<void> Socket::bind(const void* addr, u32 len) const {
  KEEL_TRY(cvt(libc::calls().bind(as_raw_fd(), sa(addr), len)));
  return Ok();
}

io::Result<void> Socket::listen(int backlog) const {
  KEEL_TRY(cvt(libc::calls().listen(as_raw_fd(), backlog)));
  return Ok();
}

io::Result<Socket> Socket::accept(void* addr, u32* len) const {
  int fd = KEEL_TRY(cvt_r([&] { return libc::calls().accept4(as_raw_fd(), sa(addr), len, SOCK_CLOEXEC); }));
  return Ok(Socket::from_raw_fd(fd));
}

io::Result<usize> Socket::peek(Slice<u8> buf) const { return recv_with_flags(buf, MSG_PEEK); }

io::Result<usize> Socket::recv_with_flags(Slice<u8> buf, int flags) const {
  ssize_t n = KEEL_TRY(cvt(libc::calls().recv(as_raw_fd(), buf.data(), cap_len(buf.len()), flags)));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Socket::read_vectored(Slice<io::IoSliceMut> bufs) const {
  // The cast needs `IoSliceMut` to have exactly the layout of `struct iovec`: pointer first, then
  // length. Changing that type breaks this call without a compile error.
  ssize_t n = KEEL_TRY(cvt(libc::calls().readv(as_raw_fd(), reinterpret_cast<const struct iovec*>(bufs.data()),
                                               static_cast<int>(cap_iov(bufs.len())))));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Socket::recv_from(Slice<u8> buf, void* addr, u32* len, bool peek) const {
  // On a datagram socket the part of a message that does not fit in `buf` is lost, unless `peek`
  // leaves the message queued.
  ssize_t n = KEEL_TRY(cvt(libc::calls().recvfrom(as_raw_fd(), buf.data(), cap_len(buf.len()),
                                                  peek ? MSG_PEEK : 0, sa(addr), len)));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Socket::write(Slice<const u8> buf) const {
  ssize_t n = KEEL_TRY(cvt(libc::calls().send(as_raw_fd(), buf.data(), cap_len(buf.len()), MSG_NOSIGNAL)));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Socket::write_vectored(Slice<const io::IoSlice> bufs) const {
  // Zeroing leaves the destination address and control data empty, so this sends on the connected
  // peer only. The const_cast is needed because `msg_iov` is not const, although sendmsg only
  // reads the array.
  struct msghdr m = {};
  m.msg_iov = const_cast<struct iovec*>(reinterpret_cast<const struct iovec*>(bufs.data()));
  m.msg_iovlen = cap_iov(bufs.len());
  ssize_t n = KEEL_TRY(cvt(libc::calls().sendmsg(as_raw_fd(), &m, MSG_NOSIGNAL)));
  return Ok(static_cast<usize>(n));
}

io::Result<usize> Socket::send_to(Slice<const u8> buf, const void* addr, u32 len) const {
  ssize_t n = KEEL_TRY(
      cvt(libc::calls().sendto(as_raw_fd(), buf.data(), cap_len(buf.len()), MSG_NOSIGNAL, sa(addr), len)));
  return Ok(static_cast<usize>(n));
}

io::Result<void> Socket::socket_addr(void* addr, u32* len) const {
  // The kernel writes the address's full size to `*len`. A value above the size passed in means
  // that the stored address was cut short.
  KEEL_TRY(cvt(libc::calls().getsockname(as_raw_fd(), sa(addr), len)));
  return Ok();
}

io::Result<void> Socket::peer_addr(void* addr, u32* len) const {
  KEEL_TRY(cvt(libc::calls().getpeername(as_raw_fd(), sa(addr), len)));
  return Ok();
}

io::Result<void> Socket::setsockopt_raw(int level, int name, const void* value, u32 len) const {
  KEEL_TRY(cvt(libc::calls().setsockopt(as_raw_fd(), level, name, value, len)));
  return Ok();
}

io::Result<void> Socket::setsockopt_int(int level, int name, int value) const {
  return setsockopt_raw(level, name, &value, sizeof value);
}

io::Result<int> Socket::getsockopt_int(int level, int name) const {
  int value = 0;
  socklen_t len = sizeof value;
  KEEL_TRY(cvt(libc::calls().getsockopt(as_raw_fd(), level, name, &value, &len)));
  return Ok(value);
}

io::Result<void> Socket::set_timeout(Option<Duration> dur, Timeout kind) const {
  // For the kernel an all-zero timeval means "no timeout", which is how `None` is passed on. A
  // zero duration must therefore be refused below, or it would silently mean waiting forever.
  struct timeval tv = {0, 0};
  if (dur.is_some()) {
    Duration d = *dur;
    if (d.is_zero()) return Err(io::Error(io::error::const_io_error::ZERO_DURATION_TIMEOUT));
    u64 max = static_cast<u64>(::std::numeric_limits<time_t>::max());
    // Seconds beyond the range of the signed `time_t` are held at its maximum; a plain cast could
    // turn them negative.
    tv.tv_sec = static_cast<time_t>(d.as_secs() < max ? d.as_secs() : max);
    tv.tv_usec = static_cast<suseconds_t>(d.subsec_micros());
    // 300 ns truncates to 0 microseconds, and an all-zero value would switch the timeout off, so
    // the smallest non-zero one is used. Longer values just lose the fraction: 1500 ns becomes 1
    // microsecond.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  return setsockopt_raw(SOL_SOCKET, kind == Timeout::Read ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv);
}

io::Result<Option<Duration>> Socket::timeout(Timeout kind) const {
  struct timeval tv = {0, 0};
  socklen_t len = sizeof tv;
  KEEL_TRY(cvt(
      libc::calls().getsockopt(as_raw_fd(), SOL_SOCKET, kind == Timeout::Read ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, &len)));
  if (tv.tv_sec == 0 && tv.tv_usec == 0) return Ok(Option<Duration>(None));
  // The product fits in a u32 for any normal microsecond part: 999,999 * 1000 = 999,999,000.
  return Ok(Option<Duration>(
      Duration::make(static_cast<u64>(tv.tv_sec), static_cast<u32>(tv.tv_usec) * 1000u)));
}

io::Result<void> Socket::shutdown(Shutdown how) const {
  int h = how == Shutdown::Read ? SHUT_RD : how == Shutdown::Write ? SHUT_WR : SHUT_RDWR;
  KEEL_TRY(cvt(libc::calls().shutdown(as_raw_fd(), h)));
  return Ok();
}

io::Result<void> Socket::set_linger(Option<Duration> d) const {
  struct linger l = {0, 0};
  if (d.is_some()) {
    l.l_onoff = 1;
    // Fractions of a second are dropped, so 1.9 s becomes 1. `Some` of zero differs from `None`:
    // lingering is on with no wait, and closing a TCP socket then discards unsent data and resets
    // the connection.
    l.l_linger = static_cast<int>(static_cast<u32>(d->as_secs()));
  }
  return setsockopt_raw(SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

io::Result<Option<Duration>> Socket::linger() const {
  struct linger l = {0, 0};
  socklen_t len = sizeof l;
  KEEL_TRY(cvt(libc::calls().getsockopt(as_raw_fd(), SOL_SOCKET, SO_LINGER, &l, &len)));
  if (l.l_onoff == 0) return Ok(Option<Duration>(None));
  // Going through u32 undoes the cast in `set_linger`: a stored -1 reads back as 4,294,967,295
  // seconds instead of being sign-extended to a huge u64.
  return Ok(Option<Duration>(Duration::from_secs(static_cast<u64>(static_cast<u32>(l.l_linger)))));
}

io::Result<void> Socket::set_nodelay(bool on) const { return setsockopt_int(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

io::Result<bool> Socket::nodelay() const {
  int v = KEEL_TRY(getsockopt_int(IPPROTO_TCP, TCP_NODELAY));
  return Ok(v != 0);
}

io::Result<void> Socket::set_nonblocking(bool on) const {
  int v = on ? 1 : 0;
  // FIONBIO takes a pointer to the flag and changes it in one call, with no read-modify-write of
  // the status flags. The mode belongs to the open socket, so duplicated descriptors see the
  // change too.
  KEEL_TRY(cvt(libc::calls().ioctl(as_raw_fd(), FIONBIO, &v)));
  return Ok();
}

io::Result<Option<io::Error>> Socket::take_error() const {
  // Reading SO_ERROR also clears it, so a second call reports nothing unless a new error has
  // arrived.
  int e = KEEL_TRY(getsockopt_int(SOL_SOCKET, SO_ERROR));
  if (e == 0) return Ok(Option<io::Error>(None));
  return Ok(Option<io::Error>(io::Error::from_raw_os_error(e)));
}

io::Result<Socket> Socket::duplicate() const {
  // The copy is a second descriptor for the same open socket: options, non-blocking mode and
  // `shutdown` affect both, while each is closed separately.
  FileDesc d = KEEL_TRY(fd_.duplicate());
  return Ok(Socket(::std::move(d)));
}

// Level and name must stay paired, because the same option number means something else at another
// level.
Opt Opt::ttl() { return {IPPROTO_IP, IP_TTL}; }
Opt Opt::only_v6() { return {IPPROTO_IPV6, IPV6_V6ONLY}; }
Opt Opt::broadcast() { return {SOL_SOCKET, SO_BROADCAST}; }
Opt Opt::multicast_loop_v4() { return {IPPROTO_IP, IP_MULTICAST_LOOP}; }
Opt Opt::multicast_ttl_v4() { return {IPPROTO_IP, IP_MULTICAST_TTL}; }
Opt Opt::multicast_loop_v6() { return {IPPROTO_IPV6, IPV6_MULTICAST_LOOP}; }

}  // namespace keel::std::sys::unix::net
