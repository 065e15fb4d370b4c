// The platform OS strings: arbitrary bytes (not necessarily UTF-8; an interior NUL is allowed
// until the string is handed to the C library). `Buf` owns a growable byte buffer, `Slice`
// borrows bytes. Nothing fails except the UTF-8 checks `into_string` and `to_str`, which hand
// the data back; allocation follows the Vec growth policy.
#pragma once

#include "keel/alloc/borrow.hpp"
#include "keel/alloc/boxed.hpp"
#include "keel/alloc/string.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/fmt/mod.hpp"

namespace keel::std::sys::unix::os_str {

using Bytes = ::keel::core::slice::Slice<const u8>;

class Buf;

class KEEL_EXPORT Slice {
 public:
  Slice() noexcept = default;
  explicit Slice(Bytes b) noexcept : inner(b) {}
  static Slice from_str(::keel::core::str::Str s) noexcept { return Slice(s.as_bytes()); }

  // The bytes as text if they are UTF-8.
  ::keel::core::option::Option<::keel::core::str::Str> to_str() const noexcept;
  // The borrowed text if valid, otherwise a copy with each invalid sequence replaced by U+FFFD.
  ::keel::alloc::borrow::Cow to_string_lossy() const;
  // A copy of exactly the bytes (capacity = length).
  Buf to_owned() const;
  // Overwrites `target`, reusing its buffer.
  void clone_into(Buf& target) const;
  // A zero-length box that allocates nothing.
  static ::keel::alloc::boxed::Box<u8[]> empty_box() noexcept { return ::keel::alloc::boxed::Box<u8[]>(); }
  ::keel::alloc::boxed::Box<u8[]> into_box() const;
  Buf to_ascii_lowercase() const;
  Buf to_ascii_uppercase() const;

  Bytes inner;
};

class KEEL_EXPORT Buf {
 public:
  Buf() noexcept = default;
  explicit Buf(::keel::alloc::vec::Vec<u8> v) noexcept : inner(::std::move(v)) {}
  static Buf with_capacity(usize cap) { return Buf(::keel::alloc::vec::Vec<u8>::with_capacity(cap)); }
  // Takes the string's buffer over without copying.
  static Buf from_string(::keel::alloc::string::String s) noexcept { return Buf(::std::move(s).into_bytes()); }
  // The same buffer as a String if it is UTF-8; otherwise the Buf back, unchanged.
  ::keel::core::result::Result<::keel::alloc::string::String, Buf> into_string() &&;
  void push_slice(Slice s) { inner.extend_from_slice(s.inner); }
  Slice as_slice() const noexcept { return Slice(inner.as_slice()); }
  // Shrinks to the length and hands the bytes out as a box.
  ::keel::alloc::boxed::Box<u8[]> into_box() &&;
  // Takes a box back: capacity = length, no copy.
  static Buf from_box(::keel::alloc::boxed::Box<u8[]> b) noexcept;

  ::keel::alloc::vec::Vec<u8> inner;
};

// The text form: "" for empty, the text through `pad` when it is all UTF-8, else each chunk's
// valid text followed by one U+FFFD for its invalid bytes (no width or precision).
KEEL_EXPORT ::keel::core::fmt::Result display_bytes(Bytes b, ::keel::core::fmt::Formatter& f);
// The debug form: quoted, characters escaped as in string Debug output, invalid bytes as \xHH.
KEEL_EXPORT ::keel::core::fmt::Result debug_bytes(Bytes b, ::keel::core::fmt::Formatter& f);

}  // namespace keel::std::sys::unix::os_str
