/*
 * Keeps text borrowed until a change forces a copy. Cow holds a Str or a String in one union and
 * tag_ says which is live, so a switch to Owned builds the String before setting the tag. Lossy
 * decoding returns the borrowed form for valid input.
 */
#include "keel/alloc/borrow.hpp"

#include "keel/core/str/lossy.hpp"

namespace keel::alloc::string {

borrow::Cow String::from_utf8_lossy(core::slice::Slice<const u8> bytes) {
  // Valid text is borrowed; otherwise each invalid run becomes one U+FFFD.
  constexpr Str REPLACEMENT("\xEF\xBF\xBD", 3);
  core::str::lossy::Utf8Chunks chunks(bytes);
  auto first = chunks.next();
  if (first.is_none()) return borrow::Cow(Str(""));
  // An empty invalid part in the first chunk means the input was valid to its end.
  if (first->invalid().is_empty()) return borrow::Cow(first->valid());
  // Only a starting size: "a" and one bad byte are 2 bytes in but 4 out.
  String out = String::with_capacity(bytes.len());
  out.push_str(first->valid());
  out.push_str(REPLACEMENT);
  while (auto chunk = chunks.next()) {
    out.push_str(chunk->valid());
    if (!chunk->invalid().is_empty()) out.push_str(REPLACEMENT);
  }
  return borrow::Cow(::std::move(out));
}

}  // namespace keel::alloc::string

namespace keel::alloc::borrow {

String& Cow::to_mut() {
  if (tag_ == Borrowed) {
    // Copied out first, since the String is built over the same storage.
    Str s = borrowed_;
    ::new (static_cast<void*>(&owned_)) String(s);
    tag_ = Owned;
  }
  return owned_;
}

String Cow::into_owned() && {
  if (tag_ == Owned) return ::std::move(owned_);
  return String(borrowed_);
}

Cow& Cow::operator+=(Str rhs) {
  // Also true of an owned empty String, whose reserved capacity is lost here.
  if (as_str().is_empty()) {
    *this = Cow(rhs);
    return *this;
  }
  if (rhs.is_empty()) return *this;
  if (tag_ == Borrowed) {
    Str l = borrowed_;
    String s = String::with_capacity(l.len() + rhs.len());
    s.push_str(l);
    ::new (static_cast<void*>(&owned_)) String(::std::move(s));
    tag_ = Owned;
  }
  owned_.push_str(rhs);
  return *this;
}

Cow& Cow::operator+=(const Cow& rhs) {
  if (as_str().is_empty()) {
    *this = rhs;
    return *this;
  }
  return *this += rhs.as_str();
}

}  // namespace keel::alloc::borrow

namespace keel::alloc::boxed {
ErrorBox error_from(borrow::Cow text) { return error_from(::std::move(text).into_owned()); }
}  // namespace keel::alloc::boxed
