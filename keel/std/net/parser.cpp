#include "keel/std/net/parser.hpp"

namespace keel::std::net {

using core::option::None;
using core::option::Option;
using core::result::Err;
using core::result::Ok;

Str AddrParseError::description() const noexcept {
  switch (kind) {
    case AddrKind::Ip: return "invalid IP address syntax";
    case AddrKind::Ipv4: return "invalid IPv4 address syntax";
    case AddrKind::Ipv6: return "invalid IPv6 address syntax";
    case AddrKind::Socket: return "invalid socket address syntax";
    case AddrKind::SocketV4: return "invalid IPv4 socket address syntax";
    case AddrKind::SocketV6: return "invalid IPv6 socket address syntax";
  }
  return "invalid IP address syntax";
}

namespace parser {

namespace {
inline int digit_value(u8 c, u32 radix) noexcept {
  int d;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  else return -1;
  return d < static_cast<int>(radix) ? d : -1;
}
}  // namespace

bool Parser::read_char(u8 c) noexcept {
  if (p_ != end_ && *p_ == c) {
    ++p_;
    return true;
  }
  return false;
}

Option<u64> Parser::read_number(u32 radix, u32 max_digits, bool allow_zero_prefix, u64 max) noexcept {
  const u8* start = p_;
  bool leading_zero = p_ != end_ && *p_ == '0';
  u64 value = 0;
  u32 digits = 0;
  while (p_ != end_) {
    int d = digit_value(*p_, radix);
    if (d < 0) break;
    ++p_;
    value = value * radix + static_cast<u64>(d);
    ++digits;
    // `max` is at most 2^32 - 1, so one more digit cannot overflow the accumulator.
    if (value > max || (max_digits != 0 && digits > max_digits)) {
      p_ = start;
      return None;
    }
  }
  if (digits == 0 || (!allow_zero_prefix && leading_zero && digits > 1)) {
    p_ = start;
    return None;
  }
  return value;
}

Option<Ipv4Addr> Parser::read_ipv4_addr() noexcept {
  const u8* start = p_;
  u8 o[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && !read_char('.')) {
      p_ = start;
      return None;
    }
    auto n = read_number(10, 3, false, 0xff);
    if (n.is_none()) {
      p_ = start;
      return None;
    }
    o[i] = static_cast<u8>(*n);
  }
  return Ipv4Addr(o[0], o[1], o[2], o[3]);
}

usize Parser::read_groups(u16* groups, usize limit, bool* ipv4_tail) noexcept {
  *ipv4_tail = false;
  for (usize i = 0; i < limit; ++i) {
    if (i + 1 < limit) {
      const u8* save = p_;
      if (i == 0 || read_char(':')) {
        auto v4 = read_ipv4_addr();
        if (v4.is_some()) {
          auto o = v4->octets();
          groups[i] = static_cast<u16>(u16(o.v[0]) << 8 | o.v[1]);
          groups[i + 1] = static_cast<u16>(u16(o.v[2]) << 8 | o.v[3]);
          *ipv4_tail = true;
          return i + 2;
        }
      }
      p_ = save;
    }
    const u8* save = p_;
    if (i > 0 && !read_char(':')) {
      p_ = save;
      return i;
    }
    auto g = read_number(16, 4, true, 0xffff);
    if (g.is_none()) {
      p_ = save;
      return i;
    }
    groups[i] = static_cast<u16>(*g);
  }
  return limit;
}

Option<Ipv6Addr> Parser::read_ipv6_addr() noexcept {
  const u8* start = p_;
  u16 head[8] = {};
  bool head_ipv4;
  usize head_size = read_groups(head, 8, &head_ipv4);
  if (head_size == 8) return Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
  if (head_ipv4 || !read_char(':') || !read_char(':')) {
    p_ = start;
    return None;
  }
  u16 tail[7] = {};
  bool tail_ipv4;
  usize tail_size = read_groups(tail, 7 - head_size, &tail_ipv4);
  for (usize i = 0; i < tail_size; ++i) head[8 - tail_size + i] = tail[i];
  return Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
}

Option<IpAddr> Parser::read_ip_addr() noexcept {
  auto v4 = read_ipv4_addr();
  if (v4.is_some()) return IpAddr(*v4);
  auto v6 = read_ipv6_addr();
  if (v6.is_some()) return IpAddr(*v6);
  return None;
}

Option<u16> Parser::read_port() noexcept {
  const u8* start = p_;
  if (read_char(':')) {
    auto n = read_number(10, 0, true, 0xffff);
    if (n.is_some()) return static_cast<u16>(*n);
  }
  p_ = start;
  return None;
}

Option<u32> Parser::read_scope_id() noexcept {
  const u8* start = p_;
  if (read_char('%')) {
    auto n = read_number(10, 0, true, 0xffffffffu);
    if (n.is_some()) return static_cast<u32>(*n);
  }
  p_ = start;
  return None;
}

Option<SocketAddrV4> Parser::read_socket_addr_v4() noexcept {
  const u8* start = p_;
  auto ip = read_ipv4_addr();
  if (ip.is_some()) {
    auto port = read_port();
    if (port.is_some()) return SocketAddrV4(*ip, *port);
  }
  p_ = start;
  return None;
}

Option<SocketAddrV6> Parser::read_socket_addr_v6() noexcept {
  const u8* start = p_;
  if (read_char('[')) {
    auto ip = read_ipv6_addr();
    if (ip.is_some()) {
      auto scope = read_scope_id();
      if (read_char(']')) {
        auto port = read_port();
        if (port.is_some()) return SocketAddrV6(*ip, *port, 0, scope.is_some() ? *scope : 0);
      }
    }
  }
  p_ = start;
  return None;
}

Option<SocketAddr> Parser::read_socket_addr() noexcept {
  auto v4 = read_socket_addr_v4();
  if (v4.is_some()) return SocketAddr(*v4);
  auto v6 = read_socket_addr_v6();
  if (v6.is_some()) return SocketAddr(*v6);
  return None;
}

}  // namespace parser

namespace {
template <class T, class F>
ParseResult<T> parse_whole(Str s, AddrKind kind, F read) noexcept {
  parser::Parser p(s);
  Option<T> v = read(p);
  if (v.is_some() && p.at_end()) return Ok(*v);
  return Err(AddrParseError{kind});
}
}  // namespace

ParseResult<Ipv4Addr> Ipv4Addr::from_str(Str s) noexcept {
  // No IPv4 text is longer than "255.255.255.255".
  if (s.len() > 15) return Err(AddrParseError{AddrKind::Ipv4});
  return parse_whole<Ipv4Addr>(s, AddrKind::Ipv4, [](parser::Parser& p) { return p.read_ipv4_addr(); });
}
ParseResult<Ipv6Addr> Ipv6Addr::from_str(Str s) noexcept {
  return parse_whole<Ipv6Addr>(s, AddrKind::Ipv6, [](parser::Parser& p) { return p.read_ipv6_addr(); });
}
ParseResult<IpAddr> IpAddr::from_str(Str s) noexcept {
  return parse_whole<IpAddr>(s, AddrKind::Ip, [](parser::Parser& p) { return p.read_ip_addr(); });
}
ParseResult<SocketAddrV4> SocketAddrV4::from_str(Str s) noexcept {
  return parse_whole<SocketAddrV4>(s, AddrKind::SocketV4, [](parser::Parser& p) { return p.read_socket_addr_v4(); });
}
ParseResult<SocketAddrV6> SocketAddrV6::from_str(Str s) noexcept {
  return parse_whole<SocketAddrV6>(s, AddrKind::SocketV6, [](parser::Parser& p) { return p.read_socket_addr_v6(); });
}
ParseResult<SocketAddr> SocketAddr::from_str(Str s) noexcept {
  return parse_whole<SocketAddr>(s, AddrKind::Socket, [](parser::Parser& p) { return p.read_socket_addr(); });
}

}  // namespace keel::std::net

namespace keel::core::fmt {
Result Debug<::keel::std::net::AddrKind>::fmt(::keel::std::net::AddrKind k, Formatter& f) {
  static const Str NAMES[] = {"Ip", "Ipv4", "Ipv6", "Socket", "SocketV4", "SocketV6"};
  return f.write_str(NAMES[static_cast<u8>(k) % 6]);
}
}  // namespace keel::core::fmt
