// `Cow`: borrowed or owned text. Reading never copies; the first change copies a borrowed text
// into an owned `String`.
//
//   Cow c = Str("a");              // Borrowed
//   c += Str("b");                 // now Owned "ab", capacity exactly 2
#pragma once

#include "keel/alloc/string.hpp"

namespace keel::alloc::borrow {

using core::str::Str;
using string::String;

class KEEL_EXPORT Cow {
 public:
  enum Tag : u8 { Borrowed, Owned };

  Cow() noexcept : tag_(Borrowed), borrowed_() {}
  Cow(Str s) noexcept : tag_(Borrowed), borrowed_(s) {}
  Cow(const char* s) noexcept : Cow(Str(s)) {}
  Cow(String s) noexcept : tag_(Owned) { ::new (static_cast<void*>(&owned_)) String(::std::move(s)); }
  Cow(const Cow& o) : tag_(o.tag_) {
    if (tag_ == Owned) ::new (static_cast<void*>(&owned_)) String(o.owned_);
    else borrowed_ = o.borrowed_;
  }
  Cow(Cow&& o) noexcept : tag_(o.tag_) {
    if (tag_ == Owned) ::new (static_cast<void*>(&owned_)) String(::std::move(o.owned_));
    else borrowed_ = o.borrowed_;
  }
  Cow& operator=(Cow o) noexcept {
    reset();
    tag_ = o.tag_;
    if (tag_ == Owned) ::new (static_cast<void*>(&owned_)) String(::std::move(o.owned_));
    else borrowed_ = o.borrowed_;
    return *this;
  }
  ~Cow() { reset(); }

  bool is_borrowed() const noexcept { return tag_ == Borrowed; }
  bool is_owned() const noexcept { return tag_ == Owned; }
  Str as_str() const noexcept { return tag_ == Owned ? owned_.as_str() : borrowed_; }
  operator Str() const noexcept { return as_str(); }
  usize len() const noexcept { return as_str().len(); }
  // The owned string (copying a borrowed text into one first).
  String& to_mut();
  String into_owned() &&;
  String into_owned_copy() const { return String(as_str()); }
  // The owned string's capacity, for checks; 0 when borrowed.
  usize owned_capacity() const noexcept { return tag_ == Owned ? owned_.capacity() : 0; }

  // Appends: an empty left side becomes the right side (borrowed stays borrowed); an empty right
  // side changes nothing; otherwise a borrowed left side becomes owned with capacity exactly
  // len(L) + len(R), then R is appended.
  Cow& operator+=(Str rhs);
  Cow& operator+=(const Cow& rhs);

  friend bool operator==(const Cow& a, const Cow& b) noexcept { return a.as_str() == b.as_str(); }
  friend bool operator==(const Cow& a, Str b) noexcept { return a.as_str() == b; }

 private:
  void reset() noexcept {
    if (tag_ == Owned) owned_.~String();
    tag_ = Borrowed;
    borrowed_ = Str();
  }
  Tag tag_;
  union {
    Str borrowed_;
    String owned_;
  };
};

}  // namespace keel::alloc::borrow

namespace keel::alloc::boxed {
// A `Cow` of text as a boxed error value: Owned is taken over, Borrowed copied.
KEEL_EXPORT ErrorBox error_from(borrow::Cow text);
}  // namespace keel::alloc::boxed

namespace keel::core::fmt {
template <> struct Display<::keel::alloc::borrow::Cow> {
  static Result fmt(const ::keel::alloc::borrow::Cow& c, Formatter& f) { return f.pad(c.as_str()); }
};
template <> struct Debug<::keel::alloc::borrow::Cow> {
  static Result fmt(const ::keel::alloc::borrow::Cow& c, Formatter& f) { return str_debug(c.as_str(), f); }
};
}  // namespace keel::core::fmt
