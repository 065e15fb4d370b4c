// The iterators over text: characters, characters with their byte offsets, pieces between
// separators (from either end, or at most n), lines, UTF-16 units. Each has `next()` returning
// an `Option` and works with range-for; they borrow the text and never allocate.
//
//   for (auto [i, c] : s.char_indices()) ...
//   auto it = s.split(", ");  while (auto piece = it.next()) use(*piece);
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/str/pattern.hpp"
#include "keel/core/str/str.hpp"
#include "keel/core/str/validations.hpp"

namespace keel::core::str::iter {

// Range-for over anything with `Option<Item> next()`.
template <class D, class Item>
class Iterable {
 public:
  struct Sentinel {};
  class Iter {
   public:
    explicit Iter(D* d) noexcept : d_(d), cur_(d->next()) {}
    const Item& operator*() const noexcept { return *cur_; }
    Iter& operator++() noexcept {
      cur_ = d_->next();
      return *this;
    }
    bool operator!=(Sentinel) const noexcept { return cur_.is_some(); }
    bool operator==(Sentinel) const noexcept { return cur_.is_none(); }

   private:
    D* d_;
    option::Option<Item> cur_;
  };
  Iter begin() noexcept { return Iter(static_cast<D*>(this)); }
  Sentinel end() noexcept { return {}; }
};

// The characters of a text, from either end.
class Chars : public Iterable<Chars, char32_t> {
 public:
  explicit Chars(Str s) noexcept : p_(s.as_ptr()), end_(s.as_ptr() + s.len()) {}
  option::Option<char32_t> next() noexcept {
    if (p_ == end_) return option::None;
    usize w;
    char32_t c = validations::decode_unchecked(p_, &w);
    p_ += w;
    return c;
  }
  option::Option<char32_t> next_back() noexcept {
    auto c = validations::next_code_point_reverse(p_, end_);
    if (c.is_none()) return option::None;
    return static_cast<char32_t>(*c);
  }
  // The text not yet iterated.
  Str as_str() const noexcept { return Str::from_utf8_unchecked(p_, static_cast<usize>(end_ - p_)); }
  // The number of characters left.
  usize count() const noexcept { return as_str().char_count(); }

 private:
  const u8* p_;
  const u8* end_;
};

// A character and the byte offset where it starts.
struct CharIndex {
  usize index;
  char32_t ch;
  friend constexpr bool operator==(const CharIndex&, const CharIndex&) noexcept = default;
};

class CharIndices : public Iterable<CharIndices, CharIndex> {
 public:
  explicit CharIndices(Str s) noexcept : base_(s.as_ptr()), chars_(s) {}
  option::Option<CharIndex> next() noexcept {
    usize at = offset();
    auto c = chars_.next();
    if (c.is_none()) return option::None;
    return CharIndex{at, *c};
  }
  option::Option<CharIndex> next_back() noexcept {
    auto c = chars_.next_back();
    if (c.is_none()) return option::None;
    return CharIndex{offset() + chars_.as_str().len(), *c};
  }
  // The byte offset of the next character from the front.
  usize offset() const noexcept { return static_cast<usize>(chars_.as_str().as_ptr() - base_); }
  Str as_str() const noexcept { return chars_.as_str(); }

 private:
  const u8* base_;
  Chars chars_;
};

// The pieces of a text between the matches of a searcher, from the front (`next`) and from the
// back (`next_back`).
template <class S>
class Split : public Iterable<Split<S>, Str> {
 public:
  template <class Needle>
  Split(Str haystack, Needle needle, bool allow_trailing_empty = true) noexcept
      : start_(0), end_(haystack.len()), matcher_(haystack, needle), allow_trailing_empty_(allow_trailing_empty),
        finished_(false) {}

  option::Option<Str> next() noexcept {
    if (finished_) return option::None;
    auto m = matcher_.next_match();
    if (m.is_some()) {
      Str piece = piece_of(start_, m->start);
      start_ = m->end;
      return piece;
    }
    return get_end();
  }
  option::Option<Str> next_back() noexcept {
    if (finished_) return option::None;
    if (!allow_trailing_empty_) {
      allow_trailing_empty_ = true;
      auto last = next_back();
      if (last.is_some() && !last->is_empty()) return last;
      if (finished_) return option::None;
    }
    auto m = matcher_.next_match_back();
    if (m.is_some()) {
      Str piece = piece_of(m->end, end_);
      end_ = m->start;
      return piece;
    }
    finished_ = true;
    return piece_of(start_, end_);
  }
  // What is left after the pieces already returned from the front, as one piece.
  option::Option<Str> get_end() noexcept {
    if (!finished_) {
      finished_ = true;
      if (allow_trailing_empty_ || end_ > start_) return piece_of(start_, end_);
    }
    return option::None;
  }
  // The text not yet split, or nothing once finished.
  option::Option<Str> remainder() const noexcept {
    if (finished_) return option::None;
    return piece_of(start_, end_);
  }

 private:
  Str piece_of(usize a, usize b) const noexcept {
    return Str::from_utf8_unchecked(matcher_.haystack().as_ptr() + a, b - a);
  }
  usize start_, end_;
  S matcher_;
  bool allow_trailing_empty_;
  bool finished_;
};

// `Split` from the back.
template <class S>
class RSplit : public Iterable<RSplit<S>, Str> {
 public:
  template <class Needle>
  RSplit(Str haystack, Needle needle) noexcept : inner_(haystack, needle) {}
  option::Option<Str> next() noexcept { return inner_.next_back(); }
  option::Option<Str> next_back() noexcept { return inner_.next(); }

 private:
  Split<S> inner_;
};

// At most `n` pieces of `Split`, the last one holding the rest.
template <class S>
class SplitN : public Iterable<SplitN<S>, Str> {
 public:
  template <class Needle>
  SplitN(Str haystack, Needle needle, usize n) noexcept : inner_(haystack, needle), count_(n) {}
  option::Option<Str> next() noexcept {
    if (count_ == 0) return option::None;
    if (count_ == 1) {
      count_ = 0;
      return inner_.get_end();
    }
    --count_;
    return inner_.next();
  }

 private:
  Split<S> inner_;
  usize count_;
};

// The lines of a text: split at "\n", with a "\r" before it removed; no empty line after a final
// line feed.
class KEEL_EXPORT Lines : public Iterable<Lines, Str> {
 public:
  explicit Lines(Str s) noexcept : rest_(s) {}
  option::Option<Str> next() noexcept;

 private:
  Str rest_;
};

// The UTF-16 units of a text.
class EncodeUtf16 : public Iterable<EncodeUtf16, u16> {
 public:
  explicit EncodeUtf16(Str s) noexcept : chars_(s) {}
  option::Option<u16> next() noexcept {
    if (extra_ != 0) {
      u16 t = extra_;
      extra_ = 0;
      return t;
    }
    auto c = chars_.next();
    if (c.is_none()) return option::None;
    u32 v = static_cast<u32>(*c);
    if (v < 0x10000) return static_cast<u16>(v);
    v -= 0x10000;
    extra_ = static_cast<u16>(0xDC00 | (v & 0x3FF));
    return static_cast<u16>(0xD800 | (v >> 10));
  }

 private:
  Chars chars_;
  u16 extra_ = 0;
};

}  // namespace keel::core::str::iter

namespace keel::core::str {

using iter::CharIndex;
using iter::CharIndices;
using iter::Chars;
using iter::EncodeUtf16;
using iter::Lines;
using iter::RSplit;
using iter::Split;
using iter::SplitN;

inline iter::Chars Str::chars() const noexcept { return iter::Chars(*this); }
inline iter::CharIndices Str::char_indices() const noexcept { return iter::CharIndices(*this); }
inline iter::Split<pattern::StrSearcher> Str::split(Str sep) const noexcept {
  return iter::Split<pattern::StrSearcher>(*this, sep);
}
inline iter::Split<pattern::CharSearcher> Str::split(char32_t sep) const noexcept {
  return iter::Split<pattern::CharSearcher>(*this, sep);
}
inline iter::RSplit<pattern::StrSearcher> Str::rsplit(Str sep) const noexcept {
  return iter::RSplit<pattern::StrSearcher>(*this, sep);
}
inline iter::RSplit<pattern::CharSearcher> Str::rsplit(char32_t sep) const noexcept {
  return iter::RSplit<pattern::CharSearcher>(*this, sep);
}
inline iter::SplitN<pattern::StrSearcher> Str::splitn(usize n, Str sep) const noexcept {
  return iter::SplitN<pattern::StrSearcher>(*this, sep, n);
}
inline iter::SplitN<pattern::CharSearcher> Str::splitn(usize n, char32_t sep) const noexcept {
  return iter::SplitN<pattern::CharSearcher>(*this, sep, n);
}
inline iter::Lines Str::lines() const noexcept { return iter::Lines(*this); }
inline iter::EncodeUtf16 Str::encode_utf16() const noexcept { return iter::EncodeUtf16(*this); }

}  // namespace keel::core::str
