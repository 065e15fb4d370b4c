// `Formatted` and `Part`: a number's output as a sign and a list of parts (runs of zeros, small
// decimal numbers, ASCII text), so that padding can count it before writing it.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::num::fmt {

struct Part {
  enum Kind : u8 { Zeros, Number, Text };
  Kind kind;
  usize zeros;                  // Zeros: how many
  u16 number;                   // Number: the value
  slice::Slice<const u8> text;  // Text: ASCII bytes

  static Part make_zeros(usize n) noexcept { return Part{Zeros, n, 0, {}}; }
  static Part make_number(u16 v) noexcept { return Part{Number, 0, v, {}}; }
  static Part make_text(slice::Slice<const u8> t) noexcept { return Part{Text, 0, 0, t}; }
  static Part make_text(str::Str t) noexcept { return Part{Text, 0, 0, t.as_bytes()}; }

  // The byte length of this part when written.
  KEEL_EXPORT usize len() const noexcept;
  // Writes this part into `out`; nothing when `out` is too short.
  KEEL_EXPORT option::Option<usize> write(slice::Slice<u8> out) const noexcept;
};

struct Formatted {
  str::Str sign;
  slice::Slice<const Part> parts;

  KEEL_EXPORT usize len() const noexcept;
  KEEL_EXPORT option::Option<usize> write(slice::Slice<u8> out) const noexcept;
};

}  // namespace keel::core::num::fmt
