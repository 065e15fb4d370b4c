// Lossy decoding: bytes split into chunks of valid text, each followed by the invalid run that
// ended it. Each invalid run is one maximal ill-formed subpart (the lead byte plus the bytes that
// were accepted before the failing one; a sequence cut off by the end is one run), so replacing
// each run by U+FFFD gives the standard replacement. Borrowing only: nothing here allocates.
//
//   for (Utf8Chunk c : Utf8Chunks(bytes)) { out += c.valid(); if (!c.invalid().is_empty()) ... }
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::str::lossy {

// One piece of the input: valid text, then the invalid bytes after it (possibly none: only in
// the last chunk).
struct Utf8Chunk {
  Str valid_;
  slice::Slice<const u8> invalid_;
  Str valid() const noexcept { return valid_; }
  slice::Slice<const u8> invalid() const noexcept { return invalid_; }
};

// The debug form of bytes: a quoted string with the valid text escaped (both quotes included)
// and each invalid byte as `\xHH` in upper-case hexadecimal.
struct Debug {
  slice::Slice<const u8> source;
};

// The text form of bytes: the valid text with U+FFFD in place of each invalid run, written
// without allocating. Width and precision apply when the bytes are all valid text.
struct Display {
  slice::Slice<const u8> source;
};

class KEEL_EXPORT Utf8Chunks {
 public:
  explicit Utf8Chunks(slice::Slice<const u8> bytes) noexcept : source_(bytes) {}

  // The next chunk; nothing once the bytes are used up (so no chunk at all for empty input).
  option::Option<Utf8Chunk> next() noexcept;
  // The bytes not yet returned.
  slice::Slice<const u8> source() const noexcept { return source_; }
  Debug debug() const noexcept { return Debug{source_}; }
  Display display() const noexcept { return Display{source_}; }

  struct Sentinel {};
  class Iter {
   public:
    explicit Iter(Utf8Chunks* c) noexcept : c_(c), cur_(c->next()) {}
    const Utf8Chunk& operator*() const noexcept { return *cur_; }
    Iter& operator++() noexcept {
      cur_ = c_->next();
      return *this;
    }
    bool operator!=(Sentinel) const noexcept { return cur_.is_some(); }

   private:
    Utf8Chunks* c_;
    option::Option<Utf8Chunk> cur_;
  };
  Iter begin() noexcept { return Iter(this); }
  Sentinel end() noexcept { return {}; }

 private:
  slice::Slice<const u8> source_;
};

}  // namespace keel::core::str::lossy

namespace keel::core::fmt {
template <> struct Debug<str::lossy::Debug> {
  KEEL_EXPORT static Result fmt(const str::lossy::Debug& d, Formatter& f);
};
template <> struct Display<str::lossy::Display> {
  KEEL_EXPORT static Result fmt(const str::lossy::Display& d, Formatter& f);
};
}  // namespace keel::core::fmt
