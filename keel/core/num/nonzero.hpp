// Non-zero integers: `NonZero<T>` holds a T that is never 0, so that `Option<NonZero<T>>` has
// a value to spare. Built with `make` (nothing for 0) or `new_unchecked` (the caller vouches).
// They format exactly as the plain integer does, in every form (`{}`, `{:?}`, `{:x}`, `{:#b}`,
// `{:e}`, ...).
//
//   auto n = NonZeroU32::make(7);          // Option<NonZeroU32>
//   keel::format("{}", n.unwrap().get());  // "7"
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::core::num::nonzero {

template <class T>
  requires ::keel::core::fmt::num::is_int_v<T>
class NonZero {
 public:
  using value_type = T;
  static constexpr option::Option<NonZero> make(T v) noexcept {
    if (v == T(0)) return option::None;
    return NonZero(v);
  }
  static constexpr NonZero new_unchecked(T v) noexcept { return NonZero(v); }
  constexpr T get() const noexcept { return v_; }
  friend constexpr bool operator==(NonZero a, NonZero b) noexcept { return a.v_ == b.v_; }
  friend constexpr auto operator<=>(NonZero a, NonZero b) noexcept { return a.v_ <=> b.v_; }

 private:
  constexpr explicit NonZero(T v) noexcept : v_(v) {}
  T v_;
};

using NonZeroU8 = NonZero<u8>;
using NonZeroU16 = NonZero<u16>;
using NonZeroU32 = NonZero<u32>;
using NonZeroU64 = NonZero<u64>;
using NonZeroU128 = NonZero<u128>;
using NonZeroUsize = NonZero<usize>;
using NonZeroI8 = NonZero<i8>;
using NonZeroI16 = NonZero<i16>;
using NonZeroI32 = NonZero<i32>;
using NonZeroI64 = NonZero<i64>;
using NonZeroI128 = NonZero<i128>;
using NonZeroIsize = NonZero<isize>;

}  // namespace keel::core::num::nonzero

namespace keel::core::fmt {
#define KEEL_NONZERO_FMT(Trait)                                                            \
  template <class T>                                                                       \
  struct Trait<::keel::core::num::nonzero::NonZero<T>> {                                   \
    static Result fmt(::keel::core::num::nonzero::NonZero<T> v, Formatter& f) {            \
      return Trait<T>::fmt(v.get(), f);                                                    \
    }                                                                                      \
  };
KEEL_NONZERO_FMT(Display)
KEEL_NONZERO_FMT(Debug)
KEEL_NONZERO_FMT(LowerHex)
KEEL_NONZERO_FMT(UpperHex)
KEEL_NONZERO_FMT(Octal)
KEEL_NONZERO_FMT(Binary)
KEEL_NONZERO_FMT(LowerExp)
KEEL_NONZERO_FMT(UpperExp)
#undef KEEL_NONZERO_FMT
}  // namespace keel::core::fmt
