// `to_socket_addrs`: everything that names socket addresses, as a list of `SocketAddr` in order.
//
//   to_socket_addrs(SocketAddr(...))          that one address (also SocketAddrV4, SocketAddrV6)
//   to_socket_addrs(ip, port)                 IpAddr, Ipv4Addr or Ipv6Addr with a port
//   to_socket_addrs("127.0.0.1:80")           a literal socket address, else "host:port" looked up
//   to_socket_addrs("localhost", 80)          a literal IPv4 or IPv6 host never reaches the resolver
//   to_socket_addrs(Slice<const SocketAddr>)  the same list
//
// Lookups go through getaddrinfo and may block; their errors are those of `LookupHost`. The
// list is allocated. `ToSocketAddrs<A>` says whether `to_socket_addrs(a)` exists, and the
// public connect/bind/send_to templates accept any such `A` (or a host and a port).
#pragma once

#include <concepts>

#include "keel/alloc/string.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/net/parser.hpp"

namespace keel::std::net {

namespace io = ::keel::std::io;
using ::keel::alloc::vec::Vec;

KEEL_EXPORT io::Result<Vec<SocketAddr>> to_socket_addrs(const SocketAddr& a);
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const SocketAddrV4& a) { return to_socket_addrs(SocketAddr(a)); }
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const SocketAddrV6& a) { return to_socket_addrs(SocketAddr(a)); }
inline io::Result<Vec<SocketAddr>> to_socket_addrs(IpAddr ip, u16 port) { return to_socket_addrs(SocketAddr(ip, port)); }
inline io::Result<Vec<SocketAddr>> to_socket_addrs(Ipv4Addr ip, u16 port) { return to_socket_addrs(SocketAddr(ip, port)); }
inline io::Result<Vec<SocketAddr>> to_socket_addrs(Ipv6Addr ip, u16 port) { return to_socket_addrs(SocketAddr(ip, port)); }
KEEL_EXPORT io::Result<Vec<SocketAddr>> to_socket_addrs(Str text);
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const char* text) { return to_socket_addrs(Str(text)); }
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const ::keel::alloc::string::String& s) {
  return to_socket_addrs(s.as_str());
}
KEEL_EXPORT io::Result<Vec<SocketAddr>> to_socket_addrs(Str host, u16 port);
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const char* host, u16 port) { return to_socket_addrs(Str(host), port); }
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const ::keel::alloc::string::String& host, u16 port) {
  return to_socket_addrs(host.as_str(), port);
}
KEEL_EXPORT io::Result<Vec<SocketAddr>> to_socket_addrs(core::slice::Slice<const SocketAddr> list);

template <class A>
concept ToSocketAddrs = requires(const A& a) {
  { to_socket_addrs(a) } -> ::std::same_as<io::Result<Vec<SocketAddr>>>;
};

namespace detail {
// "could not resolve to any addresses" (InvalidInput).
KEEL_EXPORT io::Error no_addresses();
// "no addresses to send data to" (InvalidInput).
KEEL_EXPORT io::Error no_addresses_to_send();

// Tries `f` on each address in order: the first success wins, else the last error.
template <class F>
auto each_addr(io::Result<Vec<SocketAddr>> addrs, F&& f) -> decltype(f(::std::declval<const SocketAddr&>())) {
  if (addrs.is_err()) return core::result::Err(::std::move(addrs).unwrap_err());
  Vec<SocketAddr> list = ::std::move(addrs).unwrap();
  core::option::Option<io::Error> last;
  for (const SocketAddr& a : list) {
    auto r = f(a);
    if (r.is_ok()) return r;
    last = ::std::move(r).unwrap_err();
  }
  if (last.is_some()) return core::result::Err(::std::move(*last));
  return core::result::Err(no_addresses());
}
}  // namespace detail

}  // namespace keel::std::net
