// Formatting of the primitive values: text, characters, booleans, the unit value, integers of
// every width, pointers, and the engine's own types.
#pragma once

#include <concepts>
#include <type_traits>

#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt {

// Text and characters.
KEEL_EXPORT Result str_display(Str s, Formatter& f);
// Escapes double quotes but leaves single quotes as they are. Width and precision are not
// consulted, and a failed write can leave part of the text in the sink.
KEEL_EXPORT Result str_debug(Str s, Formatter& f);
KEEL_EXPORT Result char_display(char32_t c, Formatter& f);
// The reverse of `str_debug`: a single quote is escaped and a double quote is not.
KEEL_EXPORT Result char_debug(char32_t c, Formatter& f);

template <> struct Display<Str> { static Result fmt(Str s, Formatter& f) { return str_display(s, f); } };
template <> struct Debug<Str> { static Result fmt(Str s, Formatter& f) { return str_debug(s, f); } };
template <> struct Display<const char*> {
  static Result fmt(const char* s, Formatter& f) { return str_display(Str(s), f); }
};
// This full specialisation wins over the one for `T*` below, so a C string prints as quoted text
// and not as an address.
template <> struct Debug<const char*> {
  static Result fmt(const char* s, Formatter& f) { return str_debug(Str(s), f); }
};
// Needed beside the `const char*` form because specialisations match the exact type, without the
// usual pointer conversion.
template <> struct Display<char*> {
  static Result fmt(const char* s, Formatter& f) { return str_display(Str(s), f); }
};
template <usize N> struct Display<char[N]> {
  // The length comes from the terminator, not from N: a `char[8]` holding "abc" prints three
  // characters. The array must therefore contain a zero byte.
  static Result fmt(const char (&s)[N], Formatter& f) { return str_display(Str(s, __builtin_strlen(s)), f); }
};
template <usize N> struct Debug<char[N]> {
  static Result fmt(const char (&s)[N], Formatter& f) { return str_debug(Str(s, __builtin_strlen(s)), f); }
};
template <> struct Display<char32_t> { static Result fmt(char32_t c, Formatter& f) { return char_display(c, f); } };
template <> struct Debug<char32_t> { static Result fmt(char32_t c, Formatter& f) { return char_debug(c, f); } };
// A C++ `char` prints as the character it encodes when it is ASCII.
template <> struct Display<char> {
  // Going through `unsigned char` prevents sign extension where `char` is signed: the byte 0xE9
  // becomes U+00E9 instead of 0xFFFFFFE9.
  static Result fmt(char c, Formatter& f) { return char_display(static_cast<unsigned char>(c), f); }
};
template <> struct Debug<char> {
  static Result fmt(char c, Formatter& f) { return char_debug(static_cast<unsigned char>(c), f); }
};

template <> struct Display<bool> {
  static Result fmt(bool b, Formatter& f) { return f.pad(b ? Str("true") : Str("false")); }
};
// Inheriting keeps the two forms identical, padding included.
template <> struct Debug<bool> : Display<bool> {};
template <> struct Debug<Unit> {
  static Result fmt(Unit, Formatter& f) { return f.pad(Str("()")); }
};

template <> struct Display<Error> {
  static Result fmt(Error, Formatter& f) { return f.pad(Str("an error occurred when formatting an argument")); }
};
template <> struct Debug<Error> {
  // Unlike the Display form, this bypasses `pad`.
  static Result fmt(Error, Formatter& f) { return f.write_str(Str("Error")); }
};
template <> struct Debug<Alignment> {
  KEEL_EXPORT static Result fmt(Alignment a, Formatter& f);
};
template <> struct Display<Arguments> {
  // The nested arguments are written to the same sink, but the options of `f` are not handed on to
  // them.
  static Result fmt(const Arguments& a, Formatter& f) { return write(f.sink(), a); }
};
template <> struct Debug<Arguments> : Display<Arguments> {};

// Pointers: "0x" and the address in hexadecimal; the alternate form zero-pads to 16 digits.
KEEL_EXPORT Result pointer_fmt_inner(usize addr, Formatter& f);
template <class T>
struct Pointer<T*> {
  // Only the address is used and the pointee is never read, so a dangling or null pointer can be
  // printed.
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
