// `StrMut`: a borrowed, writable string slice (`&mut str`): a pointer and a length in bytes of
// valid UTF-8 text that the holder may change in place. Every operation keeps the bytes valid
// UTF-8; it converts to a `Str` for reading. It never owns and never allocates.
//
//   u8 buf[] = {'a', 'b', 'c'};
//   StrMut s = from_utf8_mut(Slice<u8>(buf, 3)).unwrap();
//   s.make_ascii_uppercase();   // buf now holds "ABC"
#pragma once

#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::str {

class StrMut {
 public:
  // The caller vouches that the bytes are UTF-8 (`from_utf8_mut` checks).
  static StrMut from_utf8_unchecked_mut(u8* p, usize n) noexcept { return StrMut(p, n); }

  constexpr usize len() const noexcept { return len_; }
  constexpr bool is_empty() const noexcept { return len_ == 0; }
  u8* as_mut_ptr() noexcept { return ptr_; }
  const u8* as_ptr() const noexcept { return ptr_; }
  Str as_str() const noexcept { return Str::from_utf8_unchecked(ptr_, len_); }
  operator Str() const noexcept { return as_str(); }

  // ASCII letters changed in place; every other byte (all of multi-byte characters) is left as
  // it is, so the text stays valid.
  void make_ascii_uppercase() noexcept {
    for (usize i = 0; i < len_; ++i)
      if (ptr_[i] >= 'a' && ptr_[i] <= 'z') ptr_[i] = static_cast<u8>(ptr_[i] - 0x20);
  }
  void make_ascii_lowercase() noexcept {
    for (usize i = 0; i < len_; ++i)
      if (ptr_[i] >= 'A' && ptr_[i] <= 'Z') ptr_[i] = static_cast<u8>(ptr_[i] + 0x20);
  }

 private:
  StrMut(u8* p, usize n) noexcept : ptr_(p), len_(n) {}
  u8* ptr_;
  usize len_;
};

}  // namespace keel::core::str
