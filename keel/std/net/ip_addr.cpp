/*
 * Turns addresses and socket addresses into text for the formatter. The `Display` functions fill a
 * stack buffer sized for the longest possible text, using the `write_*` helpers, which return the
 * bytes written and add no terminator. The finished text then goes to `emit` in one piece, so that
 * padding applies to the whole address and not to its parts.
 */
#include "keel/std/net/ip_addr.hpp"

#include "keel/std/net/socket_addr.hpp"

namespace keel::std::net {

namespace detail {

namespace {
// Decimal digits of `v` (at most 10) into `out`; returns the count.
inline usize write_dec(u32 v, char* out) noexcept {
  char tmp[10];
  usize n = 0;
  // The test comes last so that 0 still gives one digit. Digits come out lowest first and are
  // reversed below.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (usize i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}
// Lower-case hexadecimal of `v` without leading zeros.
inline usize write_hex(u16 v, char* out) noexcept {
  static constexpr char DIGITS[] = "0123456789abcdef";
  usize n = 0;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xf;
    // `shift == 0` forces the last digit, so 0 prints as "0"; 0x0db8 prints as "db8" because only
    // zeros before the first digit are dropped.
    if (d != 0 || started || shift == 0) {
      out[n++] = DIGITS[d];
      started = true;
    }
  }
  return n;
}
// Covers `from` up to but not including `to`; an empty range writes nothing, which lets "::" stand
// at either end.
inline usize write_groups(const u16* s, int from, int to, char* out) noexcept {
  usize n = 0;
  for (int i = from; i < to; ++i) {
    if (i != from) out[n++] = ':';
    n += write_hex(s[i], out + n);
  }
  return n;
}
}  // namespace

usize write_ipv4(const Ipv4Addr& a, char* out) noexcept {
  auto o = a.octets();
  usize n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) out[n++] = '.';
    n += write_dec(o.v[i], out + n);
  }
  return n;
}

usize write_ipv6(const Ipv6Addr& a, char* out) noexcept {
  auto seg = a.segments();
  const u16* s = seg.v;
  if (a.is_unspecified()) {
    out[0] = ':';
    out[1] = ':';
    return 2;
  }
  if (a.is_loopback()) {
    __builtin_memcpy(out, "::1", 3);
    return 3;
  }
  if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && (s[5] == 0 || s[5] == 0xffff)) {
    usize n = 0;
    if (s[5] == 0) {
      __builtin_memcpy(out, "::", 2);
      n = 2;
    } else {
      __builtin_memcpy(out, "::ffff:", 7);
      n = 7;
    }
    auto o = a.octets();
    return n + write_ipv4(Ipv4Addr(o.v[12], o.v[13], o.v[14], o.v[15]), out + n);
  }
  // The longest run of zero segments, the leftmost on a tie.
  int best_start = 0, best_len = 0, cur_start = 0, cur_len = 0;
  for (int i = 0; i < 8; ++i) {
    if (s[i] == 0) {
      if (cur_len == 0) cur_start = i;
      ++cur_len;
      // The strict comparison keeps the leftmost run: in 2001:db8:0:0:1:0:0:1 both runs have
      // length 2, and the result is "2001:db8::1:0:0:1".
      if (cur_len > best_len) {
        best_len = cur_len;
        best_start = cur_start;
      }
    } else {
      cur_len = 0;
    }
  }
  // A lone zero segment stays "0"; "::" is used from two upwards.
  if (best_len < 2) return write_groups(s, 0, 8, out);
  usize n = write_groups(s, 0, best_start, out);
  out[n++] = ':';
  out[n++] = ':';
  return n + write_groups(s, best_start + best_len, 8, out + n);
}

core::fmt::Result emit(core::fmt::Formatter& f, Str text) {
  if (f.width().is_none() && f.precision().is_none()) return f.write_str(text);
  return f.pad(text);
}

}  // namespace detail

}  // namespace keel::std::net

namespace keel::core::fmt {

using ::keel::std::net::detail::emit;
using ::keel::std::net::detail::write_ipv4;
using ::keel::std::net::detail::write_ipv6;

Result Display<::keel::std::net::Ipv4Addr>::fmt(const ::keel::std::net::Ipv4Addr& a, Formatter& f) {
  char buf[15];
  return emit(f, Str(buf, write_ipv4(a, buf)));
}

Result Display<::keel::std::net::Ipv6Addr>::fmt(const ::keel::std::net::Ipv6Addr& a, Formatter& f) {
  // Eight groups of four digits and seven colons make 39; the longest dotted form, "::ffff:" and
  // 15 characters, needs only 22.
  char buf[39];
  return emit(f, Str(buf, write_ipv6(a, buf)));
}

namespace {
// Also writes scope ids, which are 32-bit, hence room for ten digits.
usize write_port(u32 v, char* out) noexcept {
  char tmp[10];
  usize n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (usize i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}
}  // namespace

Result Display<::keel::std::net::SocketAddrV4>::fmt(const ::keel::std::net::SocketAddrV4& a, Formatter& f) {
  // 15 for the address, one colon and five port digits.
  char buf[21];
  usize n = write_ipv4(a.ip(), buf);
  buf[n++] = ':';
  n += write_port(a.port(), buf + n);
  return emit(f, Str(buf, n));
}

Result Display<::keel::std::net::SocketAddrV6>::fmt(const ::keel::std::net::SocketAddrV6& a, Formatter& f) {
  // Two brackets, 39 address characters, '%', ten scope digits, a colon and five port digits: 58.
  char buf[58];
  usize n = 0;
  buf[n++] = '[';
  n += write_ipv6(a.ip(), buf + n);
  if (a.scope_id() != 0) {
    buf[n++] = '%';
    n += write_port(a.scope_id(), buf + n);
  }
  buf[n++] = ']';
  buf[n++] = ':';
  n += write_port(a.port(), buf + n);
  return emit(f, Str(buf, n));
}

Result Debug<::keel::std::net::Ipv6MulticastScope>::fmt(::keel::std::net::Ipv6MulticastScope s, Formatter& f) {
  static const Str NAMES[] = {"InterfaceLocal", "LinkLocal",         "RealmLocal", "AdminLocal",
                              "SiteLocal",      "OrganizationLocal", "Global"};
  // The names follow the order of the enumerators; the remainder keeps the index inside the table
  // for a value outside the enum.
  return f.write_str(NAMES[static_cast<u8>(s) % 7]);
}

}  // namespace keel::core::fmt
