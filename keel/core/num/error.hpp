// The error values of the primitive conversions: integer parsing (`ParseIntError` with its
// `IntErrorKind`), checked integer narrowing (`TryFromIntError`), booleans (`ParseBoolError`)
// and characters (`ParseCharError`, `CharTryFromError`).
//
// Each is a small value type. `Display` writes the fixed text of the error (padded through
// `Formatter::pad` for `ParseIntError`); `description()` returns the text the error interface
// reports; `Debug` writes the record form.
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::core::num::error {

enum class IntErrorKind : u8 { Empty = 0, InvalidDigit = 1, PosOverflow = 2, NegOverflow = 3, Zero = 4 };

struct ParseIntError {
  IntErrorKind kind_;

  constexpr IntErrorKind kind() const noexcept { return kind_; }
  KEEL_EXPORT str::Str description() const noexcept;
  friend constexpr bool operator==(const ParseIntError& a, const ParseIntError& b) noexcept {
    return a.kind_ == b.kind_;
  }
};

// Checked narrowing between integer types failed.
struct TryFromIntError {
  KEEL_EXPORT str::Str description() const noexcept;
  friend constexpr bool operator==(TryFromIntError, TryFromIntError) noexcept { return true; }
};

}  // namespace keel::core::num::error

namespace keel::core::str::error {
// A text that is neither "true" nor "false".
struct ParseBoolError {
  KEEL_EXPORT Str description() const noexcept;
  friend constexpr bool operator==(ParseBoolError, ParseBoolError) noexcept { return true; }
};
}  // namespace keel::core::str::error

namespace keel::core::char_::convert {
enum class CharErrorKind : u8 { EmptyString = 0, TooManyChars = 1 };

// A text that is not exactly one character.
struct ParseCharError {
  CharErrorKind kind_;
  KEEL_EXPORT str::Str description() const noexcept;
  friend constexpr bool operator==(const ParseCharError& a, const ParseCharError& b) noexcept {
    return a.kind_ == b.kind_;
  }
};

// A 32-bit value that is a surrogate or above U+10FFFF.
struct CharTryFromError {
  KEEL_EXPORT str::Str description() const noexcept;
  friend constexpr bool operator==(CharTryFromError, CharTryFromError) noexcept { return true; }
};
}  // namespace keel::core::char_::convert

namespace keel::core::fmt {
template <> struct Display<::keel::core::num::error::ParseIntError> {
  KEEL_EXPORT static Result fmt(const ::keel::core::num::error::ParseIntError& e, Formatter& f);
};
template <> struct Debug<::keel::core::num::error::ParseIntError> {
  KEEL_EXPORT static Result fmt(const ::keel::core::num::error::ParseIntError& e, Formatter& f);
};
template <> struct Debug<::keel::core::num::error::IntErrorKind> {
  KEEL_EXPORT static Result fmt(::keel::core::num::error::IntErrorKind k, Formatter& f);
};
template <> struct Display<::keel::core::num::error::TryFromIntError> {
  KEEL_EXPORT static Result fmt(const ::keel::core::num::error::TryFromIntError& e, Formatter& f);
};
template <> struct Debug<::keel::core::num::error::TryFromIntError> {
  KEEL_EXPORT static Result fmt(const ::keel::core::num::error::TryFromIntError& e, Formatter& f);
};
template <> struct Display<str::error::ParseBoolError> {
  KEEL_EXPORT static Result fmt(const str::error::ParseBoolError& e, Formatter& f);
};
template <> struct Debug<str::error::ParseBoolError> {
  KEEL_EXPORT static Result fmt(const str::error::ParseBoolError& e, Formatter& f);
};
template <> struct Display<char_::convert::ParseCharError> {
  KEEL_EXPORT static Result fmt(const char_::convert::ParseCharError& e, Formatter& f);
};
template <> struct Debug<char_::convert::ParseCharError> {
  KEEL_EXPORT static Result fmt(const char_::convert::ParseCharError& e, Formatter& f);
};
template <> struct Display<char_::convert::CharTryFromError> {
  KEEL_EXPORT static Result fmt(const char_::convert::CharTryFromError& e, Formatter& f);
};
template <> struct Debug<char_::convert::CharTryFromError> {
  KEEL_EXPORT static Result fmt(const char_::convert::CharTryFromError& e, Formatter& f);
};
}  // namespace keel::core::fmt
