// UTF-8 validation: bytes to text.
#pragma once

#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/error.hpp"
#include "keel/core/str/str.hpp"
#include "keel/core/str/str_mut.hpp"
#include "keel/core/str/validations.hpp"

namespace keel::core::str::converts {

using error::Utf8Error;

// The bytes as text, or a `Utf8Error` with the length of the longest valid prefix and the
// length of the bad sequence (nothing when the input ends inside a sequence that could still be
// completed). Accepts exactly the shortest encodings of U+0000..U+10FFFF without the surrogates.
// Never panics, never allocates; ASCII runs are skipped 16 bytes at a time once aligned.
KEEL_EXPORT result::Result<Str, Utf8Error> from_utf8(slice::Slice<const u8> bytes) noexcept;

// `from_utf8` of a writable byte slice: the same bytes as writable text, or the error.
inline result::Result<StrMut, Utf8Error> from_utf8_mut(slice::Slice<u8> bytes) noexcept {
  auto r = from_utf8(slice::Slice<const u8>(bytes));
  if (r.is_err()) return result::Err(r.unwrap_err_unchecked());
  return result::Ok(StrMut::from_utf8_unchecked_mut(bytes.data(), bytes.len()));
}

// The bytes as text without checking; the caller vouches for UTF-8.
inline Str from_utf8_unchecked(slice::Slice<const u8> bytes) noexcept {
  return Str::from_utf8_unchecked(bytes.data(), bytes.len());
}

}  // namespace keel::core::str::converts

namespace keel::core::str {
using converts::from_utf8;
using converts::from_utf8_mut;
using error::Utf8Error;
}  // namespace keel::core::str

#include "keel/core/str/iter.hpp"
