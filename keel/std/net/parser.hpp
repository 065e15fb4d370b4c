// The address parser: text into `Ipv4Addr`, `Ipv6Addr`, `IpAddr` and the socket addresses.
// Never panics and never allocates; every failure is an `AddrParseError` of the kind that was
// asked for, and every top-level parse must consume its whole input.
//
//   IPv4    four decimal octets separated by ".", at most three digits each, no leading zero
//   IPv6    up to eight hexadecimal groups of at most four digits, one "::" for one or more
//           zero groups, an IPv4 address allowed in place of the last two groups
//   V4      IPv4 ":" port        V6  "[" IPv6 ["%" scope id] "]" ":" port
//
// The `Parser` steps are atomic: a step that fails leaves the rest of the input as it was.
#pragma once

#include "keel/std/net/socket_addr.hpp"

namespace keel::std::net {

enum class AddrKind : u8 { Ip = 0, Ipv4 = 1, Ipv6 = 2, Socket = 3, SocketV4 = 4, SocketV6 = 5 };

struct KEEL_EXPORT AddrParseError {
  AddrKind kind;
  // "invalid IP address syntax", "invalid IPv4 address syntax", ...
  Str description() const noexcept;
  friend constexpr bool operator==(const AddrParseError&, const AddrParseError&) noexcept = default;
};

namespace parser {

class KEEL_EXPORT Parser {
 public:
  explicit Parser(core::slice::Slice<const u8> input) noexcept : p_(input.data()), end_(input.data() + input.len()) {}
  explicit Parser(Str s) noexcept : p_(reinterpret_cast<const u8*>(s.data())), end_(p_ + s.len()) {}

  bool at_end() const noexcept { return p_ == end_; }
  usize remaining() const noexcept { return static_cast<usize>(end_ - p_); }

  core::option::Option<Ipv4Addr> read_ipv4_addr() noexcept;
  core::option::Option<Ipv6Addr> read_ipv6_addr() noexcept;
  core::option::Option<IpAddr> read_ip_addr() noexcept;
  core::option::Option<u16> read_port() noexcept;
  core::option::Option<u32> read_scope_id() noexcept;
  core::option::Option<SocketAddrV4> read_socket_addr_v4() noexcept;
  core::option::Option<SocketAddrV6> read_socket_addr_v6() noexcept;
  core::option::Option<SocketAddr> read_socket_addr() noexcept;

 private:
  bool read_char(u8 c) noexcept;
  // A number of `radix` fitting `max` (at most `max_digits` digits when not 0).
  core::option::Option<u64> read_number(u32 radix, u32 max_digits, bool allow_zero_prefix, u64 max) noexcept;
  // Up to `limit` groups into `groups`; the count read and whether the last was an IPv4 part.
  usize read_groups(u16* groups, usize limit, bool* ipv4_tail) noexcept;

  const u8* p_;
  const u8* end_;
};

}  // namespace parser
}  // namespace keel::std::net

namespace keel::core::fmt {
template <> struct Display<::keel::std::net::AddrParseError> {
  static Result fmt(const ::keel::std::net::AddrParseError& e, Formatter& f) { return f.write_str(e.description()); }
};
template <> struct Debug<::keel::std::net::AddrKind> {
  KEEL_EXPORT static Result fmt(::keel::std::net::AddrKind k, Formatter& f);
};
template <> struct Debug<::keel::std::net::AddrParseError> {
  static Result fmt(const ::keel::std::net::AddrParseError& e, Formatter& f) {
    return f.debug_tuple(Str("AddrParseError")).field(e.kind).finish();
  }
};
}  // namespace keel::core::fmt
