// The platform socket: one owned descriptor with the socket calls and options. Every socket is
// created close-on-exec in the same call that makes it (`SOCK_CLOEXEC`, also for `accept4` and
// `socketpair`), so a process spawned by another thread at that moment never inherits it. This
// system has no per-socket "no SIGPIPE" option: every send passes `MSG_NOSIGNAL` instead (and
// vectored writes go through `sendmsg`), so a write to a closed connection reports `EPIPE`
// (`BrokenPipe`) and never raises SIGPIPE.
//
// EINTR is retried for connect, accept and poll only; every other call reports `Interrupted`.
// Failures are `last_os_error()`; nothing here panics except the `Duration` overflow of a
// timeout read back from the kernel.
#pragma once

#include "keel/core/time/duration.hpp"
#include "keel/std/sys/unix/fd.hpp"

namespace keel::std::sys::unix::net {

namespace io = ::keel::std::io;
using ::keel::core::option::Option;
using ::keel::core::slice::Slice;
using ::keel::core::time::Duration;
using ::keel::std::os::fd::RawFd;
using fd::FileDesc;

enum class Family : u8 { Inet, Inet6, Unix };
enum class Type : u8 { Stream, Dgram };
enum class Shutdown : u8 { Read = 0, Write = 1, Both = 2 };
enum class Timeout : u8 { Read, Write };

// Room for any socket address of this system (`sockaddr_storage`), as raw bytes.
struct alignas(8) AddrStorage {
  u8 bytes[128];
};

class Socket;
struct SocketPair;

class KEEL_EXPORT Socket {
 public:
  // socket(family, type | SOCK_CLOEXEC, 0).
  static io::Result<Socket> new_raw(Family family, Type type);
  // socketpair(family, type | SOCK_CLOEXEC, 0).
  static io::Result<SocketPair> new_pair(Family family, Type type);
  static Socket from_raw_fd(RawFd fd) { return Socket(FileDesc::from_raw_fd(fd)); }
  explicit Socket(FileDesc fd) noexcept : fd_(::std::move(fd)) {}

  RawFd as_raw_fd() const noexcept { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() && noexcept { return ::std::move(fd_).into_raw_fd(); }
  const FileDesc& as_inner() const noexcept { return fd_; }

  // connect(), retried on EINTR.
  io::Result<void> connect(const void* addr, u32 len) const;
  // connect() once: EINTR is reported (`Interrupted`).
  io::Result<void> connect_once(const void* addr, u32 len) const;
  // Non-blocking connect then poll for POLLOUT until `timeout` runs out ("connection timed
  // out"); a zero timeout is "cannot set a 0 duration timeout" unless the connect completed.
  io::Result<void> connect_timeout(const void* addr, u32 len, Duration timeout) const;
  // bind(), then listen() with `backlog` when it is not negative.
  io::Result<void> bind(const void* addr, u32 len) const;
  io::Result<void> listen(int backlog) const;
  // accept4(..., SOCK_CLOEXEC), retried on EINTR; `*len` is in-out.
  io::Result<Socket> accept(void* addr, u32* len) const;

  // recv(fd, buf, min(len, READ_LIMIT), 0 / MSG_PEEK).
  io::Result<usize> read(Slice<u8> buf) const { return recv_with_flags(buf, 0); }
  io::Result<usize> peek(Slice<u8> buf) const;
  io::Result<usize> recv_with_flags(Slice<u8> buf, int flags) const;
  // readv(fd, bufs, min(count, 1024)).
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const;
  // recvfrom with flags 0 or MSG_PEEK; `*len` is in-out.
  io::Result<usize> recv_from(Slice<u8> buf, void* addr, u32* len, bool peek) const;

  // send(fd, buf, min(len, READ_LIMIT), MSG_NOSIGNAL).
  io::Result<usize> write(Slice<const u8> buf) const;
  // sendmsg of at most 1024 buffers with MSG_NOSIGNAL.
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const;
  // sendto(fd, buf, min(len, READ_LIMIT), MSG_NOSIGNAL, addr, len).
  io::Result<usize> send_to(Slice<const u8> buf, const void* addr, u32 len) const;

  // getsockname / getpeername into `addr`; `*len` is in-out.
  io::Result<void> socket_addr(void* addr, u32* len) const;
  io::Result<void> peer_addr(void* addr, u32* len) const;

  // SO_RCVTIMEO / SO_SNDTIMEO: none blocks forever; a zero duration is "cannot set a 0 duration
  // timeout"; below a microsecond rounds up to one.
  io::Result<void> set_timeout(Option<Duration> dur, Timeout kind) const;
  // Panics with "overflow in Duration::new" if the kernel's value does not fit.
  io::Result<Option<Duration>> timeout(Timeout kind) const;

  io::Result<void> shutdown(Shutdown how) const;
  // SO_LINGER: on with whole seconds (truncated to 32 bits), or off.
  io::Result<void> set_linger(Option<Duration> linger) const;
  io::Result<Option<Duration>> linger() const;
  io::Result<void> set_nodelay(bool on) const;
  io::Result<bool> nodelay() const;
  // ioctl(FIONBIO).
  io::Result<void> set_nonblocking(bool on) const;
  // SO_ERROR: nothing, or the pending OS error.
  io::Result<Option<io::Error>> take_error() const;
  // fcntl(F_DUPFD_CLOEXEC, 3).
  io::Result<Socket> duplicate() const;

  // An int-valued option (`level`/`name` are this system's numbers).
  io::Result<void> setsockopt_int(int level, int name, int value) const;
  io::Result<int> getsockopt_int(int level, int name) const;
  io::Result<void> setsockopt_raw(int level, int name, const void* value, u32 len) const;

 private:
  FileDesc fd_;
};

struct SocketPair {
  Socket a, b;
};

// The numbers of the options the public types set (this system's values).
struct KEEL_EXPORT Opt {
  int level, name;
  static Opt ttl();
  static Opt only_v6();
  static Opt broadcast();
  static Opt multicast_loop_v4();
  static Opt multicast_ttl_v4();
  static Opt multicast_loop_v6();
};

}  // namespace keel::std::sys::unix::net
