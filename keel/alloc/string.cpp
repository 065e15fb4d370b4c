/*
 * Edits owned UTF-8 in place: most methods shift raw bytes, then store the new length. Input is
 * checked on the way in, by validating bytes, pairing surrogates or testing scalar values, and
 * offsets must fall on character boundaries before bytes move, so decoding can run without checks
 * of its own. insert_bytes leaves the boundary test to its callers. Formatted text arrives through
 * a sink that appends to the string.
 */
#include "keel/alloc/string.hpp"

#include "keel/core/char/methods.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/core/str/validations.hpp"

namespace keel::alloc::string {

using core::result::Err;
using core::result::Ok;

char32_t decode_at(const u8* p, usize* width) noexcept { return core::str::validations::decode_unchecked(p, width); }

usize encode_utf8(char32_t c, u8* out) noexcept { return core::char_::encode_utf8_raw(static_cast<u32>(c), out); }

core::result::Result<String, FromUtf8Error> String::from_utf8(vec::Vec<u8> bytes) {
  auto r = core::str::from_utf8(bytes.as_slice());
  if (r.is_err()) return Err(FromUtf8Error{::std::move(bytes), r.unwrap_err()});
  return Ok(from_utf8_unchecked(::std::move(bytes)));
}

core::result::Result<String, FromUtf16Error> String::from_utf16(core::slice::Slice<const u16> units) {
  // One byte per unit is exact for ASCII; other text may grow the buffer, needing up to three
  // bytes per unit.
  String s = with_capacity(units.len());
  const u16* u = units.data();
  usize n = units.len();
  for (usize i = 0; i < n; ++i) {
    u32 c = u[i];
    if (c < 0xD800 || c > 0xDFFF) {
      s.push(static_cast<char32_t>(c));
      continue;
    }
    // A high surrogate needs a low one right after it, and the i + 1 < n test must come before
    // that read. A low surrogate first, or a high one last, falls through to the error.
    if (c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // In hex, D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600; the extra step of i then skips
      // the low unit.
      s.push(static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u)));
      ++i;
      continue;
    }
    return Err(FromUtf16Error{});
  }
  return Ok(::std::move(s));
}

String String::from_box(boxed::BoxStr b) noexcept {
  auto parts = ::std::move(b).into_boxed_bytes().into_raw();
  return from_raw_parts(parts.ptr, parts.len, parts.len);
}

boxed::BoxStr String::into_boxed_str() && {
  // The box is rebuilt from pointer and length alone, so the capacity must equal the length before
  // the block is handed over.
  vec_.shrink_to_fit();
  auto parts = vec_.into_raw_parts();
  return boxed::BoxStr::from_utf8_unchecked(boxed::Box<u8[]>::from_raw_parts(parts.ptr, parts.len));
}

namespace {
void check_scalar(char32_t c, const Location& loc) {
  u32 v = static_cast<u32>(c);
  if (KEEL_UNLIKELY(v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)))
    core::panicking::panic_at(loc, "invalid char: U+{:X} is not a Unicode scalar value", v);
}
}  // namespace

String::String(const char* s, const Location& loc) {
  Str raw(s);
  auto r = core::str::from_utf8(raw.as_bytes());
  if (KEEL_UNLIKELY(r.is_err())) core::panicking::panic_at(loc, "invalid utf-8 in a C++ string: {}", r.unwrap_err_unchecked());
  push_str(raw);
}

void String::push_multibyte(char32_t c, const Location& loc) {
  check_scalar(c, loc);
  u8 buf[4];
  usize n = encode_utf8(c, buf);
  // Reserving comes before data() is read, since growth may move the block.
  vec_.reserve(n);
  __builtin_memcpy(vec_.data() + vec_.len(), buf, n);
  vec_.set_len(vec_.len() + n);
}

Option<char32_t> String::pop() {
  usize n = len();
  if (n == 0) return core::option::None;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte. For 61 C3 A9 it goes from 2 to
  // 1; valid text starts with a lead byte, so the walk stops at index 0 at the latest.
  usize start = n - 1;
  while ((vec_.data()[start] & 0xC0) == 0x80) --start;
  usize w;
  char32_t c = decode_at(vec_.data() + start, &w);
  vec_.set_len(start);
  return c;
}

void String::insert_bytes(usize idx, core::slice::Slice<const u8> bytes) {
  if (bytes.len() && vec_.holds(bytes.data())) {
    // The bytes are part of this string: take a copy before the tail moves under them.
    vec::Vec<u8> copy(bytes);
    // The copy has its own block, so this second call does not recurse again.
    insert_bytes(idx, copy.as_slice());
    return;
  }
  usize n = len(), amt = bytes.len();
  vec_.reserve(amt);
  u8* p = vec_.data();
  // The tail may overlap its new place, hence memmove. Inserting 6 bytes at 3 in a 4-byte text
  // moves one byte from 3 to 9.
  __builtin_memmove(p + idx + amt, p + idx, n - idx);
  if (amt) __builtin_memcpy(p + idx, bytes.data(), amt);
  vec_.set_len(n + amt);
}

void String::insert(usize idx, char32_t c, const Location& loc) {
  if (!as_str().is_char_boundary(idx)) core::panicking::panic(Str("assertion failed: self.is_char_boundary(idx)"), loc);
  check_scalar(c, loc);
  u8 buf[4];
  usize n = encode_utf8(c, buf);
  insert_bytes(idx, core::slice::Slice<const u8>(buf, n));
}

void String::insert_str(usize idx, Str s, const Location& loc) {
  if (!as_str().is_char_boundary(idx)) core::panicking::panic(Str("assertion failed: self.is_char_boundary(idx)"), loc);
  insert_bytes(idx, s.as_bytes());
}

char32_t String::remove(usize idx, const Location& loc) {
  // The end is a valid boundary but has no character to decode, so it is ruled out first.
  if (idx >= len()) core::panicking::panic(Str("cannot remove a char from the end of a string"), loc);
  if (!as_str().is_char_boundary(idx)) core::str::slice_error_fail(as_str(), idx, len(), loc);
  usize w;
  char32_t c = decode_at(vec_.data() + idx, &w);
  u8* p = vec_.data();
  __builtin_memmove(p + idx, p + idx + w, len() - idx - w);
  vec_.set_len(len() - w);
  return c;
}

void String::truncate(usize new_len, const Location& loc) {
  if (new_len > len()) return;
  if (!as_str().is_char_boundary(new_len))
    core::panicking::panic(Str("assertion failed: self.is_char_boundary(new_len)"), loc);
  vec_.set_len(new_len);
}

String::Drain String::drain(usize start, usize end, const Location& loc) {
  Str s = as_str();
  if (!s.can_slice(start, end)) core::str::slice_error_fail(s, start, end, loc);
  return Drain(this, start, end);
}

String::Drain::~Drain() {
  // A moved-from drain has a null string_ and removes nothing.
  if (!string_) return;
  usize n = string_->len();
  // The string may have been shortened since drain() was called; a range past its end is left
  // alone.
  if (start_ <= end_ && end_ <= n) {
    u8* p = string_->vec_.data();
    if (start_ != end_ && end_ != n) __builtin_memmove(p + start_, p + end_, n - end_);
    // For 1..3 of 6 bytes the 3-byte tail lands at 1 and the length becomes 1 + 3 = 4.
    string_->vec_.set_len(start_ + (n - end_));
  }
}

Option<char32_t> String::Drain::next() noexcept {
  if (pos_ >= end_) return core::option::None;
  usize w;
  char32_t c = decode_at(string_->as_ptr() + pos_, &w);
  pos_ += w;
  return c;
}

core::fmt::Result StringSink::write_str(Str s) {
  s_.push_str(s);
  return Ok();
}
core::fmt::Result StringSink::write_char(char32_t c) {
  s_.push(c);
  return Ok();
}

namespace {
// The capacity `format_arguments` reserves up front.
usize estimated_capacity(const core::fmt::Arguments& a) noexcept { return a.estimated_capacity(); }
}  // namespace

String format_arguments(const core::fmt::Arguments& args) {
  String s = String::with_capacity(estimated_capacity(args));
  StringSink sink(s);
  if (core::fmt::write(sink, args).is_err()) {
    // The String sink never fails: a formatting function reported an error of its own.
    core::fmt::Error e;
    // Turns the error into a panic, so callers get a String rather than a Result.
    core::result::unwrap_failed(Str("a formatting trait implementation returned an error"), &e,
                                &core::fmt::debug_thunk<core::fmt::Error>, KEEL_LOC_HERE("library/alloc/src/fmt"));
  }
  return s;
}

}  // namespace keel::alloc::string

namespace keel::alloc::boxed {

ErrorBox error_from(string::String text) { return ErrorBox::make<StringError>(StringError{::std::move(text)}); }
ErrorBox error_from(core::str::Str text) { return error_from(string::String(text)); }

}  // namespace keel::alloc::boxed
