// IP addresses: `Ipv4Addr` (4 octets), `Ipv6Addr` (16 octets, 8 big-endian segments) and the
// tagged `IpAddr`. Plain values: nothing allocates, nothing panics.
//
//   Ipv4Addr a(127, 0, 0, 1);                 // a.is_loopback()
//   auto b = Ipv6Addr::from_str("::1");       // Result<Ipv6Addr, AddrParseError>
//   String s = keel::format("{}", *b);        // "::1"
//
// Text form (`Display`, and `Debug` is the same): IPv4 as four decimal octets; IPv6 in
// lower-case hexadecimal with the longest run (two or more, leftmost on a tie) of zero segments
// written as "::", "::" and "::1" for the unspecified and loopback addresses, and the
// IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) addresses with their last four
// octets in dotted form. A width or precision in the format pads the whole text.
//
// Order: by the address as a big-endian number; in `IpAddr` every V4 sorts before every V6.
#pragma once

#include <compare>

#include "keel/core/fmt/mod.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/str/str.hpp"

namespace keel::std::net {

using core::str::Str;

struct AddrParseError;
template <class T>
using ParseResult = core::result::Result<T, AddrParseError>;

enum class Ipv6MulticastScope : u8 {
  InterfaceLocal,
  LinkLocal,
  RealmLocal,
  AdminLocal,
  SiteLocal,
  OrganizationLocal,
  Global,
};

class Ipv6Addr;

class KEEL_EXPORT Ipv4Addr {
 public:
  constexpr Ipv4Addr() noexcept : o_{0, 0, 0, 0} {}
  constexpr Ipv4Addr(u8 a, u8 b, u8 c, u8 d) noexcept : o_{a, b, c, d} {}
  // From the address as a host-order number (the first octet in the high byte).
  static constexpr Ipv4Addr from_bits(u32 v) noexcept {
    return Ipv4Addr(u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v));
  }
  static constexpr Ipv4Addr LOCALHOST() noexcept { return Ipv4Addr(127, 0, 0, 1); }
  static constexpr Ipv4Addr UNSPECIFIED() noexcept { return Ipv4Addr(); }
  static constexpr Ipv4Addr BROADCAST() noexcept { return Ipv4Addr(255, 255, 255, 255); }
  // "invalid IPv4 address syntax" on anything but four decimal octets without leading zeros.
  static ParseResult<Ipv4Addr> from_str(Str s) noexcept;

  struct Octets {
    u8 v[4];
    constexpr u8 operator[](usize i) const noexcept { return v[i & 3]; }
  };
  constexpr Octets octets() const noexcept { return Octets{{o_[0], o_[1], o_[2], o_[3]}}; }
  constexpr u32 to_bits() const noexcept {
    return u32(o_[0]) << 24 | u32(o_[1]) << 16 | u32(o_[2]) << 8 | u32(o_[3]);
  }

  constexpr bool is_unspecified() const noexcept { return to_bits() == 0; }
  constexpr bool is_loopback() const noexcept { return o_[0] == 127; }
  // 10/8, 172.16/12, 192.168/16.
  constexpr bool is_private() const noexcept {
    return o_[0] == 10 || (o_[0] == 172 && (o_[1] & 0xf0) == 16) || (o_[0] == 192 && o_[1] == 168);
  }
  // 169.254/16.
  constexpr bool is_link_local() const noexcept { return o_[0] == 169 && o_[1] == 254; }
  // 224/4.
  constexpr bool is_multicast() const noexcept { return (o_[0] & 0xf0) == 224; }
  constexpr bool is_broadcast() const noexcept { return to_bits() == 0xffffffffu; }
  // 192.0.2/24, 198.51.100/24, 203.0.113/24.
  constexpr bool is_documentation() const noexcept {
    return (o_[0] == 192 && o_[1] == 0 && o_[2] == 2) || (o_[0] == 198 && o_[1] == 51 && o_[2] == 100) ||
           (o_[0] == 203 && o_[1] == 0 && o_[2] == 113);
  }
  // ::a.b.c.d and ::ffff:a.b.c.d.
  constexpr Ipv6Addr to_ipv6_compatible() const noexcept;
  constexpr Ipv6Addr to_ipv6_mapped() const noexcept;

  friend constexpr bool operator==(const Ipv4Addr& a, const Ipv4Addr& b) noexcept {
    return a.to_bits() == b.to_bits();
  }
  friend constexpr ::std::strong_ordering operator<=>(const Ipv4Addr& a, const Ipv4Addr& b) noexcept {
    return a.to_bits() <=> b.to_bits();
  }

 private:
  u8 o_[4];
};

class KEEL_EXPORT Ipv6Addr {
 public:
  constexpr Ipv6Addr() noexcept : o_{} {}
  constexpr Ipv6Addr(u16 a, u16 b, u16 c, u16 d, u16 e, u16 f, u16 g, u16 h) noexcept : o_{} {
    const u16 s[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) {
      o_[2 * i] = u8(s[i] >> 8);
      o_[2 * i + 1] = u8(s[i]);
    }
  }
  static constexpr Ipv6Addr from_octets(const u8 (&o)[16]) noexcept {
    Ipv6Addr r;
    for (int i = 0; i < 16; ++i) r.o_[i] = o[i];
    return r;
  }
  static constexpr Ipv6Addr LOCALHOST() noexcept { return Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 1); }
  static constexpr Ipv6Addr UNSPECIFIED() noexcept { return Ipv6Addr(); }
  // "invalid IPv6 address syntax" unless the whole text is one IPv6 address.
  static ParseResult<Ipv6Addr> from_str(Str s) noexcept;

  struct Octets {
    u8 v[16];
    constexpr u8 operator[](usize i) const noexcept { return v[i & 15]; }
  };
  struct Segments {
    u16 v[8];
    constexpr u16 operator[](usize i) const noexcept { return v[i & 7]; }
  };
  constexpr Octets octets() const noexcept {
    Octets r{};
    for (int i = 0; i < 16; ++i) r.v[i] = o_[i];
    return r;
  }
  constexpr Segments segments() const noexcept {
    Segments r{};
    for (int i = 0; i < 8; ++i) r.v[i] = static_cast<u16>(u16(o_[2 * i]) << 8 | o_[2 * i + 1]);
    return r;
  }
  constexpr u16 segment(int i) const noexcept { return static_cast<u16>(u16(o_[2 * i]) << 8 | o_[2 * i + 1]); }
  const u8* octet_ptr() const noexcept { return o_; }

  constexpr bool is_unspecified() const noexcept { return *this == Ipv6Addr(); }
  constexpr bool is_loopback() const noexcept { return *this == LOCALHOST(); }
  // ff00::/8.
  constexpr bool is_multicast() const noexcept { return o_[0] == 0xff; }
  // fc00::/7.
  constexpr bool is_unique_local() const noexcept { return (o_[0] & 0xfe) == 0xfc; }
  // fe80::/10.
  constexpr bool is_unicast_link_local() const noexcept { return o_[0] == 0xfe && (o_[1] & 0xc0) == 0x80; }
  // 2001:db8::/32.
  constexpr bool is_documentation() const noexcept {
    return o_[0] == 0x20 && o_[1] == 0x01 && o_[2] == 0x0d && o_[3] == 0xb8;
  }
  // The scope of a multicast address with one of the seven known scope values, else nothing.
  constexpr core::option::Option<Ipv6MulticastScope> multicast_scope() const noexcept {
    if (!is_multicast()) return core::option::None;
    switch (o_[1] & 0x0f) {
      case 1: return Ipv6MulticastScope::InterfaceLocal;
      case 2: return Ipv6MulticastScope::LinkLocal;
      case 3: return Ipv6MulticastScope::RealmLocal;
      case 4: return Ipv6MulticastScope::AdminLocal;
      case 5: return Ipv6MulticastScope::SiteLocal;
      case 8: return Ipv6MulticastScope::OrganizationLocal;
      case 14: return Ipv6MulticastScope::Global;
      default: return core::option::None;
    }
  }
  // The IPv4 address of an IPv4-mapped (::ffff:a.b.c.d) address.
  constexpr core::option::Option<Ipv4Addr> to_ipv4_mapped() const noexcept {
    for (int i = 0; i < 10; ++i)
      if (o_[i] != 0) return core::option::None;
    if (o_[10] != 0xff || o_[11] != 0xff) return core::option::None;
    return Ipv4Addr(o_[12], o_[13], o_[14], o_[15]);
  }
  // The IPv4 address of an IPv4-compatible or IPv4-mapped address (so also of :: and ::1).
  constexpr core::option::Option<Ipv4Addr> to_ipv4() const noexcept {
    for (int i = 0; i < 10; ++i)
      if (o_[i] != 0) return core::option::None;
    if (!((o_[10] == 0 && o_[11] == 0) || (o_[10] == 0xff && o_[11] == 0xff))) return core::option::None;
    return Ipv4Addr(o_[12], o_[13], o_[14], o_[15]);
  }

  friend constexpr bool operator==(const Ipv6Addr& a, const Ipv6Addr& b) noexcept {
    for (int i = 0; i < 16; ++i)
      if (a.o_[i] != b.o_[i]) return false;
    return true;
  }
  friend constexpr ::std::strong_ordering operator<=>(const Ipv6Addr& a, const Ipv6Addr& b) noexcept {
    for (int i = 0; i < 16; ++i)
      if (a.o_[i] != b.o_[i]) return a.o_[i] <=> b.o_[i];
    return ::std::strong_ordering::equal;
  }

 private:
  u8 o_[16];
};

constexpr Ipv6Addr Ipv4Addr::to_ipv6_compatible() const noexcept {
  return Ipv6Addr(0, 0, 0, 0, 0, 0, u16(u16(o_[0]) << 8 | o_[1]), u16(u16(o_[2]) << 8 | o_[3]));
}
constexpr Ipv6Addr Ipv4Addr::to_ipv6_mapped() const noexcept {
  return Ipv6Addr(0, 0, 0, 0, 0, 0xffff, u16(u16(o_[0]) << 8 | o_[1]), u16(u16(o_[2]) << 8 | o_[3]));
}

class KEEL_EXPORT IpAddr {
 public:
  constexpr IpAddr(Ipv4Addr a) noexcept : v6_(false), v4_(a), v6addr_() {}
  constexpr IpAddr(Ipv6Addr a) noexcept : v6_(true), v4_(), v6addr_(a) {}
  // IPv4 first, then IPv6; "invalid IP address syntax".
  static ParseResult<IpAddr> from_str(Str s) noexcept;

  constexpr bool is_ipv4() const noexcept { return !v6_; }
  constexpr bool is_ipv6() const noexcept { return v6_; }
  constexpr core::option::Option<Ipv4Addr> as_v4() const noexcept {
    if (v6_) return core::option::None;
    return v4_;
  }
  constexpr core::option::Option<Ipv6Addr> as_v6() const noexcept {
    if (!v6_) return core::option::None;
    return v6addr_;
  }
  // Valid only for the matching family.
  constexpr const Ipv4Addr& v4() const noexcept { return v4_; }
  constexpr const Ipv6Addr& v6() const noexcept { return v6addr_; }

  constexpr bool is_unspecified() const noexcept { return v6_ ? v6addr_.is_unspecified() : v4_.is_unspecified(); }
  constexpr bool is_loopback() const noexcept { return v6_ ? v6addr_.is_loopback() : v4_.is_loopback(); }
  constexpr bool is_multicast() const noexcept { return v6_ ? v6addr_.is_multicast() : v4_.is_multicast(); }
  // An IPv4-mapped IPv6 address becomes its IPv4 address; everything else stays.
  constexpr IpAddr to_canonical() const noexcept {
    if (v6_) {
      auto m = v6addr_.to_ipv4_mapped();
      if (m.is_some()) return IpAddr(*m);
    }
    return *this;
  }

  friend constexpr bool operator==(const IpAddr& a, const IpAddr& b) noexcept {
    if (a.v6_ != b.v6_) return false;
    return a.v6_ ? a.v6addr_ == b.v6addr_ : a.v4_ == b.v4_;
  }
  friend constexpr ::std::strong_ordering operator<=>(const IpAddr& a, const IpAddr& b) noexcept {
    if (a.v6_ != b.v6_) return a.v6_ ? ::std::strong_ordering::greater : ::std::strong_ordering::less;
    return a.v6_ ? a.v6addr_ <=> b.v6addr_ : a.v4_ <=> b.v4_;
  }

 private:
  bool v6_;
  Ipv4Addr v4_;
  Ipv6Addr v6addr_;
};

// A text sink of fixed capacity N: appends while the total fits, otherwise fails without
// writing anything.
template <usize N>
class DisplayBuffer final : public core::fmt::Write {
 public:
  core::fmt::Result write_str(Str s) override {
    if (s.len() > N - len_) return core::result::Err(core::fmt::Error{});
    __builtin_memcpy(buf_ + len_, s.data(), s.len());
    len_ += s.len();
    return core::result::Ok();
  }
  Str as_str() const noexcept { return Str(buf_, len_); }
  usize len() const noexcept { return len_; }

 private:
  char buf_[N];
  usize len_ = 0;
};

namespace detail {
// The plain text forms, without padding. Each returns the number of bytes written into `out`,
// which must hold 15 (IPv4) or 39 (IPv6) bytes.
KEEL_EXPORT usize write_ipv4(const Ipv4Addr& a, char* out) noexcept;
KEEL_EXPORT usize write_ipv6(const Ipv6Addr& a, char* out) noexcept;
// Writes `text` padded when `f` has a width or precision, else as it is.
KEEL_EXPORT core::fmt::Result emit(core::fmt::Formatter& f, Str text);
}  // namespace detail

}  // namespace keel::std::net

namespace keel::core::fmt {
template <> struct Display<::keel::std::net::Ipv4Addr> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::Ipv4Addr& a, Formatter& f);
};
template <> struct Display<::keel::std::net::Ipv6Addr> {
  KEEL_EXPORT static Result fmt(const ::keel::std::net::Ipv6Addr& a, Formatter& f);
};
template <> struct Display<::keel::std::net::IpAddr> {
  static Result fmt(const ::keel::std::net::IpAddr& a, Formatter& f) {
    return a.is_ipv4() ? Display<::keel::std::net::Ipv4Addr>::fmt(a.v4(), f)
                       : Display<::keel::std::net::Ipv6Addr>::fmt(a.v6(), f);
  }
};
template <> struct Debug<::keel::std::net::Ipv4Addr> : Display<::keel::std::net::Ipv4Addr> {};
template <> struct Debug<::keel::std::net::Ipv6Addr> : Display<::keel::std::net::Ipv6Addr> {};
template <> struct Debug<::keel::std::net::IpAddr> : Display<::keel::std::net::IpAddr> {};
template <> struct Debug<::keel::std::net::Ipv6MulticastScope> {
  KEEL_EXPORT static Result fmt(::keel::std::net::Ipv6MulticastScope s, Formatter& f);
};
}  // namespace keel::core::fmt
