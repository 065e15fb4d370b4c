// Lookup keys of another integer type, shared by the ordered and the hashed maps: such a key
// compares with the stored keys by its value, never after a conversion that could wrap or
// narrow it (a `u8` map holding 44 does not find 300; a `u64` map does not find -1).
//
//   lookup::cmp_int(u8{44}, 300)        // -1: 44 is less than 300
//   lookup::to_key<u8>(300)             // None: no u8 has the value 300
//
// The character types compare as the integers of their size and signedness. A `bool` and an
// integer, or an integer and a floating-point value, do not compare: such a lookup does not
// compile (look up with the key's own type).
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "keel/core/option/option.hpp"

namespace keel::alloc::collections::lookup {

// Two integer types that are not the same: the lookup compares them by value.
template <class K, class Q>
concept MixedIntegers = ::std::integral<K> && ::std::integral<Q> && !::std::same_as<K, Q>;

// A pair that may compare only after a lossy conversion: an integer against a floating-point
// value, or a `bool` against another integer type.
template <class K, class Q>
concept LossyPair = (::std::integral<K> && ::std::floating_point<Q>) || (::std::floating_point<K> && ::std::integral<Q>) ||
                    (MixedIntegers<K, Q> && (::std::same_as<K, bool> || ::std::same_as<Q, bool>));

template <class K, class Q>
inline constexpr bool lossy_pair_v = LossyPair<K, Q>;

// What the maps' lookups accept as a key of another type: anything but a lossy pair.
template <class K, class Q>
concept Key = !LossyPair<K, Q>;

// `x` as the standard integer type of its size and signedness (the character types included).
template <::std::integral T>
constexpr auto as_integer(T x) noexcept {
  if constexpr (::std::is_signed_v<T>) {
    return static_cast<::std::make_signed_t<T>>(x);
  } else {
    return static_cast<::std::make_unsigned_t<T>>(x);
  }
}

// -1, 0 or 1: the order of `a` against `b` by their values.
template <class A, class B>
  requires MixedIntegers<A, B> && (!LossyPair<A, B>)
constexpr int cmp_int(A a, B b) noexcept {
  auto x = as_integer(a);
  auto y = as_integer(b);
  return ::std::cmp_less(x, y) ? -1 : (::std::cmp_equal(x, y) ? 0 : 1);
}

// `q` as a key of type `K` when some `K` has its value; nothing otherwise.
template <class K, class Q>
  requires MixedIntegers<K, Q> && (!LossyPair<K, Q>)
inline core::option::Option<K> to_key(Q q) noexcept {
  using KI = decltype(as_integer(K{}));
  if (!::std::in_range<KI>(as_integer(q))) return core::option::None;
  return static_cast<K>(q);
}

}  // namespace keel::alloc::collections::lookup
