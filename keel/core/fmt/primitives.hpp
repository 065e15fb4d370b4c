// Formatting of the primitive values: text, characters, booleans, the unit value, integers of
// every width, pointers, and the engine's own types.
#pragma once

#include <concepts>
#include <type_traits>

#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt {

// Text and characters.
KEEL_EXPORT Result str_display(Str s, Formatter& f);
KEEL_EXPORT Result str_debug(Str s, Formatter& f);
KEEL_EXPORT Result char_display(char32_t c, Formatter& f);
KEEL_EXPORT Result char_debug(char32_t c, Formatter& f);

template <> struct Display<Str> { static Result fmt(Str s, Formatter& f) { return str_display(s, f); } };
template <> struct Debug<Str> { static Result fmt(Str s, Formatter& f) { return str_debug(s, f); } };
template <> struct Display<const char*> {
  static Result fmt(const char* s, Formatter& f) { return str_display(Str(s), f); }
};
template <> struct Debug<const char*> {
  static Result fmt(const char* s, Formatter& f) { return str_debug(Str(s), f); }
};
template <> struct Display<char*> {
  static Result fmt(const char* s, Formatter& f) { return str_display(Str(s), f); }
};
template <usize N> struct Display<char[N]> {
  static Result fmt(const char (&s)[N], Formatter& f) { return str_display(Str(s, __builtin_strlen(s)), f); }
};
template <usize N> struct Debug<char[N]> {
  static Result fmt(const char (&s)[N], Formatter& f) { return str_debug(Str(s, __builtin_strlen(s)), f); }
};
template <> struct Display<char32_t> { static Result fmt(char32_t c, Formatter& f) { return char_display(c, f); } };
template <> struct Debug<char32_t> { static Result fmt(char32_t c, Formatter& f) { return char_debug(c, f); } };
// A C++ `char` prints as the character it encodes when it is ASCII.
template <> struct Display<char> {
  static Result fmt(char c, Formatter& f) { return char_display(static_cast<unsigned char>(c), f); }
};
template <> struct Debug<char> {
  static Result fmt(char c, Formatter& f) { return char_debug(static_cast<unsigned char>(c), f); }
};

template <> struct Display<bool> {
  static Result fmt(bool b, Formatter& f) { return f.pad(b ? Str("true") : Str("false")); }
};
template <> struct Debug<bool> : Display<bool> {};
template <> struct Debug<Unit> {
  static Result fmt(Unit, Formatter& f) { return f.pad(Str("()")); }
};

template <> struct Display<Error> {
  static Result fmt(Error, Formatter& f) { return f.pad(Str("an error occurred when formatting an argument")); }
};
template <> struct Debug<Error> {
  static Result fmt(Error, Formatter& f) { return f.write_str(Str("Error")); }
};
template <> struct Debug<Alignment> {
  KEEL_EXPORT static Result fmt(Alignment a, Formatter& f);
};
template <> struct Display<Arguments> {
  static Result fmt(const Arguments& a, Formatter& f) { return write(f.sink(), a); }
};
template <> struct Debug<Arguments> : Display<Arguments> {};

// Integers. `Display` is decimal; `LowerHex`, `UpperHex`, `Octal` and `Binary` print the bits
// of the value (two's complement for negatives) with the prefix in the alternate form; `Debug`
// is decimal unless a debug-hex flag is set.
template <class T>
concept Integer = ::std::integral<T> && !::std::same_as<T, bool> && !::std::same_as<T, char> &&
                  !::std::same_as<T, char32_t> && !::std::same_as<T, char16_t> && !::std::same_as<T, char8_t>;
template <class T>
concept Integer128 = ::std::same_as<T, u128> || ::std::same_as<T, i128>;

KEEL_EXPORT Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f);
KEEL_EXPORT Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f);
// Radix forms: `radix` 16, 8 or 2; `upper` selects upper-case hexadecimal digits.
KEEL_EXPORT Result fmt_radix_u64(u64 n, u32 radix, bool upper, Formatter& f);
KEEL_EXPORT Result fmt_radix_u128(u128 n, u32 radix, bool upper, Formatter& f);

template <class T>
  requires Integer<T> || Integer128<T>
struct Display<T> {
  static Result fmt(T v, Formatter& f) {
    if constexpr (sizeof(T) == 16) {
      if constexpr (::std::is_signed_v<T> || ::std::same_as<T, i128>) {
        bool nonneg = v >= 0;
        u128 mag = nonneg ? static_cast<u128>(v) : u128{0} - static_cast<u128>(v);
        return fmt_u128(mag, nonneg, f);
      } else {
        return fmt_u128(v, true, f);
      }
    } else if constexpr (::std::is_signed_v<T>) {
      bool nonneg = v >= 0;
      u64 mag = nonneg ? static_cast<u64>(v) : u64{0} - static_cast<u64>(static_cast<i64>(v));
      return fmt_u64(mag, nonneg, f);
    } else {
      return fmt_u64(static_cast<u64>(v), true, f);
    }
  }
};

namespace detail {
template <class T>
constexpr auto to_unsigned_bits(T v) {
  if constexpr (sizeof(T) == 16) return static_cast<u128>(v);
  else if constexpr (sizeof(T) == 8) return static_cast<u64>(static_cast<::std::make_unsigned_t<T>>(v));
  else return static_cast<u64>(static_cast<::std::make_unsigned_t<T>>(v));
}
template <class T>
Result radix(T v, u32 r, bool upper, Formatter& f) {
  if constexpr (sizeof(T) == 16) return fmt_radix_u128(static_cast<u128>(v), r, upper, f);
  else return fmt_radix_u64(to_unsigned_bits(v), r, upper, f);
}
}  // namespace detail

template <class T>
  requires Integer<T> || Integer128<T>
struct LowerHex<T> {
  static Result fmt(T v, Formatter& f) { return detail::radix(v, 16, false, f); }
};
template <class T>
  requires Integer<T> || Integer128<T>
struct UpperHex<T> {
  static Result fmt(T v, Formatter& f) { return detail::radix(v, 16, true, f); }
};
template <class T>
  requires Integer<T> || Integer128<T>
struct Octal<T> {
  static Result fmt(T v, Formatter& f) { return detail::radix(v, 8, false, f); }
};
template <class T>
  requires Integer<T> || Integer128<T>
struct Binary<T> {
  static Result fmt(T v, Formatter& f) { return detail::radix(v, 2, false, f); }
};
template <class T>
  requires Integer<T> || Integer128<T>
struct Debug<T> {
  static Result fmt(T v, Formatter& f) {
    if (f.debug_lower_hex()) return LowerHex<T>::fmt(v, f);
    if (f.debug_upper_hex()) return UpperHex<T>::fmt(v, f);
    return Display<T>::fmt(v, f);
  }
};

// Pointers: "0x" and the address in hexadecimal; the alternate form zero-pads to 16 digits.
KEEL_EXPORT Result pointer_fmt_inner(usize addr, Formatter& f);
template <class T>
struct Pointer<T*> {
  static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};
template <class T>
struct Debug<T*> {
  static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};
template <class T>
  requires(!::std::same_as<::std::remove_cv_t<T>, char>)
struct Display<T*>;  // raw pointers have no Display form

}  // namespace keel::core::fmt
