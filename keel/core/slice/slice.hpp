// `Slice<T>`: a borrowed run of elements, a pointer and a length. `Slice<const T>` reads,
// `Slice<T>` may write the elements. An empty slice's pointer is non-null and dangling (its
// address is the alignment of T). Indexing and sub-slicing check their bounds and panic with
// the library's index messages; `get` returns nothing instead.
//
//   int xs[] = {1, 2, 3};
//   Slice<const int> s = xs;       // from an array, a Vec, a std::vector or std::span
//   for (int x : s.slice(1, 3)) ...
#pragma once

#include <compare>
#include <concepts>
#include <type_traits>

#include "keel/core/fwd.hpp"
#include "keel/core/panicking.hpp"

namespace keel::core::slice {

using panic::location::Location;

template <class T>
inline T* dangling() noexcept {
  return reinterpret_cast<T*>(alignof(T));
}

namespace detail {
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void split_at_failed(const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void copy_len_mismatch(const Location& loc);
template <class C>
struct is_slice : ::std::false_type {};
}  // namespace detail

template <class T>
class Slice {
 public:
  using element_type = T;
  using value_type = ::std::remove_cv_t<T>;
  using iterator = T*;

  Slice() noexcept : ptr_(dangling<T>()), len_(0) {}
  Slice(T* p, usize n) noexcept : ptr_(n == 0 && p == nullptr ? dangling<T>() : p), len_(n) {}
  template <usize N>
  Slice(T (&a)[N]) noexcept : ptr_(a), len_(N) {}
  // A mutable slice reads as a shared one.
  template <class U>
    requires(!::std::same_as<U, T>) && ::std::convertible_to<U (*)[], T (*)[]>
  Slice(Slice<U> s) noexcept : ptr_(s.data()), len_(s.len()) {}
  // From any contiguous container (`Vec`, `std::vector`, `std::span`, `std::array`).
  template <class C>
    requires(!::std::same_as<::std::remove_cvref_t<C>, Slice>) && (!detail::is_slice<::std::remove_cvref_t<C>>::value) &&
            requires(C& c) {
      { c.data() } -> ::std::convertible_to<T*>;
      { c.size() } -> ::std::convertible_to<usize>;
    }
  Slice(C&& c) noexcept : Slice(static_cast<T*>(c.data()), static_cast<usize>(c.size())) {}

  // Converts to `::std::span` (or any view with `element_type` built from pointer and length).
  template <class V>
    requires requires { typename V::element_type; } && ::std::constructible_from<V, T*, usize> &&
             (!detail::is_slice<V>::value)
  operator V() const noexcept {
    return V(ptr_, len_);
  }

  usize len() const noexcept { return len_; }
  usize size() const noexcept { return len_; }
  bool is_empty() const noexcept { return len_ == 0; }
  T* data() const noexcept { return ptr_; }
  T* as_ptr() const noexcept { return ptr_; }
  T* begin() const noexcept { return ptr_; }
  T* end() const noexcept { return ptr_ + len_; }

  // Panics out of range, naming the line of the indexing expression.
  T& operator[](panic::location::Located<usize> i) const {
    if (KEEL_UNLIKELY(i.value >= len_)) panicking::panic_bounds_check(i.value, len_, i.loc);
    return ptr_[i.value];
  }
  // `operator[]` with an explicit location for the panic.
  T& at(usize i, const Location& loc = Location::caller()) const {
    if (KEEL_UNLIKELY(i >= len_)) panicking::panic_bounds_check(i, len_, loc);
    return ptr_[i];
  }
  option::Option<T&> get(usize i) const noexcept {
    return i < len_ ? option::Option<T&>(ptr_[i]) : option::Option<T&>();
  }
  option::Option<T&> first() const noexcept { return get(0); }
  option::Option<T&> last() const noexcept {
    return len_ ? option::Option<T&>(ptr_[len_ - 1]) : option::Option<T&>();
  }

  // Elements [start, end); panics with the slice-range messages when out of range.
  Slice slice(usize start, usize end, const Location& loc = Location::caller()) const {
    if (start > end) index::slice_index_order_fail(start, end, loc);
    if (end > len_) index::slice_end_index_len_fail(end, len_, loc);
    return Slice(ptr_ + start, end - start);
  }
  Slice slice_from(usize start, const Location& loc = Location::caller()) const {
    if (start > len_) index::slice_start_index_len_fail(start, len_, loc);
    return Slice(ptr_ + start, len_ - start);
  }
  Slice slice_to(usize end, const Location& loc = Location::caller()) const {
    if (end > len_) index::slice_end_index_len_fail(end, len_, loc);
    return Slice(ptr_, end);
  }
  option::Option<Slice> get_range(usize start, usize end) const noexcept {
    if (start > end || end > len_) return option::Option<Slice>();
    return Slice(ptr_ + start, end - start);
  }
  struct Split {
    Slice head, tail;
  };
  // [0, mid) and [mid, len); panics when mid > len.
  Split split_at(usize mid, const Location& loc = Location::caller()) const {
    if (mid > len_) detail::split_at_failed(loc);
    return {Slice(ptr_, mid), Slice(ptr_ + mid, len_ - mid)};
  }

  bool contains(const value_type& v) const
    requires requires(const value_type& x) { x == x; }
  {
    for (const auto& x : *this)
      if (x == v) return true;
    return false;
  }
  bool starts_with(Slice<const value_type> p) const {
    if (p.len() > len_) return false;
    for (usize i = 0; i < p.len(); ++i)
      if (!(ptr_[i] == p.data()[i])) return false;
    return true;
  }

  // Copies `src` over this slice; panics unless the lengths are equal.
  void copy_from_slice(Slice<const value_type> src, const Location& loc = Location::caller()) const
    requires(!::std::is_const_v<T>)
  {
    if (src.len() != len_) detail::copy_len_mismatch(loc);
    if constexpr (::std::is_trivially_copyable_v<value_type>) {
      if (len_) __builtin_memmove(ptr_, src.data(), len_ * sizeof(T));
    } else {
      for (usize i = 0; i < len_; ++i) ptr_[i] = src.data()[i];
    }
  }
  void fill(const value_type& v) const
    requires(!::std::is_const_v<T>)
  {
    for (auto& x : *this) x = v;
  }
  void swap(usize a, usize b, const Location& loc = Location::caller()) const
    requires(!::std::is_const_v<T>)
  {
    T& x = at(a, loc);
    T& y = at(b, loc);
    value_type t(static_cast<value_type&&>(x));
    x = static_cast<value_type&&>(y);
    y = static_cast<value_type&&>(t);
  }
  void reverse() const
    requires(!::std::is_const_v<T>)
  {
    if (len_ < 2) return;
    for (usize i = 0, j = len_ - 1; i < j; ++i, --j) {
      value_type t(static_cast<value_type&&>(ptr_[i]));
      ptr_[i] = static_cast<value_type&&>(ptr_[j]);
      ptr_[j] = static_cast<value_type&&>(t);
    }
  }

  friend bool operator==(Slice a, Slice b)
    requires requires(const value_type& x) { x == x; }
  {
    if (a.len_ != b.len_) return false;
    for (usize i = 0; i < a.len_; ++i)
      if (!(a.ptr_[i] == b.ptr_[i])) return false;
    return true;
  }
  friend auto operator<=>(Slice a, Slice b)
    requires ::std::three_way_comparable<value_type>
  {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    for (usize i = 0; i < n; ++i) {
      auto c = a.ptr_[i] <=> b.ptr_[i];
      if (c != 0) return c;
    }
    return static_cast<decltype(a.ptr_[0] <=> b.ptr_[0])>(a.len_ <=> b.len_);
  }

 private:
  T* ptr_;
  usize len_;
};

template <class T, usize N>
Slice(T (&)[N]) -> Slice<T>;

namespace detail {
template <class T>
struct is_slice<Slice<T>> : ::std::true_type {};
}  // namespace detail

}  // namespace keel::core::slice

#include "keel/core/option/option.hpp"
