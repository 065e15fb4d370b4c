// Socket addresses: `SocketAddrV4` (address, port), `SocketAddrV6` (address, port, flowinfo,
// scope id) and the tagged `SocketAddr`. Plain values: nothing allocates, nothing panics.
//
//   SocketAddr a(Ipv4Addr::LOCALHOST(), 8080);           // "127.0.0.1:8080"
//   auto b = SocketAddr::from_str("[::1%3]:443");        // V6, scope id 3
//
// Text form: "a.b.c.d:port", "[v6]:port", or "[v6%scope]:port" when the scope id is not 0; a
// width or precision pads the whole text. Order: by address, then port (flowinfo and scope id
// take no part in it, though equality compares every field).
#pragma once

#include "keel/std/net/ip_addr.hpp"

namespace keel::std::net {

class KEEL_EXPORT SocketAddrV4 {
 public:
  constexpr SocketAddrV4() noexcept : ip_(), port_(0) {}
  constexpr SocketAddrV4(Ipv4Addr ip, u16 port) noexcept : ip_(ip), port_(port) {}
  // "invalid IPv4 socket address syntax".
  static ParseResult<SocketAddrV4> from_str(Str s) noexcept;

  constexpr const Ipv4Addr& ip() const noexcept { return ip_; }
  constexpr u16 port() const noexcept { return port_; }
  constexpr void set_ip(Ipv4Addr ip) noexcept { ip_ = ip; }
  constexpr void set_port(u16 p) noexcept { port_ = p; }

  friend constexpr bool operator==(const SocketAddrV4&, const SocketAddrV4&) noexcept = default;
  friend constexpr ::std::strong_ordering operator<=>(const SocketAddrV4& a, const SocketAddrV4& b) noexcept {
    auto c = a.ip_ <=> b.ip_;
    return c != 0 ? c : a.port_ <=> b.port_;
  }

 private:
  Ipv4Addr ip_;
  u16 port_;
};

class KEEL_EXPORT SocketAddrV6 {
 public:
  constexpr SocketAddrV6() noexcept : ip_(), port_(0), flowinfo_(0), scope_id_(0) {}
  constexpr SocketAddrV6(Ipv6Addr ip, u16 port, u32 flowinfo, u32 scope_id) noexcept
      : ip_(ip), port_(port), flowinfo_(flowinfo), scope_id_(scope_id) {}
  // "invalid IPv6 socket address syntax".
  static ParseResult<SocketAddrV6> from_str(Str s) noexcept;

  constexpr const Ipv6Addr& ip() const noexcept { return ip_; }
  constexpr u16 port() const noexcept { return port_; }
  constexpr u32 flowinfo() const noexcept { return flowinfo_; }
  constexpr u32 scope_id() const noexcept { return scope_id_; }
  constexpr void set_ip(Ipv6Addr ip) noexcept { ip_ = ip; }
  constexpr void set_port(u16 p) noexcept { port_ = p; }
  constexpr void set_flowinfo(u32 v) noexcept { flowinfo_ = v; }
  constexpr void set_scope_id(u32 v) noexcept { scope_id_ = v; }

  friend constexpr bool operator==(const SocketAddrV6&, const SocketAddrV6&) noexcept = default;
  friend constexpr ::std::strong_ordering operator<=>(const SocketAddrV6& a, const SocketAddrV6& b) noexcept {
    auto c = a.ip_ <=> b.ip_;
    return c != 0 ? c : a.port_ <=> b.port_;
  }

 private:
  Ipv6Addr ip_;
  u16 port_;
  u32 flowinfo_;
  u32 scope_id_;
};

class KEEL_EXPORT SocketAddr {
 public:
  constexpr SocketAddr(SocketAddrV4 a) noexcept : v6_(false), a4_(a), a6_() {}
  constexpr SocketAddr(SocketAddrV6 a) noexcept : v6_(true), a4_(), a6_(a) {}
  // V4 with the port, or V6 with the port and flowinfo and scope id 0.
  constexpr SocketAddr(IpAddr ip, u16 port) noexcept
      : v6_(ip.is_ipv6()), a4_(ip.v4(), port), a6_(ip.v6(), port, 0, 0) {}
  // V4 first, then V6; "invalid socket address syntax".
  static ParseResult<SocketAddr> from_str(Str s) noexcept;

  constexpr bool is_ipv4() const noexcept { return !v6_; }
  constexpr bool is_ipv6() const noexcept { return v6_; }
  constexpr IpAddr ip() const noexcept { return v6_ ? IpAddr(a6_.ip()) : IpAddr(a4_.ip()); }
  constexpr u16 port() const noexcept { return v6_ ? a6_.port() : a4_.port(); }
  constexpr void set_port(u16 p) noexcept {
    if (v6_) a6_.set_port(p);
    else a4_.set_port(p);
  }
  // The same family replaces the address only; the other family switches this address to it,
  // keeping the port (flowinfo and scope id 0 for V6).
  constexpr void set_ip(IpAddr ip) noexcept {
    u16 p = port();
    if (ip.is_ipv4()) {
      if (v6_) *this = SocketAddr(SocketAddrV4(ip.v4(), p));
      else a4_.set_ip(ip.v4());
    } else {
      if (v6_) a6_.set_ip(ip.v6());
      else *this = SocketAddr(SocketAddrV6(ip.v6(), p, 0, 0));
    }
  }
  // Valid only for the matching family.
  constexpr const SocketAddrV4& v4() const noexcept { return a4_; }
  constexpr const SocketAddrV6& v6() const noexcept { return a6_; }

  friend constexpr bool operator==(const SocketAddr& a, const SocketAddr& b) noexcept {
    if (a.v6_ != b.v6_) return false;
    return a.v6_ ? a.a6_ == b.a6_ : a.a4_ == b.a4_;
  }
  friend constexpr ::std::strong_ordering operator<=>(const SocketAddr& a, const SocketAddr& b) noexcept {
    if (a.v6_ != b.v6_) return a.v6_ ? ::std::strong_ordering::greater : ::std::strong_ordering::less;
    return a.v6_ ? a.a6_ <=> b.a6_ : a.a4_ <=> b.a4_;
  }

 private:
  bool v6_;
  SocketAddrV4 a4_;
  SocketAddrV6 a6_;
};

}  // namespace keel::std::net

namespace keel::core::fmt {
template <> struct Display<::keel::std::net::SocketAddrV4> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::SocketAddrV4& a, Formatter& f);
};
template <> struct Display<::keel::std::net::SocketAddrV6> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::SocketAddrV6& a, Formatter& f);
};
template <> struct Display<::keel::std::net::SocketAddr> {
  static Result fmt(const ::keel::std::net::SocketAddr& a, Formatter& f) {
    return a.is_ipv4() ? Display<::keel::std::net::SocketAddrV4>::fmt(a.v4(), f)
                       : Display<::keel::std::net::SocketAddrV6>::fmt(a.v6(), f);
  }
};
template <> struct Debug<::keel::std::net::SocketAddrV4> : Display<::keel::std::net::SocketAddrV4> {};
template <> struct Debug<::keel::std::net::SocketAddrV6> : Display<::keel::std::net::SocketAddrV6> {};
template <> struct Debug<::keel::std::net::SocketAddr> : Display<::keel::std::net::SocketAddr> {};
}  // namespace keel::core::fmt
