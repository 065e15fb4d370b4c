// Hashing as C++ customisation points: the `Hasher` concept (a stream of bytes in, a 64-bit
// hash out) and the `Hash<T>` trait that feeds a value into any hasher.
//
//   template <> struct keel::core::hash::Hash<Point> {
//     template <class H> static void hash(const Point& p, H& h) { hash::hash(p.x, h); hash::hash(p.y, h); }
//   };
//   u64 h = keel::core::hash::hash_one(point, SipHasher13::new_with_keys(1, 2));
//
// What each standard form writes (the same bytes on every run, so that two equal values hash
// equally under one hasher): integers their native-endian bytes; `bool` one byte; `char32_t`
// four bytes; text its bytes and then the byte 0xff; a slice its length (as a `usize`) and then
// its elements; pairs and tuples their elements in order; enums their underlying integer; a
// pointer its address. Nothing here allocates.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::hash {

// A hasher: `write(bytes, n)` adds bytes, `finish()` returns the hash of everything written so
// far (and may be called again after more writes).
template <class H>
concept Hasher = requires(H& h, const u8* p, usize n, const H& ch) {
  h.write(p, n);
  { ch.finish() } -> ::std::convertible_to<u64>;
};

// The integer writes every hasher gets by deriving from this (a hasher may replace any of them
// with a faster one that writes the same bytes).
template <class D>
struct HasherWrites {
  void write_u8(u8 x) { self().write(&x, 1); }
  void write_u16(u16 x) { self().write(reinterpret_cast<const u8*>(&x), 2); }
  void write_u32(u32 x) { self().write(reinterpret_cast<const u8*>(&x), 4); }
  void write_u64(u64 x) { self().write(reinterpret_cast<const u8*>(&x), 8); }
  void write_u128(u128 x) { self().write(reinterpret_cast<const u8*>(&x), 16); }
  void write_usize(usize x) { self().write_u64(static_cast<u64>(x)); }
  void write_i8(i8 x) { self().write_u8(static_cast<u8>(x)); }
  void write_i16(i16 x) { self().write_u16(static_cast<u16>(x)); }
  void write_i32(i32 x) { self().write_u32(static_cast<u32>(x)); }
  void write_i64(i64 x) { self().write_u64(static_cast<u64>(x)); }
  void write_isize(isize x) { self().write_u64(static_cast<u64>(x)); }
  // The length that precedes a slice's elements.
  void write_length_prefix(usize n) { self().write_usize(n); }
  // Text: its bytes, then 0xff (so that ("ab", "c") and ("a", "bc") differ).
  void write_str(str::Str s) {
    self().write(s.as_ptr(), s.len());
    self().write_u8(0xff);
  }

 private:
  D& self() { return static_cast<D&>(*this); }
};

template <class T, class = void>
struct Hash;

template <class T>
concept Hashable = requires { sizeof(Hash<::std::remove_cvref_t<T>>); };

// Feeds `v` into `h`.
template <class T, class H>
inline void hash(const T& v, H& h) {
  Hash<::std::remove_cvref_t<T>>::hash(v, h);
}

// The hash of one value under a fresh hasher.
template <class T, Hasher H>
inline u64 hash_one(const T& v, H h) {
  hash(v, h);
  return h.finish();
}

namespace detail {
template <class T, class H>
inline void write_int(T v, H& h) {
  if constexpr (sizeof(T) == 1) h.write_u8(static_cast<u8>(v));
  else if constexpr (sizeof(T) == 2) h.write_u16(static_cast<u16>(v));
  else if constexpr (sizeof(T) == 4) h.write_u32(static_cast<u32>(v));
  else if constexpr (sizeof(T) == 8) h.write_u64(static_cast<u64>(v));
  else h.write_u128(static_cast<u128>(v));
}
}  // namespace detail

template <class T>
struct Hash<T, ::std::enable_if_t<::std::is_integral_v<T> || ::std::is_same_v<T, u128> || ::std::is_same_v<T, i128>>> {
  // This form is one integer write: hashers may compute it in one step.
  static constexpr bool ONE_INT_WRITE = true;
  template <class H>
  static void hash(T v, H& h) {
    if constexpr (::std::is_same_v<T, bool>) h.write_u8(v ? 1 : 0);
    else detail::write_int(v, h);
  }
};

template <class T>
struct Hash<T, ::std::enable_if_t<::std::is_enum_v<T>>> {
  static constexpr bool ONE_INT_WRITE = true;
  template <class H>
  static void hash(T v, H& h) {
    detail::write_int(static_cast<::std::underlying_type_t<T>>(v), h);
  }
};

template <class T>
struct Hash<T*> {
  static constexpr bool ONE_INT_WRITE = true;
  template <class H>
  static void hash(T* p, H& h) {
    h.write_usize(reinterpret_cast<usize>(p));
  }
};

template <>
struct Hash<str::Str> {
  template <class H>
  static void hash(str::Str s, H& h) {
    h.write_str(s);
  }
};

template <class T>
struct Hash<slice::Slice<T>> {
  template <class H>
  static void hash(slice::Slice<T> s, H& h) {
    using V = ::std::remove_cv_t<T>;
    h.write_length_prefix(s.len());
    if constexpr (::std::is_same_v<V, u8> || ::std::is_same_v<V, i8>) {
      h.write(reinterpret_cast<const u8*>(s.data()), s.len());
    } else {
      for (const auto& x : s) hash::hash(x, h);
    }
  }
};

namespace detail {
template <class T>
concept TupleLike = requires { ::std::tuple_size<T>::value; };
template <class T, class H, usize... I>
inline void hash_elements(const T& t, H& h, ::std::index_sequence<I...>) {
  using ::std::get;
  (hash::hash(get<I>(t), h), ...);
}
}  // namespace detail

// Pairs, tuples and anything else a structured binding splits: the elements in order.
template <class T>
struct Hash<T, ::std::enable_if_t<detail::TupleLike<T> && !::std::is_array_v<T>>> {
  template <class H>
  static void hash(const T& t, H& h) {
    detail::hash_elements(t, h, ::std::make_index_sequence<::std::tuple_size<T>::value>{});
  }
};

}  // namespace keel::core::hash
