// Assertions. Each failure panics at the caller's location with the texts of
// `core::panicking::assert_failed_inner` or "assertion failed: COND".
//
//   keel::core::panicking::assert_eq(a, b);                    // "assertion failed: `(left == right)`..."
//   keel::core::panicking::assert_ne(a, b, "for key {}", k);   // ...: for key 7
//   KEEL_ASSERT(n < cap);                                      // "assertion failed: n < cap"
//   KEEL_ASSERT(n < cap, "n = {}", n);                         // "n = 9"
//   KEEL_ASSERT_EQ(a, b);  KEEL_ASSERT_NE(a, b, "why {}", x);
//
// Operands need a `Debug` form and `==` between them.
#pragma once

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/panicking.hpp"

namespace keel::core::panicking {

// Panics with the assertion text for `left` and `right` (and the message, when given).
template <class T, class U>
KEEL_NORETURN KEEL_COLD void assert_failed(AssertKind kind, const T& left, const U& right,
                                          option::Option<const fmt::Arguments&> message, const Location& loc) {
  const fmt::DebugRef l(left), r(right);
  assert_failed_inner(kind, l, r, message.is_some() ? &*message : nullptr, loc);
}

template <class T, class U>
void assert_eq(const T& left, const U& right, const Location& loc = Location::caller()) {
  if (KEEL_UNLIKELY(!(left == right))) assert_failed(AssertKind::Eq, left, right, option::None, loc);
}
template <class T, class U, class... Args>
void assert_eq(const T& left, const U& right, const fmt::format_string<Args...>& f, const Args&... args) {
  if (KEEL_UNLIKELY(!(left == right)))
    fmt::fs::with_arguments(
        f, [&](const fmt::Arguments& a) -> int { assert_failed(AssertKind::Eq, left, right, a, f.location()); },
        args...);
}
template <class T, class U>
void assert_ne(const T& left, const U& right, const Location& loc = Location::caller()) {
  if (KEEL_UNLIKELY(left == right)) assert_failed(AssertKind::Ne, left, right, option::None, loc);
}
template <class T, class U, class... Args>
void assert_ne(const T& left, const U& right, const fmt::format_string<Args...>& f, const Args&... args) {
  if (KEEL_UNLIKELY(left == right))
    fmt::fs::with_arguments(
        f, [&](const fmt::Arguments& a) -> int { assert_failed(AssertKind::Ne, left, right, a, f.location()); },
        args...);
}

}  // namespace keel::core::panicking

namespace keel::core::fmt {
template <> struct Debug<panicking::AssertKind> {
  static Result fmt(panicking::AssertKind k, Formatter& f) {
    return f.write_str(k == panicking::AssertKind::Eq   ? Str("Eq")
                       : k == panicking::AssertKind::Ne ? Str("Ne")
                                                        : Str("Match"));
  }
};
}  // namespace keel::core::fmt

// Panics with "assertion failed: COND" (or with the formatted message given after COND) when
// COND is false.
#define KEEL_ASSERT(cond, ...)                                                                              \
  do {                                                                                                      \
    if (KEEL_UNLIKELY(!(cond))) {                                                                           \
      __VA_OPT__(::keel::core::panicking::panic_at(::keel::core::panic::location::Location::caller(),       \
                                                   __VA_ARGS__);)                                           \
      ::keel::core::panicking::panic(::keel::core::str::Str("assertion failed: " #cond),                   \
                                     ::keel::core::panic::location::Location::caller());                    \
    }                                                                                                       \
  } while (0)
#define KEEL_ASSERT_EQ(left, right, ...) ::keel::core::panicking::assert_eq(left, right __VA_OPT__(, ) __VA_ARGS__)
#define KEEL_ASSERT_NE(left, right, ...) ::keel::core::panicking::assert_ne(left, right __VA_OPT__(, ) __VA_ARGS__)

namespace keel::core::panicking {
// Panics with "{}" of `value` (its Display form) at `loc`.
template <class T>
KEEL_NORETURN KEEL_COLD void panic_display(const T& value, const Location& loc = Location::caller()) {
  panic_at(loc, "{}", value);
}
}  // namespace keel::core::panicking
