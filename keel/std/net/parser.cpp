/*
 * Parses address text by recursive descent over a byte range. The `Parser` steps advance `p_` when
 * they succeed and put it back when they fail, which lets a caller try another form or treat a
 * part as optional. Small steps for characters, numbers and groups build up to addresses and then
 * socket addresses. The `from_str` functions run one such step through `parse_whole`, which also
 * demands that no input is left; `Ipv4Addr::from_str` instead has its own single-pass loop.
 */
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
  // Reached only for a value outside the enumerators.
  return "invalid IP address syntax";
}

namespace parser {

namespace {
// Digit values by byte: 0 to 15 for hexadecimal digits of either case, 16 for anything else. A
// table lookup keeps the digit/letter/separator choice free of branches.
struct DigitTable {
  u8 v[256];
  constexpr DigitTable() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = 16;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<u8>(i);
    for (int i = 0; i < 6; ++i) v['a' + i] = v['A' + i] = static_cast<u8>(10 + i);
  }
};
constexpr DigitTable DIGITS;

template <u32 RADIX>
inline int digit_value(u8 c) noexcept {
  // One table serves both radices: 'a' is 10, a digit for 16 but not for 10, and the filler 16
  // fails for either.
  u8 d = DIGITS.v[c];
  return d < RADIX ? d : -1;
}

// A number of RADIX fitting `max` (at most `max_digits` digits when not 0). On failure the
// position is left where it was.
template <u32 RADIX>
inline Option<u64> read_num(const u8*& p, const u8* end, u32 max_digits, bool allow_zero_prefix, u64 max) noexcept {
  const u8* start = p;
  // Works on a copy of the position; `p` moves only once the number is accepted.
  const u8* q = p;
  u64 value = 0;
  u32 digits = 0;
  while (q != end) {
    int d = digit_value<RADIX>(*q);
    if (d < 0) break;
    ++q;
    // Too many digits or too large a value fails the whole number instead of stopping early, so
    // "12345" as a group is refused and not read as 1234.
    value = value * RADIX + static_cast<u64>(d);
    ++digits;
    // `max` is below 2^32, so one more digit cannot overflow the accumulator.
    if (value > max || (max_digits != 0 && digits > max_digits)) return None;
  }
  // A single "0" passes even when a zero prefix is not allowed; "01" does not.
  if (digits == 0 || (!allow_zero_prefix && *start == '0' && digits > 1)) return None;
  p = q;
  return value;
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
  // Any radix other than 16 is read as decimal.
  return radix == 16 ? read_num<16>(p_, end_, max_digits, allow_zero_prefix, max)
                     : read_num<10>(p_, end_, max_digits, allow_zero_prefix, max);
}

Option<Ipv4Addr> Parser::read_ipv4_addr() noexcept {
  // A failure may come after several octets, as in "1.2.3", so the position goes back to the start
  // of the address and not just of the last octet.
  const u8* start = p_;
  u8 o[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && !read_char('.')) {
      p_ = start;
      return None;
    }
    auto n = read_num<10>(p_, end_, 3, false, 0xff);
    if (n.is_none()) {
      p_ = start;
      return None;
    }
    o[i] = static_cast<u8>(*n);
  }
  return Ipv4Addr(o[0], o[1], o[2], o[3]);
}

namespace {
// Whether an IPv4 address could start at `p`: one to three decimal digits, then a '.'. Only
// then is it worth trying one (the attempt would fail without this).
inline bool ipv4_ahead(const u8* p, const u8* end) noexcept {
  // The dot may be at index 1 to 3: "127." passes with k = 3, while a fourth digit ends the loop
  // and gives false.
  for (int k = 0; k < 4 && p != end; ++k, ++p) {
    if (*p == '.') return k > 0;
    if (*p < '0' || *p > '9') return false;
  }
  return false;
}
}  // namespace

// Stops quietly at the first thing that is not a group and returns the count so far; the caller
// decides whether that is enough.
usize Parser::read_groups(u16* groups, usize limit, bool* ipv4_tail) noexcept {
  *ipv4_tail = false;
  for (usize i = 0; i < limit; ++i) {
    // An IPv4 part fills two groups, so two slots must be free. After the first group the look
    // ahead skips one byte, the separator, and the `end_` test keeps it from stepping past the
    // input.
    if (i + 1 < limit && ipv4_ahead(i == 0 || p_ == end_ ? p_ : p_ + 1, end_)) {
      const u8* save = p_;
      if (i == 0 || read_char(':')) {
        auto v4 = read_ipv4_addr();
        if (v4.is_some()) {
          auto o = v4->octets();
          groups[i] = static_cast<u16>(u16(o.v[0]) << 8 | o.v[1]);
          groups[i + 1] = static_cast<u16>(u16(o.v[2]) << 8 | o.v[3]);
          *ipv4_tail = true;
          // Returning at once makes the IPv4 part the last one in the sequence.
          return i + 2;
        }
      }
      // Undoes the colon too, so that the same text can be tried as a hexadecimal group.
      p_ = save;
    }
    // Saved before the colon so that "::" is left whole: for "fe80::1" the second round takes one
    // colon, finds no digit, steps back and returns 1.
    const u8* save = p_;
    if (i > 0 && !read_char(':')) {
      p_ = save;
      return i;
    }
    auto g = read_num<16>(p_, end_, 4, true, 0xffff);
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
  // All eight groups were given, possibly with an IPv4 part as the last two, so no "::" may
  // follow.
  if (head_size == 8) return Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
  // An IPv4 part is allowed only at the end of the address, so one found before a "::" is an
  // error.
  if (head_ipv4 || !read_char(':') || !read_char(':')) {
    p_ = start;
    return None;
  }
  u16 tail[7] = {};
  bool tail_ipv4;
  // The limit of 7 makes "::" stand for at least one zero group.
  usize tail_size = read_groups(tail, 7 - head_size, &tail_ipv4);
  // The tail is moved to the right end and the gap stays zero: "fe80::1:2" has one head group and
  // two tail groups, so 1 and 2 go to indexes 6 and 7.
  for (usize i = 0; i < tail_size; ++i) head[8 - tail_size + i] = tail[i];
  return Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
}

Option<IpAddr> Parser::read_ip_addr() noexcept {
  // Trying IPv6 next relies on the failed IPv4 attempt having restored the position.
  auto v4 = read_ipv4_addr();
  if (v4.is_some()) return IpAddr(*v4);
  auto v6 = read_ipv6_addr();
  if (v6.is_some()) return IpAddr(*v6);
  return None;
}

Option<u16> Parser::read_port() noexcept {
  const u8* start = p_;
  if (read_char(':')) {
    // No digit limit, and leading zeros are allowed: ":0080" is port 80, while ":65536" exceeds
    // the maximum and fails.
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
      // The scope is optional, but a malformed one is still refused: in "[fe80::1%]:80" the '%' is
      // left unread, so the check for ']' fails.
      auto scope = read_scope_id();
      if (read_char(']')) {
        auto port = read_port();
        if (port.is_some()) return SocketAddrV6(*ip, *port, 0, scope.is_some() ? *scope : 0);
      }
    }
  }
  // Every failed check above falls through to here, so one reset covers them all.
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
  // The same grammar as `read_ipv4_addr`, in one pass: no IPv4 text is shorter than "0.0.0.0"
  // or longer than "255.255.255.255".
  const AddrParseError bad{AddrKind::Ipv4};
  if (s.len() < 7 || s.len() > 15) return Err(bad);
  const u8* p = reinterpret_cast<const u8*>(s.data());
  const u8* end = p + s.len();
  u8 o[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return Err(bad);
      ++p;
    }
    if (p == end) return Err(bad);
    // The subtraction is unsigned, so bytes below '0' wrap to huge values and one comparison
    // rejects both sides of the digit range.
    u32 v = static_cast<u32>(*p) - '0';
    if (v > 9) return Err(bad);
    bool leading_zero = v == 0;
    ++p;
    // Rounds 0 and 1 take the second and third digits; round 2 exists only to catch a fourth.
    for (int k = 0; k < 3 && p != end; ++k) {
      u32 d = static_cast<u32>(*p) - '0';
      if (d > 9) break;
      // A fourth digit, or any digit after a leading zero, fails.
      if (k == 2 || leading_zero) return Err(bad);
      v = v * 10 + d;
      ++p;
    }
    // Three digits can reach 999, so the range still needs checking.
    if (v > 255) return Err(bad);
    o[i] = static_cast<u8>(v);
  }
  if (p != end) return Err(bad);
  return Ok(Ipv4Addr(o[0], o[1], o[2], o[3]));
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
  // Indexed by the explicit enumerator values 0 to 5; the remainder keeps other values inside the
  // table.
  return f.write_str(NAMES[static_cast<u8>(k) % 6]);
}
}  // namespace keel::core::fmt
