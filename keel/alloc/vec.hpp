// `Vec<T>`: an owned growable array: pointer, capacity, length.
//
//   Vec<int> v = {1, 2, 3};
//   v.push(4);
//   for (int& x : v) x *= 2;
//   Slice<const int> s = v;        // borrows; converts to std::span too
//
// Growth follows `RawVec` (amortised doubling, minimum 8 bytes / 4 elements, "capacity
// overflow" past 2^63 - 1 bytes). Indexing out of range panics with the index messages;
// `get` returns nothing instead. Copying a Vec (the copy constructor) clones its elements into a
// buffer of exactly its length. Elements are dropped in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "keel/alloc/raw_vec.hpp"
#include "keel/core/mem.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::alloc::boxed {
template <class T>
class Box;
}

namespace keel::alloc::vec {

using core::option::None;
using core::option::Option;
using core::panic::location::Location;
using core::slice::Slice;

namespace detail {
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void insert_failed(usize index, usize len, const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void remove_failed(usize index, usize len, const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void swap_remove_failed(usize index, usize len, const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void split_off_failed(usize at, usize len, const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void drain_end_failed(usize end, usize len, const Location& loc);
}  // namespace detail

template <class T>
class Vec {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  constexpr Vec() noexcept = default;
  static Vec with_capacity(usize cap) {
    Vec v;
    v.buf_ = raw_vec::RawVec<T>::with_capacity(cap);
    return v;
  }
  Vec(::std::initializer_list<T> init) : Vec(with_capacity(init.size())) {
    for (const T& x : init) push_unchecked(x);
  }
  // From any range of values convertible to T (another container, a pair of iterators' range).
  template <class R>
    requires requires(const R& r) {
      r.begin();
      r.end();
      T(*r.begin());
    } && (!::std::same_as<::std::remove_cvref_t<R>, Vec>)
  explicit Vec(const R& r) {
    for (auto it = r.begin(); it != r.end(); ++it) push(T(*it));
  }
  // n copies of `value`.
  static Vec from_elem(const T& value, usize n) {
    Vec v = with_capacity(n);
    for (usize i = 0; i < n; ++i) v.push_unchecked(value);
    return v;
  }
  // Takes over a buffer from `into_raw_parts` or an equivalent allocation.
  static Vec from_raw_parts(T* ptr, usize len, usize cap) noexcept {
    Vec v;
    v.buf_ = raw_vec::RawVec<T>(ptr, cap);
    v.len_ = len;
    return v;
  }
  Vec(const Vec& o) : Vec(with_capacity(o.len_)) {
    for (usize i = 0; i < o.len_; ++i) push_unchecked(o.data()[i]);
  }
  Vec& operator=(const Vec& o) {
    if (this != &o) {
      clear();
      reserve(o.len_);
      for (usize i = 0; i < o.len_; ++i) push_unchecked(o.data()[i]);
    }
    return *this;
  }
  Vec(Vec&& o) noexcept : buf_(::std::move(o.buf_)), len_(o.len_) { o.len_ = 0; }
  Vec& operator=(Vec&& o) noexcept(core::mem::nothrow_drop<T>) {
    if (this != &o) {
      clear();
      buf_ = ::std::move(o.buf_);
      len_ = o.len_;
      o.len_ = 0;
    }
    return *this;
  }
  // Always inlined, also on the unwinding path, so that a local Vec can live in registers.
  // Lets an element's panicking drop through (see core::mem::NothrowDrop for a type that holds
  // a Vec of itself).
  [[gnu::always_inline]] ~Vec() noexcept(core::mem::nothrow_drop<T>) { clear(); }

  usize len() const noexcept { return len_; }
  usize size() const noexcept { return len_; }
  usize capacity() const noexcept { return buf_.capacity(); }
  bool is_empty() const noexcept { return len_ == 0; }
  T* data() noexcept { return buf_.ptr(); }
  const T* data() const noexcept { return buf_.ptr(); }
  T* as_mut_ptr() noexcept { return buf_.ptr(); }
  const T* as_ptr() const noexcept { return buf_.ptr(); }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + len_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + len_; }
  Slice<T> as_mut_slice() noexcept { return Slice<T>(data(), len_); }
  Slice<const T> as_slice() const noexcept { return Slice<const T>(data(), len_); }
  operator Slice<T>() noexcept { return as_mut_slice(); }
  operator Slice<const T>() const noexcept { return as_slice(); }

  // Panics out of range, naming the line of the indexing expression.
  T& operator[](core::panic::location::Located<usize> i) {
    if (KEEL_UNLIKELY(i.value >= len_)) core::panicking::panic_bounds_check(i.value, len_, i.loc);
    return data()[i.value];
  }
  const T& operator[](core::panic::location::Located<usize> i) const {
    if (KEEL_UNLIKELY(i.value >= len_)) core::panicking::panic_bounds_check(i.value, len_, i.loc);
    return data()[i.value];
  }
  T& at(usize i, const Location& loc = Location::caller()) {
    if (KEEL_UNLIKELY(i >= len_)) core::panicking::panic_bounds_check(i, len_, loc);
    return data()[i];
  }
  Option<T&> get(usize i) noexcept { return i < len_ ? Option<T&>(data()[i]) : Option<T&>(); }
  Option<const T&> get(usize i) const noexcept { return i < len_ ? Option<const T&>(data()[i]) : Option<const T&>(); }
  Option<T&> first() noexcept { return get(0); }
  Option<T&> last() noexcept { return len_ ? Option<T&>(data()[len_ - 1]) : Option<T&>(); }
  Option<const T&> first() const noexcept { return get(0); }
  Option<const T&> last() const noexcept { return len_ ? Option<const T&>(data()[len_ - 1]) : Option<const T&>(); }

  void reserve(usize additional) { buf_.reserve(len_, additional); }
  void reserve_exact(usize additional) { buf_.reserve_exact(len_, additional); }
  core::result::Result<void, collections::TryReserveError> try_reserve(usize additional) noexcept {
    return buf_.try_reserve(len_, additional);
  }
  core::result::Result<void, collections::TryReserveError> try_reserve_exact(usize additional) noexcept {
    return buf_.try_reserve_exact(len_, additional);
  }
  void shrink_to_fit() { buf_.shrink_to(len_); }
  void shrink_to(usize min_cap) { buf_.shrink_to(min_cap > len_ ? min_cap : len_); }

  void push(const T& v) {
    if (len_ == buf_.capacity()) {
      // `v` may live in this buffer; copy it before growing.
      T tmp(v);
      buf_.reserve_for_push(len_);
      ::new (static_cast<void*>(data() + len_)) T(::std::move(tmp));
    } else {
      ::new (static_cast<void*>(data() + len_)) T(v);
    }
    ++len_;
  }
  void push(T&& v) {
    if (len_ == buf_.capacity()) {
      T tmp(::std::move(v));
      buf_.reserve_for_push(len_);
      ::new (static_cast<void*>(data() + len_)) T(::std::move(tmp));
    } else {
      ::new (static_cast<void*>(data() + len_)) T(::std::move(v));
    }
    ++len_;
  }
  template <class... A>
  T& emplace(A&&... a) {
    if (len_ == buf_.capacity()) buf_.reserve_for_push(len_);
    T* p = core::mem::construct_at<T>(static_cast<void*>(data() + len_), ::std::forward<A>(a)...);
    ++len_;
    return *p;
  }
  Option<T> pop() {
    if (len_ == 0) return None;
    --len_;
    T* p = data() + len_;
    Option<T> r(::std::move(*p));
    p->~T();
    return r;
  }
  // Inserts at `index`, shifting the tail right; panics when index > len.
  void insert(usize index, T v, const Location& loc = Location::caller()) {
    if (index > len_) detail::insert_failed(index, len_, loc);
    if (len_ == buf_.capacity()) buf_.reserve_for_push(len_);
    T* p = data();
    if (index < len_) {
      ::new (static_cast<void*>(p + len_)) T(::std::move(p[len_ - 1]));
      for (usize i = len_ - 1; i > index; --i) p[i] = ::std::move(p[i - 1]);
      p[index] = ::std::move(v);
    } else {
      ::new (static_cast<void*>(p + len_)) T(::std::move(v));
    }
    ++len_;
  }
  // Removes the element at `index`, shifting the tail left; panics when index >= len.
  T remove(usize index, const Location& loc = Location::caller()) {
    if (index >= len_) detail::remove_failed(index, len_, loc);
    T* p = data();
    T r(::std::move(p[index]));
    for (usize i = index; i + 1 < len_; ++i) p[i] = ::std::move(p[i + 1]);
    --len_;
    p[len_].~T();
    return r;
  }
  // Removes the element at `index`, moving the last one into its place.
  T swap_remove(usize index, const Location& loc = Location::caller()) {
    if (index >= len_) detail::swap_remove_failed(index, len_, loc);
    T* p = data();
    T r(::std::move(p[index]));
    --len_;
    if (index != len_) p[index] = ::std::move(p[len_]);
    p[len_].~T();
    return r;
  }
  // Splits off [at, len) into a new vector; panics when at > len.
  Vec split_off(usize at, const Location& loc = Location::caller()) {
    if (at > len_) detail::split_off_failed(at, len_, loc);
    Vec other = with_capacity(len_ - at);
    for (usize i = at; i < len_; ++i) other.push_unchecked(::std::move(data()[i]));
    truncate(at);
    return other;
  }
  // Drops the elements past `n`, first to last; longer lengths do nothing.
  // A panicking drop still drops the rest before the panic leaves.
  void truncate(usize n) noexcept(core::mem::nothrow_drop<T>) {
    if (n >= len_) return;
    usize old = len_;
    len_ = n;
    core::mem::drop_in_place(data() + n, old - n);
  }
  void clear() noexcept(core::mem::nothrow_drop<T>) { truncate(0); }
  void resize(usize n, const T& value) {
    if (n <= len_) {
      truncate(n);
      return;
    }
    if (buf_.capacity() < n && holds(&value)) {
      T copy(value);  // `value` lives in the block that is about to move
      reserve(n - len_);
      while (len_ < n) push_unchecked(copy);
      return;
    }
    reserve(n - len_);
    while (len_ < n) push_unchecked(value);
  }
  // Appends copies of `s`, which may be a part of this vector itself.
  void extend_from_slice(Slice<const T> s) {
    usize n = s.len();
    if (buf_.capacity() - len_ < n) {
      if (holds(s.data())) {
        usize off = static_cast<usize>(s.data() - data());
        reserve(n);
        s = Slice<const T>(data() + off, n);
      } else {
        reserve(n);
      }
    }
    if constexpr (::std::is_trivially_copyable_v<T> && ::std::is_copy_constructible_v<T>) {
      if (n) __builtin_memcpy(static_cast<void*>(data() + len_), s.data(), n * sizeof(T));
      len_ += n;
    } else {
      for (usize i = 0; i < n; ++i) push_unchecked(s.data()[i]);
    }
  }
  // Whether `p` points at one of this vector's elements.
  bool holds(const T* p) const noexcept {
    auto a = reinterpret_cast<::std::uintptr_t>(p), b = reinterpret_cast<::std::uintptr_t>(data());
    return a >= b && a < b + len_ * sizeof(T);
  }
  template <class R>
  void extend(R&& r) {
    for (auto&& x : r) push(T(::std::forward<decltype(x)>(x)));
  }
  // Keeps the elements for which `keep` is true, in order.
  template <class F>
  void retain(F&& keep) {
    usize w = 0;
    T* p = data();
    for (usize r = 0; r < len_; ++r) {
      if (keep(static_cast<const T&>(p[r]))) {
        if (w != r) p[w] = ::std::move(p[r]);
        ++w;
      }
    }
    truncate(w);
  }
  // Removes consecutive equal elements.
  void dedup()
    requires requires(const T& a) { a == a; }
  {
    if (len_ < 2) return;
    T* p = data();
    usize w = 1;
    for (usize r = 1; r < len_; ++r) {
      if (!(p[r] == p[w - 1])) {
        if (w != r) p[w] = ::std::move(p[r]);
        ++w;
      }
    }
    truncate(w);
  }
  // Removes [start, end) and returns it as a new vector.
  Vec drain(usize start, usize end, const Location& loc = Location::caller()) {
    if (start > end) core::slice::index::slice_index_order_fail(start, end, loc);
    if (end > len_) detail::drain_end_failed(end, len_, loc);
    Vec out = with_capacity(end - start);
    T* p = data();
    for (usize i = start; i < end; ++i) out.push_unchecked(::std::move(p[i]));
    usize n = end - start;
    for (usize i = end; i < len_; ++i) p[i - n] = ::std::move(p[i]);
    truncate(len_ - n);
    return out;
  }

  // Hands the buffer over as a boxed slice after shrinking it to fit.
  boxed::Box<T[]> into_boxed_slice();
  // Gives up ownership: pointer, length, capacity.
  struct RawParts {
    T* ptr;
    usize len;
    usize cap;
  };
  RawParts into_raw_parts() noexcept {
    RawParts r{data(), len_, buf_.capacity()};
    len_ = 0;
    buf_.release();
    return r;
  }
  // Sets the length; the caller has initialised the elements up to it.
  void set_len(usize n) noexcept { len_ = n; }
  // Appends with room already reserved.
  template <class U>
  void push_unchecked(U&& v) {
    ::new (static_cast<void*>(data() + len_)) T(::std::forward<U>(v));
    ++len_;
  }

  friend bool operator==(const Vec& a, const Vec& b)
    requires requires(const T& x) { x == x; }
  {
    return a.as_slice() == b.as_slice();
  }
  friend auto operator<=>(const Vec& a, const Vec& b)
    requires ::std::three_way_comparable<T>
  {
    return a.as_slice() <=> b.as_slice();
  }

 private:
  raw_vec::RawVec<T> buf_;
  usize len_ = 0;
};

template <class T>
Vec(::std::initializer_list<T>) -> Vec<T>;

}  // namespace keel::alloc::vec
