/*
 * Moves byte strings between borrowed, owned, boxed and text forms. The copying paths start from a
 * borrowed slice and build a fresh vector, while the consuming ones check first and then pass the
 * same buffer on. Formatting takes a plain path for valid UTF-8 and goes chunk by chunk otherwise.
 */
#include "keel/std/sys/unix/os_str.hpp"

#include "keel/core/str/converts.hpp"
#include "keel/core/str/lossy.hpp"

namespace keel::std::sys::unix::os_str {

using ::keel::alloc::boxed::Box;
using ::keel::alloc::string::String;
using ::keel::alloc::vec::Vec;
using ::keel::core::str::Str;

::keel::core::option::Option<Str> Slice::to_str() const noexcept {
  auto r = ::keel::core::str::from_utf8(inner);
  if (r.is_ok()) return *r;
  return ::keel::core::option::None;
}

::keel::alloc::borrow::Cow Slice::to_string_lossy() const { return String::from_utf8_lossy(inner); }

Buf Slice::to_owned() const {
  Vec<u8> v = Vec<u8>::with_capacity(inner.len());
  v.extend_from_slice(inner);
  return Buf(::std::move(v));
}

// Overwrites the shared prefix and appends the rest. With "ab" in the target and "wxyz" here,
// common is 2: "wx" is copied over, then "yz" appended. With a longer target, truncate drops the
// surplus first.
void Slice::clone_into(Buf& target) const {
  Vec<u8>& v = target.inner;
  usize common = v.len() < inner.len() ? v.len() : inner.len();
  v.truncate(common);
  if (common) __builtin_memmove(v.data(), inner.data(), common);
  v.extend_from_slice(Bytes(inner.data() + common, inner.len() - common));
}

Box<u8[]> Slice::into_box() const { return to_owned().into_box(); }

namespace {
Buf map_ascii(Bytes b, bool upper) {
  Vec<u8> v = Vec<u8>::with_capacity(b.len());
  for (u8 c : b) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<u8>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<u8>(c + 32);
    // The unchecked push is within bounds because each input byte yields exactly one output byte
    // and the full length was reserved. Bytes of 0x80 and above pass through, so multi-byte UTF-8
    // sequences survive.
    v.push_unchecked(c);
  }
  return Buf(::std::move(v));
}
}  // namespace

Buf Slice::to_ascii_lowercase() const { return map_ascii(inner, false); }
Buf Slice::to_ascii_uppercase() const { return map_ascii(inner, true); }

::keel::core::result::Result<String, Buf> Buf::into_string() && {
  // Validates through a borrowed view, so on failure the buffer has not been moved and can go back
  // whole.
  if (::keel::core::str::from_utf8(inner.as_slice()).is_ok())
    return ::keel::core::result::Ok(String::from_utf8_unchecked(::std::move(inner)));
  return ::keel::core::result::Err(::std::move(*this));
}

Box<u8[]> Buf::into_box() && {
  if (inner.capacity() == 0) return Box<u8[]>();
  // A box records only pointer and length, so capacity must equal length before the parts are
  // taken; from_box relies on the same equality when it passes the length twice.
  inner.shrink_to_fit();
  if (inner.len() == 0) return Box<u8[]>();
  auto parts = inner.into_raw_parts();
  return Box<u8[]>::from_raw_parts(parts.ptr, parts.len);
}

Buf Buf::from_box(Box<u8[]> b) noexcept {
  auto parts = b.into_raw();
  if (parts.len == 0) return Buf();
  return Buf(Vec<u8>::from_raw_parts(parts.ptr, parts.len, parts.len));
}

::keel::core::fmt::Result display_bytes(Bytes b, ::keel::core::fmt::Formatter& f) {
  if (b.is_empty()) return f.pad(Str(""));
  auto valid = ::keel::core::str::from_utf8(b);
  if (valid.is_ok()) return f.pad(*valid);
  ::keel::core::str::lossy::Utf8Chunks chunks(b);
  for (const auto& c : chunks) {
    if (f.write_str(c.valid()).is_err()) return ::keel::core::result::Err(::keel::core::fmt::Error{});
    // A chunk without invalid bytes gets no replacement: "a", 0xFF, "b" prints as "a", U+FFFD,
    // "b".
    if (!c.invalid().is_empty() && f.write_char(U'\uFFFD').is_err())
      return ::keel::core::result::Err(::keel::core::fmt::Error{});
  }
  return ::keel::core::result::Ok();
}

::keel::core::fmt::Result debug_bytes(Bytes b, ::keel::core::fmt::Formatter& f) {
  return ::keel::core::fmt::Debug<::keel::core::str::lossy::Debug>::fmt(::keel::core::str::lossy::Debug{b}, f);
}

}  // namespace keel::std::sys::unix::os_str
