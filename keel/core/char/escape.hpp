// Character escapes: iterators over the characters that print one scalar in an escaped form.
// (`char` is a C++ keyword, so the module is spelled `core::char_`.)
//
//   for (char32_t e : char_::escape_unicode(U'\u00e9')) ...   // \ u { e 9 }
//   keel::format("{}", char_::escape_debug(U'\n'));           // "\\n"
//
// `escape_unicode` gives backslash, 'u', '{', the lower-case hexadecimal digits without leading
// zeros, '}'. `escape_default` keeps printable ASCII, escapes tab, line feed, carriage return,
// backslash and both quotes with a backslash, and gives the Unicode escape for everything else.
// `escape_debug` is `escape_default` that keeps printable non-ASCII characters and writes NUL as
// `\0`; grapheme extenders are Unicode-escaped. Each iterator yields at most 10 characters, has an
// exact `len()`, is a `Display` value (writing its characters) and can be walked with range-for.
// Nothing here allocates or panics.
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/primitive.hpp"

namespace keel::core::char_ {

using option::Option;

// Whether `c` prints as itself (it is a graphic character of the Unicode tables).
KEEL_EXPORT bool is_printable(char32_t c) noexcept;

// The exact length as a (lower, upper) size hint.
struct SizeHint {
  usize lower;
  Option<usize> upper;
};

// Range-for support: an input iterator over a copy of an escape iterator `E` (anything with
// `Option<char32_t> next()`).
struct CharsEnd {};
template <class E>
class CharsIter {
 public:
  explicit CharsIter(const E& e) noexcept : e_(e) { advance(); }
  char32_t operator*() const noexcept { return cur_; }
  CharsIter& operator++() noexcept {
    advance();
    return *this;
  }
  friend bool operator==(const CharsIter& it, CharsEnd) noexcept { return it.done_; }

 private:
  void advance() noexcept {
    Option<char32_t> n = e_.next();
    done_ = n.is_none();
    if (!done_) cur_ = n.unwrap_unchecked();
  }
  E e_;
  char32_t cur_ = 0;
  bool done_ = false;
};

// `\u{...}` of one character.
class KEEL_EXPORT EscapeUnicode {
 public:
  enum class State : u8 { Done, RightBrace, Value, LeftBrace, Type, Backslash };

  explicit EscapeUnicode(char32_t c) noexcept;
  Option<char32_t> next() noexcept;
  // The characters still to come.
  usize len() const noexcept;
  SizeHint size_hint() const noexcept { return SizeHint{len(), Option<usize>(len())}; }
  CharsIter<EscapeUnicode> begin() const noexcept { return CharsIter<EscapeUnicode>(*this); }
  CharsEnd end() const noexcept { return {}; }

 private:
  char32_t c_;
  State state_;
  u8 hex_digit_idx_;  // the index of the next hex digit, counting down to 0
};

// A character as itself, as a backslash and itself, or as a Unicode escape.
class KEEL_EXPORT EscapeDefault {
 public:
  enum class State : u8 { Done, Char, Backslash, Unicode };

  static EscapeDefault from_char(char32_t c) noexcept { return EscapeDefault(State::Char, c); }
  static EscapeDefault backslash(char32_t c) noexcept { return EscapeDefault(State::Backslash, c); }
  static EscapeDefault unicode(char32_t c) noexcept { return EscapeDefault(State::Unicode, c); }

  Option<char32_t> next() noexcept;
  usize len() const noexcept;
  SizeHint size_hint() const noexcept { return SizeHint{len(), Option<usize>(len())}; }
  State state() const noexcept { return state_; }
  CharsIter<EscapeDefault> begin() const noexcept { return CharsIter<EscapeDefault>(*this); }
  CharsEnd end() const noexcept { return {}; }

 private:
  EscapeDefault(State s, char32_t c) noexcept : state_(s), c_(c), unicode_(c) {}
  State state_;
  char32_t c_;  // for Char and Backslash
  EscapeUnicode unicode_;
};

// The debug escape: an `EscapeDefault` chosen by the debug rules.
class KEEL_EXPORT EscapeDebug {
 public:
  explicit EscapeDebug(EscapeDefault e) noexcept : inner_(e) {}
  // `c` itself, unescaped.
  static EscapeDebug printable(char32_t c) noexcept { return EscapeDebug(EscapeDefault::from_char(c)); }
  // A backslash and `c` (`\n`, `\"`, ...).
  static EscapeDebug backslash(char32_t c) noexcept { return EscapeDebug(EscapeDefault::backslash(c)); }
  // `\u{` hex digits without leading zeros `}`.
  static EscapeDebug unicode(char32_t c) noexcept { return EscapeDebug(EscapeDefault::unicode(c)); }

  // Whether the escape is the character itself (nothing produced yet).
  bool is_unescaped() const noexcept { return inner_.state() == EscapeDefault::State::Char; }
  Option<char32_t> next() noexcept { return inner_.next(); }
  usize len() const noexcept { return inner_.len(); }
  SizeHint size_hint() const noexcept { return inner_.size_hint(); }
  CharsIter<EscapeDebug> begin() const noexcept { return CharsIter<EscapeDebug>(*this); }
  CharsEnd end() const noexcept { return {}; }

 private:
  EscapeDefault inner_;
};

KEEL_EXPORT EscapeUnicode escape_unicode(char32_t c) noexcept;
KEEL_EXPORT EscapeDefault escape_default(char32_t c) noexcept;
// Both quotes escaped.
KEEL_EXPORT EscapeDebug escape_debug(char32_t c) noexcept;
// The debug escape of `c` inside a string (double quote escaped) or a character literal (single
// quote escaped): the backslash escapes of NUL, tab, line feed, carriage return, the quote and
// backslash; the Unicode escape for grapheme extenders and unprintable characters; else `c`.
KEEL_EXPORT EscapeDebug escape_debug_ext(char32_t c, bool escape_single_quote, bool escape_double_quote) noexcept;

// Writes every character an escape iterator yields.
template <class E>
fmt::Result write_escape(E e, fmt::Formatter& f) {
  for (Option<char32_t> c = e.next(); c.is_some(); c = e.next()) {
    fmt::Result r = f.write_char(c.unwrap());
    if (r.is_err()) return r;
  }
  return result::Ok();
}

}  // namespace keel::core::char_

namespace keel::core::unicode {
// Whether `c` has the Grapheme_Extend property.
KEEL_EXPORT bool grapheme_extend(char32_t c) noexcept;
}  // namespace keel::core::unicode

namespace keel::core::fmt {
template <> struct Display<char_::EscapeUnicode> {
  static Result fmt(const char_::EscapeUnicode& e, Formatter& f) { return char_::write_escape(e, f); }
};
template <> struct Display<char_::EscapeDefault> {
  static Result fmt(const char_::EscapeDefault& e, Formatter& f) { return char_::write_escape(e, f); }
};
template <> struct Display<char_::EscapeDebug> {
  static Result fmt(const char_::EscapeDebug& e, Formatter& f) { return char_::write_escape(e, f); }
};
}  // namespace keel::core::fmt
