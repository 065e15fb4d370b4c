// `Utf8Error`: where UTF-8 validation stopped and why. Display: "invalid utf-8 sequence of {n}
// bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}".
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::core::str::error {

struct Utf8Error {
  usize valid_up_to_;
  option::Option<u8> error_len_;  // 1 to 3: bytes to skip; nothing: the input ended inside a sequence

  // The length of the longest valid prefix.
  usize valid_up_to() const noexcept { return valid_up_to_; }
  option::Option<u8> error_len() const noexcept { return error_len_; }
  // The error description of the error interface.
  str::Str description() const noexcept { return str::Str("invalid utf-8: corrupt contents"); }
  friend bool operator==(const Utf8Error& a, const Utf8Error& b) noexcept {
    return a.valid_up_to_ == b.valid_up_to_ && a.error_len_ == b.error_len_;
  }
};

}  // namespace keel::core::str::error

namespace keel::core::fmt {
template <> struct Display<str::error::Utf8Error> {
  KEEL_EXPORT static Result fmt(const str::error::Utf8Error& e, Formatter& f);
};
}  // namespace keel::core::fmt
