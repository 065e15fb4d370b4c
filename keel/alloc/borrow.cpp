#include "keel/alloc/borrow.hpp"

namespace keel::alloc::string {

borrow::Cow String::from_utf8_lossy(core::slice::Slice<const u8> bytes) {
  // Each failed validation ends one chunk: the valid prefix, then an invalid run of
  // `error_len` bytes (or the rest, for a sequence cut off by the end).
  auto first = core::str::from_utf8(bytes);
  if (first.is_ok()) return borrow::Cow(*first);
  String out = String::with_capacity(bytes.len());
  core::slice::Slice<const u8> rest = bytes;
  for (;;) {
    auto r = core::str::from_utf8(rest);
    if (r.is_ok()) {
      out.push_str(*r);
      break;
    }
    core::str::Utf8Error e = r.unwrap_err();
    out.push_str(Str::from_utf8_unchecked(rest.data(), e.valid_up_to()));
    out.push_str(Str("\xEF\xBF\xBD"));
    usize skip = e.valid_up_to() + (e.error_len().is_some() ? *e.error_len() : rest.len() - e.valid_up_to());
    rest = rest.slice_from(skip);
    if (rest.is_empty()) break;
  }
  return borrow::Cow(::std::move(out));
}

}  // namespace keel::alloc::string

namespace keel::alloc::borrow {

String& Cow::to_mut() {
  if (tag_ == Borrowed) {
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
