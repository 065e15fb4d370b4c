// ASCII byte escapes and the ASCII helpers of byte slices.
//
//   core::ascii::escape_default(0x7F)            // the bytes \ x 7 f
//   keel::format("{}", core::slice::escape_ascii(bytes))
//   core::slice::trim_ascii(bytes)               // without ASCII whitespace at both ends
//
// `escape_default` escapes tab, line feed, carriage return, both quotes and backslash with a
// backslash, keeps the other printable ASCII bytes (0x20 to 0x7E), and writes any other byte as
// `\x` and two lower-case hexadecimal digits. Nothing here allocates or panics.
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::core::ascii {

// The escape of one byte: up to 4 bytes, iterated from either end.
class KEEL_EXPORT EscapeDefault {
 public:
  EscapeDefault(const u8 (&data)[4], u8 len) noexcept : data_{data[0], data[1], data[2], data[3]}, start_(0), end_(len) {}
  option::Option<u8> next() noexcept {
    if (start_ == end_) return option::None;
    return data_[start_++];
  }
  option::Option<u8> next_back() noexcept {
    if (start_ == end_) return option::None;
    return data_[--end_];
  }
  usize len() const noexcept { return static_cast<usize>(end_ - start_); }
  // The bytes still to come, as text (always ASCII).
  str::Str as_str() const noexcept { return str::Str(reinterpret_cast<const char*>(data_) + start_, len()); }
  const u8* begin() const noexcept { return data_ + start_; }
  const u8* end() const noexcept { return data_ + end_; }

 private:
  u8 data_[4];
  u8 start_, end_;
};

KEEL_EXPORT EscapeDefault escape_default(u8 c) noexcept;

}  // namespace keel::core::ascii

namespace keel::core::slice {

// The escapes of every byte of a slice in turn; `Display` writes them all.
class KEEL_EXPORT EscapeAscii {
 public:
  explicit EscapeAscii(Slice<const u8> bytes) noexcept : bytes_(bytes) {}
  Slice<const u8> bytes() const noexcept { return bytes_; }

 private:
  Slice<const u8> bytes_;
};

inline EscapeAscii escape_ascii(Slice<const u8> bytes) noexcept { return EscapeAscii(bytes); }

// ASCII whitespace: 0x09, 0x0A, 0x0C, 0x0D, 0x20.
constexpr bool is_ascii_whitespace(u8 b) noexcept { return b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D; }

// The slice without its leading / trailing / leading and trailing ASCII whitespace.
inline Slice<const u8> trim_ascii_start(Slice<const u8> s) noexcept {
  usize i = 0;
  while (i < s.len() && is_ascii_whitespace(s.data()[i])) ++i;
  return Slice<const u8>(s.data() + i, s.len() - i);
}
inline Slice<const u8> trim_ascii_end(Slice<const u8> s) noexcept {
  usize n = s.len();
  while (n > 0 && is_ascii_whitespace(s.data()[n - 1])) --n;
  return Slice<const u8>(s.data(), n);
}
inline Slice<const u8> trim_ascii(Slice<const u8> s) noexcept { return trim_ascii_end(trim_ascii_start(s)); }

}  // namespace keel::core::slice

namespace keel::core::fmt {
template <> struct Display<ascii::EscapeDefault> {
  static Result fmt(const ascii::EscapeDefault& e, Formatter& f) { return f.write_str(e.as_str()); }
};
template <> struct Display<slice::EscapeAscii> {
  KEEL_EXPORT static Result fmt(const slice::EscapeAscii& e, Formatter& f);
};
}  // namespace keel::core::fmt
