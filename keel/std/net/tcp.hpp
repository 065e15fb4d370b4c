// TCP: `TcpStream` (a connected stream, `io::Read` and `io::Write`) and `TcpListener` (bound,
// listening with a backlog of 128; `accept` and `incoming`).
//
//   auto listener = TcpListener::bind("127.0.0.1:0").unwrap();
//   auto addr = listener.local_addr().unwrap();
//   auto client = TcpStream::connect(addr).unwrap();
//   auto [server, peer] = listener.accept().unwrap();
//
// `connect` and `bind` take anything `to_socket_addrs` accepts (or a host and a port) and try
// each address in order: the first success wins, else the last error ("could not resolve to
// any addresses" for an empty list). Writing to a connection the peer has closed is
// `BrokenPipe`, never SIGPIPE. Every descriptor is close-on-exec. All operations work through a
// const reference, so threads may share a stream (reads and writes go straight to the kernel).
#pragma once

#include "keel/std/net/to_socket_addrs.hpp"
#include "keel/std/sys_common/net.hpp"

namespace keel::std::net {

using ::keel::core::option::Option;
using ::keel::core::slice::Slice;
using ::keel::core::time::Duration;
using ::keel::std::sys::unix::net::Shutdown;

class KEEL_EXPORT TcpStream final : public io::Read, public io::Write {
 public:
  explicit TcpStream(sys_common::net::TcpStream inner) noexcept : inner_(::std::move(inner)) {}

  template <ToSocketAddrs A>
  static io::Result<TcpStream> connect(const A& addr) {
    return detail::each_addr(to_socket_addrs(addr), [](const SocketAddr& a) { return connect_one(a); });
  }
  template <class H>
  static io::Result<TcpStream> connect(const H& host, u16 port) {
    return detail::each_addr(to_socket_addrs(host, port), [](const SocketAddr& a) { return connect_one(a); });
  }
  // Non-blocking connect and poll: "connection timed out" (TimedOut) when `timeout` passes,
  // "cannot set a 0 duration timeout" for a zero one, the pending error after a refusal.
  static io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);

  io::Result<SocketAddr> peer_addr() const { return inner_.peer_addr(); }
  io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  io::Result<void> shutdown(Shutdown how) const { return inner_.shutdown(how); }
  io::Result<TcpStream> try_clone() const;

  // SO_RCVTIMEO / SO_SNDTIMEO; a zero duration is "cannot set a 0 duration timeout".
  io::Result<void> set_read_timeout(Option<Duration> d) const { return inner_.set_read_timeout(d); }
  io::Result<void> set_write_timeout(Option<Duration> d) const { return inner_.set_write_timeout(d); }
  io::Result<Option<Duration>> read_timeout() const { return inner_.read_timeout(); }
  io::Result<Option<Duration>> write_timeout() const { return inner_.write_timeout(); }
  io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  io::Result<void> set_linger(Option<Duration> d) const { return inner_.set_linger(d); }
  io::Result<Option<Duration>> linger() const { return inner_.linger(); }
  io::Result<void> set_nodelay(bool on) const { return inner_.set_nodelay(on); }
  io::Result<bool> nodelay() const { return inner_.nodelay(); }
  io::Result<void> set_ttl(u32 ttl) const { return inner_.set_ttl(ttl); }
  io::Result<u32> ttl() const { return inner_.ttl(); }
  io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
  io::Result<void> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

  io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
  io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return inner_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept override { return true; }
  io::Result<usize> write(Slice<const u8> buf) override { return inner_.write(buf); }
  io::Result<usize> write(Slice<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return inner_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept override { return true; }
  io::Result<void> flush() override { return core::result::Ok(); }

  // The descriptor conversions (`from_raw_fd` takes ownership and panics on -1).
  ::keel::std::os::fd::RawFd as_raw_fd() const noexcept { return inner_.socket().as_raw_fd(); }
  ::keel::std::os::fd::BorrowedFd as_fd() const { return inner_.socket().as_inner().as_fd(); }
  ::keel::std::os::fd::RawFd into_raw_fd() && noexcept { return ::std::move(inner_).into_socket().into_raw_fd(); }
  static TcpStream from_raw_fd(::keel::std::os::fd::RawFd fd) {
    return TcpStream(sys_common::net::TcpStream(sys::unix::net::Socket::from_raw_fd(fd)));
  }
  const sys_common::net::TcpStream& as_inner() const noexcept { return inner_; }

 private:
  static io::Result<TcpStream> connect_one(const SocketAddr& a);
  sys_common::net::TcpStream inner_;
};

struct TcpAccepted {
  TcpStream stream;
  SocketAddr addr;
};

class TcpListener;

// One `accept` per step, without end.
class KEEL_EXPORT Incoming {
 public:
  explicit Incoming(const TcpListener& l) noexcept : listener_(&l) {}
  Option<io::Result<TcpStream>> next();
  const TcpListener& listener() const noexcept { return *listener_; }

 private:
  const TcpListener* listener_;
};

class KEEL_EXPORT TcpListener {
 public:
  explicit TcpListener(sys_common::net::TcpListener inner) noexcept : inner_(::std::move(inner)) {}

  template <ToSocketAddrs A>
  static io::Result<TcpListener> bind(const A& addr) {
    return detail::each_addr(to_socket_addrs(addr), [](const SocketAddr& a) { return bind_one(a); });
  }
  template <class H>
  static io::Result<TcpListener> bind(const H& host, u16 port) {
    return detail::each_addr(to_socket_addrs(host, port), [](const SocketAddr& a) { return bind_one(a); });
  }

  io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  // One accept, retried on EINTR: the connected stream and its peer's address.
  io::Result<TcpAccepted> accept() const;
  Incoming incoming() const noexcept { return Incoming(*this); }
  io::Result<TcpListener> try_clone() const;
  io::Result<void> set_ttl(u32 ttl) const { return inner_.set_ttl(ttl); }
  io::Result<u32> ttl() const { return inner_.ttl(); }
  io::Result<void> set_only_v6(bool on) const { return inner_.set_only_v6(on); }
  io::Result<bool> only_v6() const { return inner_.only_v6(); }
  io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
  io::Result<void> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

  ::keel::std::os::fd::RawFd as_raw_fd() const noexcept { return inner_.socket().as_raw_fd(); }
  ::keel::std::os::fd::BorrowedFd as_fd() const { return inner_.socket().as_inner().as_fd(); }
  ::keel::std::os::fd::RawFd into_raw_fd() && noexcept { return ::std::move(inner_).into_socket().into_raw_fd(); }
  static TcpListener from_raw_fd(::keel::std::os::fd::RawFd fd) {
    return TcpListener(sys_common::net::TcpListener(sys::unix::net::Socket::from_raw_fd(fd)));
  }
  const sys_common::net::TcpListener& as_inner() const noexcept { return inner_; }

 private:
  static io::Result<TcpListener> bind_one(const SocketAddr& a);
  sys_common::net::TcpListener inner_;
};

}  // namespace keel::std::net

namespace keel::core::fmt {
template <> struct Debug<::keel::std::net::TcpStream> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::TcpStream& s, Formatter& f);
};
template <> struct Debug<::keel::std::net::TcpListener> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::TcpListener& s, Formatter& f);
};
template <> struct Debug<::keel::std::net::Incoming> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::Incoming& s, Formatter& f);
};
}  // namespace keel::core::fmt
