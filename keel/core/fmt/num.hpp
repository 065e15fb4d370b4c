// Integer formatting: decimal, binary, octal and hexadecimal digits and the exponential forms
// of every integer width (8 to 128 bits, signed and unsigned).
//
// Each routine produces its digits into a small buffer on its own stack and hands them to
// `Formatter::pad_integral` (plain forms) or `Formatter::pad_formatted_parts` (exponential
// forms). Nothing allocates; the only errors are the sink's. A signed value passes its sign and
// its magnitude computed in the unsigned type of the same width, so the most negative value is
// exact; the radix forms print the two's-complement bits of the value's own width.
#pragma once

#include <atomic>
#include <type_traits>

#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt::num {

// The integer types this module formats. (`__int128` is not `std::integral` in strict C++.)
template <class T>
inline constexpr bool is_int_v =
    (::std::is_integral_v<T> && !::std::is_same_v<T, bool> && !::std::is_same_v<T, char> &&
     !::std::is_same_v<T, char8_t> && !::std::is_same_v<T, char16_t> && !::std::is_same_v<T, char32_t> &&
     !::std::is_same_v<T, wchar_t>) ||
    ::std::is_same_v<T, u128> || ::std::is_same_v<T, i128>;
template <class T>
inline constexpr bool is_signed_int_v = ::std::is_same_v<T, i128> || (::std::is_integral_v<T> && ::std::is_signed_v<T>);

// The unsigned type of T's width.
template <class T>
struct unsigned_of {
  using type = ::std::make_unsigned_t<T>;
};
template <>
struct unsigned_of<i128> {
  using type = u128;
};
template <>
struct unsigned_of<u128> {
  using type = u128;
};
template <class T>
using unsigned_of_t = typename unsigned_of<T>::type;

// The conversions each integer type offers the generic routines (widening; signed types convert
// their bit pattern).
template <class T>
struct DisplayInt {
  static constexpr T zero() noexcept { return T(0); }
  static constexpr T from_u8(u8 v) noexcept { return static_cast<T>(v); }
  static constexpr u8 to_u8(T v) noexcept { return static_cast<u8>(v); }
  static constexpr u16 to_u16(T v) noexcept { return static_cast<u16>(static_cast<unsigned_of_t<T>>(v)); }
  static constexpr u32 to_u32(T v) noexcept { return static_cast<u32>(static_cast<unsigned_of_t<T>>(v)); }
  static constexpr u64 to_u64(T v) noexcept { return static_cast<u64>(static_cast<unsigned_of_t<T>>(v)); }
  static constexpr u128 to_u128(T v) noexcept { return static_cast<u128>(static_cast<unsigned_of_t<T>>(v)); }
};

// The radixes. `digit` maps a digit value to its character; it panics with "number not in the
// range 0..={}: {}" when the value is not below the base.
struct Binary {
  static constexpr u8 BASE = 2;
  static constexpr Str PREFIX{"0b", 2};
  KEEL_EXPORT static u8 digit(u8 x);
};
struct Octal {
  static constexpr u8 BASE = 8;
  static constexpr Str PREFIX{"0o", 2};
  KEEL_EXPORT static u8 digit(u8 x);
};
struct LowerHex {
  static constexpr u8 BASE = 16;
  static constexpr Str PREFIX{"0x", 2};
  KEEL_EXPORT static u8 digit(u8 x);
};
struct UpperHex {
  static constexpr u8 BASE = 16;
  static constexpr Str PREFIX{"0x", 2};
  KEEL_EXPORT static u8 digit(u8 x);
};

enum class Radix : u8 { Binary, Octal, LowerHex, UpperHex };

namespace imp {
// Decimal `Display` of a magnitude, one instance per width up to 64 bits.
KEEL_EXPORT Result fmt_u8(u8 n, bool is_nonnegative, Formatter& f);
KEEL_EXPORT Result fmt_u16(u16 n, bool is_nonnegative, Formatter& f);
KEEL_EXPORT Result fmt_u32(u32 n, bool is_nonnegative, Formatter& f);
KEEL_EXPORT Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f);
// `LowerExp` / `UpperExp` of a magnitude widened to 64 bits.
KEEL_EXPORT Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f);
}  // namespace imp

// Decimal `Display` of a 128-bit magnitude, in 19-digit chunks of 64-bit arithmetic.
KEEL_EXPORT Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f);
// The exponential forms in 128-bit arithmetic.
KEEL_EXPORT Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f);
// Writes the decimal digits of `n` ending at `buf[*curr]` (exclusive) and moves `*curr` left.
// Panics with "assertion failed: *curr > 19" unless more than 19 places are free.
KEEL_EXPORT void parse_u64_into(u64 n, u8* buf, usize* curr);
// n / 10^19 and n mod 10^19, by a reciprocal multiplication (one 64-bit division below 2^83).
KEEL_EXPORT void udiv_1e19(u128 n, u128* quot, u64* rem) noexcept;
// The radix forms of a bit pattern (prefix only in the alternate form).
KEEL_EXPORT Result fmt_radix_u64(u64 x, Radix r, Formatter& f);
KEEL_EXPORT Result fmt_radix_u128(u128 x, Radix r, Formatter& f);

// The three radix prefixes "0b", "0o", "0x", then `DEC_DIGIT_PAIRS`: the text of 00, 01, ...,
// 99, pair k at bytes 2k and 2k + 1.
alignas(64) inline constexpr char DIGIT_DATA[] =
    "0b0o0x"
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr const char* DEC_DIGIT_PAIRS = DIGIT_DATA + 6;

namespace detail {
[[gnu::always_inline]] inline void put_pair(u8* dst, u32 k) noexcept {
  __builtin_memcpy(dst, DEC_DIGIT_PAIRS + 2 * k, 2);
}
// The decimal digits of n ending at `end` (four per division by 10000, then a pair, then the
// last one or two digits); returns where they start. W is the arithmetic width: 32 bits for
// types up to 32 bits, else 64.
template <class W>
[[gnu::always_inline]] inline u8* dec_digits(W n, u8* end) noexcept {
  u8* cur = end;
  while (n >= 10000) {
    u32 r = static_cast<u32>(n % 10000);
    n /= 10000;
    cur -= 4;
    put_pair(cur, r / 100);
    put_pair(cur + 2, r % 100);
  }
  if (n >= 100) {
    cur -= 2;
    put_pair(cur, static_cast<u32>(n % 100));
    n /= 100;
  }
  if (n < 10) {
    *--cur = static_cast<u8>('0' + n);
  } else {
    cur -= 2;
    put_pair(cur, static_cast<u32>(n));
  }
  return cur;
}
}  // namespace detail

// The formatting interfaces over any integer type.
template <class T>
inline Result display_int(T v, Formatter& f) {
  using U = unsigned_of_t<T>;
  bool nonneg = true;
  U mag = static_cast<U>(v);
  if constexpr (is_signed_int_v<T>) {
    nonneg = v >= 0;
    if (!nonneg) mag = U(0) - mag;
  }
  if constexpr (sizeof(T) <= 8) {
    // The common case, no width and no sign, is written here; `pad_integral` would write the
    // digits alone.
    if (KEEL_LIKELY(nonneg && f.width_.is_none() && !(f.flags_ & FLAG_SIGN_PLUS))) {
      using W = ::std::conditional_t<(sizeof(T) <= 4), u32, u64>;
      u8 buf[20];
      u8* start = detail::dec_digits<W>(static_cast<W>(mag), buf + sizeof buf);
      return f.buf_->write_str(Str(reinterpret_cast<const char*>(start), static_cast<usize>(buf + sizeof buf - start)));
    }
  }
  if constexpr (sizeof(T) == 1) return imp::fmt_u8(static_cast<u8>(mag), nonneg, f);
  else if constexpr (sizeof(T) == 2) return imp::fmt_u16(static_cast<u16>(mag), nonneg, f);
  else if constexpr (sizeof(T) == 4) return imp::fmt_u32(static_cast<u32>(mag), nonneg, f);
  else if constexpr (sizeof(T) == 8) return imp::fmt_u64(static_cast<u64>(mag), nonneg, f);
  else return fmt_u128(static_cast<u128>(mag), nonneg, f);
}
template <class T>
inline Result radix_int(T v, Radix r, Formatter& f) {
  using U = unsigned_of_t<T>;
  if constexpr (sizeof(T) == 16) return fmt_radix_u128(static_cast<u128>(static_cast<U>(v)), r, f);
  else return fmt_radix_u64(static_cast<u64>(static_cast<U>(v)), r, f);
}
template <class T>
inline Result exp_int(T v, bool upper, Formatter& f) {
  using U = unsigned_of_t<T>;
  bool nonneg = true;
  U mag = static_cast<U>(v);
  if constexpr (is_signed_int_v<T>) {
    nonneg = v >= 0;
    if (!nonneg) mag = U(0) - mag;
  }
  if constexpr (sizeof(T) == 16) return exp_u128(static_cast<u128>(mag), nonneg, upper, f);
  else return imp::exp_u64(static_cast<u64>(mag), nonneg, upper, f);
}
template <class T>
inline Result debug_int(T v, Formatter& f) {
  if (f.debug_lower_hex()) return radix_int(v, Radix::LowerHex, f);
  if (f.debug_upper_hex()) return radix_int(v, Radix::UpperHex, f);
  return display_int(v, f);
}

}  // namespace keel::core::fmt::num

namespace keel::core::fmt {

// Integers of every width. `Display` is decimal; `Binary`, `Octal`, `LowerHex` and `UpperHex`
// print the bits (two's complement for negatives) with "0b", "0o", "0x" in the alternate form;
// `LowerExp`/`UpperExp` print "1.234e3"; `Debug` is `LowerHex` when `debug_lower_hex` is set,
// else `UpperHex` when `debug_upper_hex` is set, else `Display`.
template <class T>
concept Integer = num::is_int_v<T>;

template <Integer T>
struct Display<T> {
  static Result fmt(T v, Formatter& f) { return num::display_int(v, f); }
};
template <Integer T>
struct Debug<T> {
  static Result fmt(T v, Formatter& f) { return num::debug_int(v, f); }
};
template <Integer T>
struct LowerHex<T> {
  static Result fmt(T v, Formatter& f) { return num::radix_int(v, num::Radix::LowerHex, f); }
};
template <Integer T>
struct UpperHex<T> {
  static Result fmt(T v, Formatter& f) { return num::radix_int(v, num::Radix::UpperHex, f); }
};
template <Integer T>
struct Octal<T> {
  static Result fmt(T v, Formatter& f) { return num::radix_int(v, num::Radix::Octal, f); }
};
template <Integer T>
struct Binary<T> {
  static Result fmt(T v, Formatter& f) { return num::radix_int(v, num::Radix::Binary, f); }
};
template <Integer T>
struct LowerExp<T> {
  static Result fmt(T v, Formatter& f) { return num::exp_int(v, false, f); }
};
template <Integer T>
struct UpperExp<T> {
  static Result fmt(T v, Formatter& f) { return num::exp_int(v, true, f); }
};

// Atomic integers (and flags) print their current value (a relaxed load) as the plain type's
// `Debug` does.
template <class T>
  requires Integer<T> || ::std::same_as<T, bool>
struct Debug<::std::atomic<T>> {
  static Result fmt(const ::std::atomic<T>& a, Formatter& f) {
    return Debug<T>::fmt(a.load(::std::memory_order_relaxed), f);
  }
};

}  // namespace keel::core::fmt
