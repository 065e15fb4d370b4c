/*
 * Turns an address, a list of addresses or host text into a `Vec<SocketAddr>`. Text is first
 * parsed as a literal, and only text that fails to parse goes on to `LookupHost`, whose results
 * `collect` gathers in the order they come. A failed lookup returns early through KEEL_TRY.
 */
#include "keel/std/net/to_socket_addrs.hpp"

#include "keel/std/sys_common/net.hpp"

namespace keel::std::net {

using core::result::Err;
using core::result::Ok;
using sys_common::net::LookupHost;
namespace cio = ::keel::std::io::error::const_io_error;

namespace {
const io::error::SimpleMessage NO_ADDRESSES{io::ErrorKind::InvalidInput, Str("could not resolve to any addresses")};
const io::error::SimpleMessage NO_ADDRESSES_TO_SEND{io::ErrorKind::InvalidInput, Str("no addresses to send data to")};

// Uses up `lh`, keeping duplicates. A lookup that yields nothing gives an empty Vec, not an error;
// the callers that take the list decide what empty means.
Vec<SocketAddr> collect(LookupHost& lh) {
  Vec<SocketAddr> v;
  for (;;) {
    auto a = lh.next();
    if (a.is_none()) return v;
    v.push(*a);
  }
}
}  // namespace

namespace detail {
io::Error no_addresses() { return io::Error(NO_ADDRESSES); }
io::Error no_addresses_to_send() { return io::Error(NO_ADDRESSES_TO_SEND); }
}  // namespace detail

io::Result<Vec<SocketAddr>> to_socket_addrs(const SocketAddr& a) {
  Vec<SocketAddr> v;
  v.push(a);
  return Ok(::std::move(v));
}

io::Result<Vec<SocketAddr>> to_socket_addrs(Str text) {
  auto literal = SocketAddr::from_str(text);
  if (literal.is_ok()) return to_socket_addrs(*literal);
  LookupHost lh = KEEL_TRY(LookupHost::try_from(text));
  return Ok(collect(lh));
}

// The port is never part of the parsed text: "::1" with 80 fails as IPv4, parses as IPv6 and gives
// one address with port 80.
io::Result<Vec<SocketAddr>> to_socket_addrs(Str host, u16 port) {
  auto v4 = Ipv4Addr::from_str(host);
  if (v4.is_ok()) return to_socket_addrs(SocketAddr(*v4, port));
  auto v6 = Ipv6Addr::from_str(host);
  if (v6.is_ok()) return to_socket_addrs(SocketAddr(*v6, port));
  LookupHost lh = KEEL_TRY(LookupHost::try_from(host, port));
  return Ok(collect(lh));
}

io::Result<Vec<SocketAddr>> to_socket_addrs(core::slice::Slice<const SocketAddr> list) {
  Vec<SocketAddr> v = Vec<SocketAddr>::with_capacity(list.len());
  for (const SocketAddr& a : list) v.push(a);
  return Ok(::std::move(v));
}

}  // namespace keel::std::net
