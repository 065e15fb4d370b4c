/*
 * Bounds-checked encoders over the raw ones, digit conversions for radixes up to 36, and the
 * printed forms of the unpaired surrogate error. A short buffer or too high a radix panics at the
 * location passed in, while a character or number that is merely no digit gives nothing.
 */
#include "keel/core/char/methods.hpp"

#include "keel/core/fmt/format_string.hpp"

namespace keel::core::char_ {

str::Str encode_utf8(char32_t c, slice::Slice<u8> dst, const panic::location::Location& loc) {
  usize n = len_utf8(c);
  // The raw encoder does not check for room, so this comes first: U+20AC needs 3 bytes, and a
  // 2-byte `dst` panics before anything is written.
  if (dst.len() < n)
    panicking::panic_at(loc, "encode_utf8: U+{:X} takes {} bytes, but the buffer holds {}", static_cast<u32>(c), n,
                        dst.len());
  encode_utf8_raw(static_cast<u32>(c), dst.data());
  return str::Str::from_utf8_unchecked(dst.data(), n);
}

slice::Slice<u16> encode_utf16(char32_t c, slice::Slice<u16> dst, const panic::location::Location& loc) {
  usize n = len_utf16(c);
  if (dst.len() < n)
    panicking::panic_at(loc, "encode_utf16: U+{:X} takes {} units, but the buffer holds {}", static_cast<u32>(c), n,
                        dst.len());
  encode_utf16_raw(static_cast<u32>(c), dst.data());
  return slice::Slice<u16>(dst.data(), n);
}

option::Option<u32> to_digit(char32_t c, u32 radix, const panic::location::Location& loc) {
  if (radix > 36) panicking::panic(str::Str("to_digit: radix is too high (maximum 36)"), loc);
  u32 v = static_cast<u32>(c);
  u32 d;
  // Or-ing in 0x20 folds upper case onto lower: 'F' is 0x46, becomes 0x66 and gives 15.
  if (v >= '0' && v <= '9') d = v - '0';
  else if ((v | 0x20) >= 'a' && (v | 0x20) <= 'z') d = (v | 0x20) - 'a' + 10;
  else return option::None;
  // 'a' gets here as 10, which is no digit in radix 10.
  if (d >= radix) return option::None;
  return d;
}

option::Option<char32_t> from_digit(u32 num, u32 radix, const panic::location::Location& loc) {
  if (radix > 36) panicking::panic(str::Str("from_digit: radix is too high (maximum 36)"), loc);
  if (num >= radix) return option::None;
  return static_cast<char32_t>(num < 10 ? U'0' + num : U'a' + (num - 10));
}

}  // namespace keel::core::char_

namespace keel::core::fmt {
Result Display<char_::decode::DecodeUtf16Error>::fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f) {
  return write_to(f, "unpaired surrogate found: {:x}", e.code);
}
Result Debug<char_::decode::DecodeUtf16Error>::fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f) {
  if (f.alternate()) return write_to(f, "DecodeUtf16Error {{\n    code: {},\n}}", e.code);
  return write_to(f, "DecodeUtf16Error {{ code: {} }}", e.code);
}
}  // namespace keel::core::fmt
