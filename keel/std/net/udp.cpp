/*
 * Binds a socket to one resolved address, sends to the head of a resolved list, duplicates a
 * socket and prints one for debugging.
 */
#include "keel/std/net/udp.hpp"

#include "keel/core/fmt/builders.hpp"

namespace keel::std::net {

using core::result::Err;
using core::result::Ok;

io::Result<UdpSocket> UdpSocket::bind_one(const SocketAddr& a) {
  auto s = KEEL_TRY(sys_common::net::UdpSocket::bind(a));
  return Ok(UdpSocket(::std::move(s)));
}

// An error from resolving returns first, then the empty check guards `list[0]`. If the send fails,
// its error is returned and later addresses are not tried.
io::Result<usize> UdpSocket::send_to_list(Slice<const u8> buf, io::Result<Vec<SocketAddr>> addrs) const {
  Vec<SocketAddr> list = KEEL_TRY(::std::move(addrs));
  if (list.is_empty()) return Err(detail::no_addresses_to_send());
  return inner_.send_to(buf, list[0]);
}

io::Result<UdpSocket> UdpSocket::try_clone() const {
  auto s = KEEL_TRY(inner_.duplicate());
  return Ok(UdpSocket(::std::move(s)));
}

}  // namespace keel::std::net

namespace keel::core::fmt {
Result Debug<::keel::std::net::UdpSocket>::fmt(const ::keel::std::net::UdpSocket& s, Formatter& f) {
  auto d = f.debug_struct(Str("UdpSocket"));
  auto local = s.local_addr();
  // When the local address cannot be read, only the `addr` field is dropped; `fd` is still
  // printed.
  if (local.is_ok()) d.field(Str("addr"), *local);
  d.field(Str("fd"), s.as_raw_fd());
  return d.finish();
}
}  // namespace keel::core::fmt
