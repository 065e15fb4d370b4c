// The primitive vocabulary of keel: fixed-width integers, the machine word, the unit value, the
// export macro and the one-line source location helpers. Everything else includes this first.
#pragma once

#include <cstddef>
#include <cstdint>

#define KEEL_EXPORT __attribute__((visibility("default")))
#define KEEL_NORETURN __attribute__((noreturn))
#define KEEL_COLD __attribute__((cold, noinline))
#define KEEL_LIKELY(x) __builtin_expect(!!(x), 1)
#define KEEL_UNLIKELY(x) __builtin_expect(!!(x), 0)

// GNU language modes (-std=gnu++20, the compiler's default) predefine `unix` as 1, which would
// turn the platform namespace keel::std::sys::unix into a syntax error in a user's program.
#ifdef unix
#undef unix
#endif

namespace keel {

using u8 = ::std::uint8_t;
using u16 = ::std::uint16_t;
using u32 = ::std::uint32_t;
using u64 = ::std::uint64_t;
using i8 = ::std::int8_t;
using i16 = ::std::int16_t;
using i32 = ::std::int32_t;
using i64 = ::std::int64_t;
using u128 = unsigned __int128;
using i128 = __int128;
using usize = ::std::size_t;
using isize = ::std::ptrdiff_t;
using f32 = float;
using f64 = double;

static_assert(sizeof(usize) == 8 && sizeof(isize) == 8, "keel targets 64-bit machines");

inline constexpr usize USIZE_MAX = ~usize{0};
inline constexpr isize ISIZE_MAX = static_cast<isize>(USIZE_MAX >> 1);

// The unit value `()`: the success value of operations that yield nothing.
struct Unit {
  friend constexpr bool operator==(Unit, Unit) noexcept { return true; }
};

}  // namespace keel
