// Operations on slices that allocate: `repeat`, the slice copied n times into a new `Vec`.
//
//   Vec<int> v = keel::alloc::slice::repeat(Slice<const int>(xs), 3);
//
// `repeat` allocates exactly length x n elements once (nothing when the result is empty) and
// fills the buffer by doubling, so it makes O(log n) copies. A length x n that overflows panics
// with "capacity overflow".
#pragma once

#include <type_traits>

#include "keel/alloc/vec.hpp"

namespace keel::alloc::slice {

namespace detail {
// "capacity overflow" at the repetition's own check.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void repeat_capacity_overflow();
}  // namespace detail

// The elements of `s`, n times over. T is copyable bit for bit.
template <class T>
  requires ::std::is_trivially_copyable_v<T>
vec::Vec<T> repeat(core::slice::Slice<const T> s, usize n) {
  if (n == 0) return vec::Vec<T>();
  usize capacity;
  if (__builtin_mul_overflow(s.len(), n, &capacity)) detail::repeat_capacity_overflow();
  vec::Vec<T> buf = vec::Vec<T>::with_capacity(capacity);
  if (capacity == 0) return buf;
  T* p = buf.as_mut_ptr();
  usize len = s.len();
  __builtin_memcpy(static_cast<void*>(p), s.data(), len * sizeof(T));
  // Double the filled prefix while n has bits left above the lowest.
  usize m = n;
  while ((m >> 1) != 0) {
    __builtin_memcpy(static_cast<void*>(p + len), p, len * sizeof(T));
    len *= 2;
    m >>= 1;
  }
  // The rest comes from the front of what is already there.
  if (capacity > len) __builtin_memcpy(static_cast<void*>(p + len), p, (capacity - len) * sizeof(T));
  buf.set_len(capacity);
  return buf;
}

}  // namespace keel::alloc::slice
