// UDP: `UdpSocket`, bound with `bind` (no SO_REUSEADDR), datagrams out with `send_to` or, once
// connected, `send`; in with `recv_from`/`peek_from` or `recv`/`peek`. A datagram longer than
// the buffer is cut to it (the rest is lost, as the kernel does). Every descriptor is
// close-on-exec; operations work through a const reference.
//
//   auto s = UdpSocket::bind("127.0.0.1:0").unwrap();
//   s.send_to(bytes, peer_addr).unwrap();
//   auto [n, from] = s.recv_from(buf).unwrap();
#pragma once

#include "keel/std/net/to_socket_addrs.hpp"
#include "keel/std/sys_common/net.hpp"

namespace keel::std::net {

using ::keel::core::option::Option;
using ::keel::core::slice::Slice;
using ::keel::core::time::Duration;
using sys_common::net::RecvFrom;

// Wraps one `sys_common::net::UdpSocket` and forwards to it. Calls that take an address first turn
// it into a list with `to_socket_addrs`: `bind` and `connect` walk that list until an address
// works, while `send_to` uses just its head. The methods are const because they act on the socket
// in the kernel and leave `inner_` itself unchanged.
class KEEL_EXPORT UdpSocket {
 public:
  // Wraps a socket that already exists; nothing is bound or connected here.
  explicit UdpSocket(sys_common::net::UdpSocket inner) noexcept : inner_(::std::move(inner)) {}

  // Each address gets its own `bind_one`, so a failed attempt leaves nothing behind for the next.
  // With two addresses, if the first fails and the second binds, the second is returned; if both
  // fail, the caller sees the second error. An empty list gives "could not resolve to any
  // addresses".
  template <ToSocketAddrs A>
  static io::Result<UdpSocket> bind(const A& addr) {
    return detail::each_addr(to_socket_addrs(addr), [](const SocketAddr& a) { return bind_one(a); });
  }
  // `H` is unconstrained: a type with no matching `to_socket_addrs(host, port)` is an error inside
  // the body, not a skipped overload.
  template <class H>
  static io::Result<UdpSocket> bind(const H& host, u16 port) {
    return detail::each_addr(to_socket_addrs(host, port), [](const SocketAddr& a) { return bind_one(a); });
  }
  // To the first address only ("no addresses to send data to" for an empty list).
  template <ToSocketAddrs A>
  io::Result<usize> send_to(Slice<const u8> buf, const A& addr) const {
    // Resolving happens on every call, so sending repeatedly to a host name can block in the
    // resolver each time. Passing a `SocketAddr` avoids the lookup, though a one-element list is
    // still allocated.
    return send_to_list(buf, to_socket_addrs(addr));
  }
  template <class H>
  io::Result<usize> send_to(Slice<const u8> buf, const H& host, u16 port) const {
    return send_to_list(buf, to_socket_addrs(host, port));
  }
  // Unlike `bind`, every attempt here works on this same socket. Connecting a UDP socket sets its
  // peer without any handshake, so success does not show that someone is listening there.
  template <ToSocketAddrs A>
  io::Result<void> connect(const A& addr) const {
    return detail::each_addr(to_socket_addrs(addr), [this](const SocketAddr& a) { return inner_.connect(a); });
  }

  io::Result<RecvFrom> recv_from(Slice<u8> buf) const { return inner_.recv_from(buf); }
  // Peeking leaves the datagram queued, so the next receive sees it again.
  io::Result<RecvFrom> peek_from(Slice<u8> buf) const { return inner_.peek_from(buf); }
  io::Result<usize> send(Slice<const u8> buf) const { return inner_.send(buf); }
  io::Result<usize> recv(Slice<u8> buf) const { return inner_.recv(buf); }
  io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  io::Result<SocketAddr> peer_addr() const { return inner_.peer_addr(); }
  io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  io::Result<UdpSocket> try_clone() const;

  io::Result<void> set_read_timeout(Option<Duration> d) const { return inner_.set_read_timeout(d); }
  io::Result<void> set_write_timeout(Option<Duration> d) const { return inner_.set_write_timeout(d); }
  io::Result<Option<Duration>> read_timeout() const { return inner_.read_timeout(); }
  io::Result<Option<Duration>> write_timeout() const { return inner_.write_timeout(); }
  io::Result<void> set_broadcast(bool on) const { return inner_.set_broadcast(on); }
  io::Result<bool> broadcast() const { return inner_.broadcast(); }
  io::Result<void> set_multicast_loop_v4(bool on) const { return inner_.set_multicast_loop_v4(on); }
  io::Result<bool> multicast_loop_v4() const { return inner_.multicast_loop_v4(); }
  io::Result<void> set_multicast_ttl_v4(u32 ttl) const { return inner_.set_multicast_ttl_v4(ttl); }
  io::Result<u32> multicast_ttl_v4() const { return inner_.multicast_ttl_v4(); }
  io::Result<void> set_multicast_loop_v6(bool on) const { return inner_.set_multicast_loop_v6(on); }
  io::Result<bool> multicast_loop_v6() const { return inner_.multicast_loop_v6(); }
  io::Result<void> join_multicast_v4(const Ipv4Addr& g, const Ipv4Addr& i) const { return inner_.join_multicast_v4(g, i); }
  io::Result<void> leave_multicast_v4(const Ipv4Addr& g, const Ipv4Addr& i) const { return inner_.leave_multicast_v4(g, i); }
  io::Result<void> join_multicast_v6(const Ipv6Addr& g, u32 i) const { return inner_.join_multicast_v6(g, i); }
  io::Result<void> leave_multicast_v6(const Ipv6Addr& g, u32 i) const { return inner_.leave_multicast_v6(g, i); }
  io::Result<void> set_ttl(u32 ttl) const { return inner_.set_ttl(ttl); }
  io::Result<u32> ttl() const { return inner_.ttl(); }
  // Two layers: the outer result says whether the query itself worked, and the option inside holds
  // the socket's pending error, if there is one.
  io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
  io::Result<void> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

  ::keel::std::os::fd::RawFd as_raw_fd() const noexcept { return inner_.socket().as_raw_fd(); }
  ::keel::std::os::fd::BorrowedFd as_fd() const { return inner_.socket().as_inner().as_fd(); }
  ::keel::std::os::fd::RawFd into_raw_fd() && noexcept { return ::std::move(inner_).into_socket().into_raw_fd(); }
  // Hands `fd` over as it stands, without binding it or checking here that it is a UDP socket. The
  // caller gives up ownership and must not close it afterwards.
  static UdpSocket from_raw_fd(::keel::std::os::fd::RawFd fd) {
    return UdpSocket(sys_common::net::UdpSocket(sys::unix::net::Socket::from_raw_fd(fd)));
  }
  // Refers to the member itself, so it must not outlive this object.
  const sys_common::net::UdpSocket& as_inner() const noexcept { return inner_; }

 private:
  // Kept out of the templates, as is `send_to_list`, so that each address type instantiates only
  // the conversion and the call.
  static io::Result<UdpSocket> bind_one(const SocketAddr& a);
  // Takes the whole result, not a list, so both `send_to` forms leave the handling of resolver
  // errors to this one place.
  io::Result<usize> send_to_list(Slice<const u8> buf, io::Result<Vec<SocketAddr>> addrs) const;
  sys_common::net::UdpSocket inner_;
};

}  // namespace keel::std::net

namespace keel::core::fmt {
template <> struct Debug<::keel::std::net::UdpSocket> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::UdpSocket& s, Formatter& f);
};
}  // namespace keel::core::fmt
