// `Layout`: the size and alignment of a block; `LayoutError` and `AllocError`.
//
// A layout's alignment is a non-zero power of two and its size, rounded up to the alignment,
// does not exceed 2^63 - 1. `from_size_align` checks both and returns `LayoutError` otherwise.
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/result/result.hpp"

namespace keel::core::alloc {

struct LayoutError {
  friend constexpr bool operator==(LayoutError, LayoutError) noexcept { return true; }
};
struct AllocError {
  friend constexpr bool operator==(AllocError, AllocError) noexcept { return true; }
};

class Layout {
 public:
  static constexpr result::Result<Layout, LayoutError> from_size_align(usize size, usize align) noexcept {
    if (align == 0 || (align & (align - 1)) != 0) return result::Err(LayoutError{});
    if (size > static_cast<usize>(ISIZE_MAX) - (align - 1)) return result::Err(LayoutError{});
    return result::Ok(Layout(size, align));
  }
  // The caller guarantees the invariant.
  static constexpr Layout from_size_align_unchecked(usize size, usize align) noexcept { return Layout(size, align); }
  template <class T>
  static constexpr Layout of() noexcept {
    return Layout(sizeof(T), alignof(T));
  }
  // The layout of `n` values of T, or `LayoutError` if the size overflows.
  template <class T>
  static constexpr result::Result<Layout, LayoutError> array(usize n) noexcept {
    usize bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return result::Err(LayoutError{});
    return from_size_align(bytes, alignof(T));
  }

  constexpr usize size() const noexcept { return size_; }
  constexpr usize align() const noexcept { return align_; }
  friend constexpr bool operator==(Layout a, Layout b) noexcept { return a.size_ == b.size_ && a.align_ == b.align_; }

 private:
  constexpr Layout(usize size, usize align) noexcept : size_(size), align_(align) {}
  usize size_;
  usize align_;
};

}  // namespace keel::core::alloc

namespace keel::core::fmt {
template <> struct Display<alloc::LayoutError> {
  static Result fmt(alloc::LayoutError, Formatter& f) { return f.pad(Str("invalid parameters to Layout::from_size_align")); }
};
template <> struct Debug<alloc::LayoutError> {
  static Result fmt(alloc::LayoutError, Formatter& f) { return f.write_str(Str("LayoutError")); }
};
template <> struct Display<alloc::AllocError> {
  static Result fmt(alloc::AllocError, Formatter& f) { return f.pad(Str("memory allocation failed")); }
};
template <> struct Debug<alloc::AllocError> {
  static Result fmt(alloc::AllocError, Formatter& f) { return f.write_str(Str("AllocError")); }
};
}  // namespace keel::core::fmt
