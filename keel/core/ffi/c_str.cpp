/*
 * Builds borrowed C strings over existing bytes without copying them, and prints such bytes in
 * escaped form. The two fallible constructors share one search for the first NUL and differ in
 * what they accept after it. The asserted constructor does its own scan and panics instead of
 * returning an error. All three finish in the unchecked constructor, so the rule that the last
 * byte is the sole NUL has to hold before that call.
 */
#include "keel/core/ffi/c_str.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/slice/memchr.hpp"

namespace keel::core::ffi::c_str {

namespace {
// The first NUL: a byte loop below 16 bytes, the word-at-a-time search from 16 on.
option::Option<usize> find_nul(Slice<const u8> b) noexcept {
  if (b.len() < 16) {
    for (usize i = 0; i < b.len(); ++i)
      if (b.data()[i] == 0) return i;
    return option::None;
  }
  return slice::memchr::memchr(0, b);
}
}  // namespace

result::Result<CStr, FromBytesWithNulError> CStr::from_bytes_with_nul(Slice<const u8> bytes) noexcept {
  auto nul = find_nul(bytes);
  if (nul.is_none()) return result::Err(FromBytesWithNulError::not_nul_terminated());
  // The first NUL must also be the last byte. "a\0" gives index 1 and length 2, which passes;
  // "a\0\0" gives 1 + 1 against 3 and is reported as an interior NUL at 1.
  if (*nul + 1 == bytes.len()) return result::Ok(from_bytes_with_nul_unchecked(bytes));
  return result::Err(FromBytesWithNulError::interior_nul(*nul));
}

result::Result<CStr, FromBytesUntilNulError> CStr::from_bytes_until_nul(Slice<const u8> bytes) noexcept {
  auto nul = find_nul(bytes);
  if (nul.is_none()) return result::Err(FromBytesUntilNulError{});
  return result::Ok(from_bytes_with_nul_unchecked(Slice<const u8>(bytes.data(), *nul + 1)));
}

CStr CStr::from_bytes_with_nul_checked(Slice<const u8> bytes, const Location& loc) {
  usize n = bytes.len();
  if (n == 0 || bytes.data()[n - 1] != 0) panicking::panic(Str("input was not nul-terminated"), loc);
  // The test decrements i, so the body sees n - 2 down to 0 and does not run when n is 1.
  for (usize i = n - 1; i-- > 0;)
    if (bytes.data()[i] == 0) panicking::panic(Str("input contained interior nul"), loc);
  return from_bytes_with_nul_unchecked(bytes);
}

CStr CStr::from_offset(usize k, const Location& loc) const {
  // k may be len_ - 1, which leaves just the NUL. Refusing len_ itself keeps the new length at 1
  // or more, and to_bytes subtracts 1 from it.
  if (k >= len_) panicking::panic_at(loc, "index out of bounds: the len is {} but the index is {}", len_, k);
  return CStr(ptr_ + k, len_ - k);
}

fmt::Result debug_bytes(Slice<const u8> bytes, fmt::Formatter& f) {
  static constexpr char HEX[] = "0123456789abcdef";
  if (f.write_char(U'"').is_err()) return result::Err(fmt::Error{});
  for (u8 b : bytes) {
    char buf[4];
    usize n;
    switch (b) {
      case '\t': buf[0] = '\\'; buf[1] = 't'; n = 2; break;
      case '\r': buf[0] = '\\'; buf[1] = 'r'; n = 2; break;
      case '\n': buf[0] = '\\'; buf[1] = 'n'; n = 2; break;
      case '\\': buf[0] = '\\'; buf[1] = '\\'; n = 2; break;
      case '\'': buf[0] = '\\'; buf[1] = '\''; n = 2; break;
      case '"': buf[0] = '\\'; buf[1] = '"'; n = 2; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          buf[0] = static_cast<char>(b);
          n = 1;
        } else {
          buf[0] = '\\';
          buf[1] = 'x';
          // High nibble first: 0x1f becomes \x1f.
          buf[2] = HEX[b >> 4];
          buf[3] = HEX[b & 0xF];
          n = 4;
        }
    }
    if (f.write_str(Str(buf, n)).is_err()) return result::Err(fmt::Error{});
  }
  return f.write_char(U'"');
}

}  // namespace keel::core::ffi::c_str

namespace keel::core::fmt {
Result Display<ffi::c_str::FromBytesWithNulError>::fmt(const ffi::c_str::FromBytesWithNulError& e, Formatter& f) {
  if (f.write_str(e.description()).is_err()) return Err(Error{});
  if (e.kind.tag == ffi::c_str::FromBytesWithNulErrorKind::InteriorNul) return write_to(f, " at byte pos {}", e.kind.pos);
  return Ok();
}
}  // namespace keel::core::fmt
