// Unix-domain sockets: `UnixListener`, `UnixStream` (io::Read and io::Write) and
// `UnixDatagram`, addressed by file-system paths.
//
//   auto l = UnixListener::bind("/tmp/app.sock").unwrap();
//   auto c = UnixStream::connect("/tmp/app.sock").unwrap();
//   auto [server, addr] = l.accept().unwrap();      // addr.is_unnamed()
//   auto [a, b] = UnixStream::pair().unwrap();
//
// A bad path ("paths must not contain interior null bytes", "path must be shorter than
// SUN_LEN") fails before any socket is created; a socket made for a failed bind or connect is
// closed before the error is returned. Every descriptor is close-on-exec and every send passes
// MSG_NOSIGNAL, so a write to a closed peer is `BrokenPipe`, never SIGPIPE (also for the
// sockets of `pair`). Operations work through a const reference.
#pragma once

#include "keel/std/io/mod.hpp"
#include "keel/std/os/unix/net/addr.hpp"

namespace keel::std::os::unix::net {

using ::keel::core::slice::Slice;
using ::keel::core::time::Duration;
using ::keel::std::sys::unix::net::Shutdown;
using ::keel::std::sys::unix::net::Socket;

// What every Unix socket shares: addresses, timeouts, errors, blocking.
class KEEL_EXPORT UnixSocketBase {
 public:
  explicit UnixSocketBase(Socket s) noexcept : inner_(::std::move(s)) {}
  io::Result<SocketAddr> local_addr() const;
  io::Result<void> set_read_timeout(Option<Duration> d) const;
  io::Result<void> set_write_timeout(Option<Duration> d) const;
  io::Result<Option<Duration>> read_timeout() const;
  io::Result<Option<Duration>> write_timeout() const;
  io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
  io::Result<void> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }
  io::Result<void> shutdown(Shutdown how) const { return inner_.shutdown(how); }
  ::keel::std::os::fd::RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  ::keel::std::os::fd::BorrowedFd as_fd() const { return inner_.as_inner().as_fd(); }
  ::keel::std::os::fd::RawFd into_raw_fd() && noexcept { return ::std::move(inner_).into_raw_fd(); }
  const Socket& as_inner() const noexcept { return inner_; }

 protected:
  io::Result<SocketAddr> peer_addr_impl() const;
  Socket inner_;
};

class UnixStream;
struct UnixStreamPair;

class KEEL_EXPORT UnixStream final : public UnixSocketBase, public io::Read, public io::Write {
 public:
  explicit UnixStream(Socket s) noexcept : UnixSocketBase(::std::move(s)) {}
  // Takes ownership of `fd`; panics on -1.
  static UnixStream from_raw_fd(::keel::std::os::fd::RawFd fd) { return UnixStream(Socket::from_raw_fd(fd)); }
  // A new stream socket connected to `path` (connect is not retried on EINTR).
  static io::Result<UnixStream> connect(OsStr path);
  static io::Result<UnixStream> connect_addr(const SocketAddr& addr);
  // socketpair(AF_UNIX, SOCK_STREAM).
  static io::Result<UnixStreamPair> pair();

  io::Result<SocketAddr> peer_addr() const { return peer_addr_impl(); }
  // The peer's user and group, and its process id.
  io::Result<UCred> peer_cred() const;
  io::Result<UnixStream> try_clone() const;
  io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }

  io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
  io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return inner_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept override { return true; }
  io::Result<usize> write(Slice<const u8> buf) override { return inner_.write(buf); }
  io::Result<usize> write(Slice<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return inner_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept override { return true; }
  io::Result<void> flush() override { return core::result::Ok(); }
};

struct UnixStreamPair {
  UnixStream a, b;
};

struct UnixAccepted {
  UnixStream stream;
  SocketAddr addr;
};

class UnixListener;

class KEEL_EXPORT UnixIncoming {
 public:
  explicit UnixIncoming(const UnixListener& l) noexcept : listener_(&l) {}
  Option<io::Result<UnixStream>> next();

 private:
  const UnixListener* listener_;
};

class KEEL_EXPORT UnixListener final : public UnixSocketBase {
 public:
  explicit UnixListener(Socket s) noexcept : UnixSocketBase(::std::move(s)) {}
  // Takes ownership of `fd`; panics on -1.
  static UnixListener from_raw_fd(::keel::std::os::fd::RawFd fd) { return UnixListener(Socket::from_raw_fd(fd)); }
  // A new stream socket bound to `path`, listening with a backlog of 128.
  static io::Result<UnixListener> bind(OsStr path);
  static io::Result<UnixListener> bind_addr(const SocketAddr& addr);
  // accept (retried on EINTR, close-on-exec), then the family check (the accepted descriptor is
  // closed when it fails).
  io::Result<UnixAccepted> accept() const;
  UnixIncoming incoming() const noexcept { return UnixIncoming(*this); }
  io::Result<UnixListener> try_clone() const;
};

struct UnixDatagramPair;
struct UnixRecvFrom {
  usize len;
  SocketAddr addr;
};

class KEEL_EXPORT UnixDatagram final : public UnixSocketBase {
 public:
  explicit UnixDatagram(Socket s) noexcept : UnixSocketBase(::std::move(s)) {}
  // Takes ownership of `fd`; panics on -1.
  static UnixDatagram from_raw_fd(::keel::std::os::fd::RawFd fd) { return UnixDatagram(Socket::from_raw_fd(fd)); }
  static io::Result<UnixDatagram> bind(OsStr path);
  static io::Result<UnixDatagram> bind_addr(const SocketAddr& addr);
  static io::Result<UnixDatagram> unbound();
  static io::Result<UnixDatagramPair> pair();

  io::Result<void> connect(OsStr path) const;
  io::Result<void> connect_addr(const SocketAddr& addr) const;
  io::Result<usize> send_to(Slice<const u8> buf, OsStr path) const;
  io::Result<usize> send_to_addr(Slice<const u8> buf, const SocketAddr& addr) const;
  io::Result<UnixRecvFrom> recv_from(Slice<u8> buf) const;
  io::Result<UnixRecvFrom> peek_from(Slice<u8> buf) const;
  io::Result<usize> send(Slice<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> recv(Slice<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  io::Result<SocketAddr> peer_addr() const { return peer_addr_impl(); }
  io::Result<UnixDatagram> try_clone() const;
};

struct UnixDatagramPair {
  UnixDatagram a, b;
};

}  // namespace keel::std::os::unix::net

namespace keel::core::fmt {
template <> struct Debug<::keel::std::os::unix::net::UnixStream> {
  KEEL_EXPORT static Result fmt(const ::keel::std::os::unix::net::UnixStream& s, Formatter& f);
};
template <> struct Debug<::keel::std::os::unix::net::UnixListener> {
  KEEL_EXPORT static Result fmt(const ::keel::std::os::unix::net::UnixListener& s, Formatter& f);
};
template <> struct Debug<::keel::std::os::unix::net::UnixDatagram> {
  KEEL_EXPORT static Result fmt(const ::keel::std::os::unix::net::UnixDatagram& s, Formatter& f);
};
}  // namespace keel::core::fmt
