// `Location`: the file, line and column of a check, built into the code at every panic site.
// `Location::caller()` captures the caller's position through a defaulted argument.
#pragma once

#include <source_location>

#include "keel/core/primitive.hpp"

namespace keel::core::str {
class Str;
}

namespace keel::core::panic::location {

struct Location {
  const char* file_ptr;
  // The length of the file name, or `UNMEASURED` for a NUL-terminated name captured at a call
  // site: measuring it there would put a strlen on every checked operation that is not inlined,
  // while only a failing check ever reads the name.
  usize file_len;
  u32 line;
  u32 col;

  static constexpr usize UNMEASURED = ~usize{0};

  // A location from its parts; `file` is not NUL-terminated in general.
  static constexpr Location internal_constructor(const char* file, usize len, u32 line, u32 col) noexcept {
    return Location{file, len, line, col};
  }
  // The location of the call that supplies this default argument.
#if defined(__clang__)
  // clang 14 has the builtins but not the library's source_location.
  static constexpr Location caller(const char* file = __builtin_FILE(), u32 line = __builtin_LINE(),
                                   u32 col = __builtin_COLUMN()) noexcept {
    return Location{file, UNMEASURED, line, col};
  }
#else
  static constexpr Location caller(::std::source_location s = ::std::source_location::current()) noexcept {
    return Location{s.file_name(), UNMEASURED, s.line(), s.column()};
  }
#endif

  constexpr str::Str file() const noexcept;
};

// An operand together with the location of the code that supplied it. Operators cannot take a
// defaulted location argument, so they take their operand as a `Located<T>` instead: the
// implicit conversion happens at the call site, and so does `caller()`. Once the operator is
// inlined, the location is a constant and costs nothing unless the check fails.
template <class T>
struct Located {
  T value;
  Location loc;
#if defined(__clang__)
  constexpr Located(T v, const char* file = __builtin_FILE(), u32 line = __builtin_LINE(),
                    u32 col = __builtin_COLUMN()) noexcept
      : value(v), loc{file, Location::UNMEASURED, line, col} {}
#else
  constexpr Located(T v, ::std::source_location s = ::std::source_location::current()) noexcept
      : value(v), loc{s.file_name(), Location::UNMEASURED, s.line(), s.column()} {}
#endif
};

}  // namespace keel::core::panic::location

// The location of a check of the library itself, at the line and column where this is written:
// KEEL_LOC_HERE("library/std/src/thread/mod").
#if defined(__clang__)
#define KEEL_LOC_HERE(file) KEEL_LOC(file, __LINE__, __builtin_COLUMN())
#else
#define KEEL_LOC_HERE(file) KEEL_LOC(file, __LINE__, ::std::source_location::current().column())
#endif

// A fixed location, as the library's own checks name them: KEEL_LOC("library/x", 10, 5).
#define KEEL_LOC(file, line, col)                                                         \
  (::keel::core::panic::location::Location{file, sizeof(file) - 1, static_cast<::keel::u32>(line), \
                                           static_cast<::keel::u32>(col)})
