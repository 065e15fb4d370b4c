// Formatting into owned strings.
//
//   String s = keel::format("{}-{:03}", "id", 7);   // "id-007"
#pragma once

#include "keel/alloc/string.hpp"
#include "keel/core/fmt/format_string.hpp"

namespace keel::alloc::fmt {

// The formatted text in a new String. Reserves an estimate of the length first; panics only if
// a formatting function reports an error (a String never fails).
inline string::String format(const core::fmt::Arguments& args) { return string::format_arguments(args); }

template <class... Args>
string::String format(const core::fmt::format_string<Args...>& f, const Args&... args) {
  return core::fmt::fs::with_arguments(f, [](const core::fmt::Arguments& a) { return format(a); }, args...);
}

}  // namespace keel::alloc::fmt

namespace keel::core::fmt {
// Appends the formatted text to a String.
template <class... Args>
Result write_to(::keel::alloc::string::String& out, const format_string<Args...>& f, const Args&... args) {
  ::keel::alloc::string::StringSink sink(out);
  return fs::with_arguments(f, [&](const Arguments& a) { return fmt::write(sink, a); }, args...);
}
}  // namespace keel::core::fmt

// Debug forms of the alloc types.
#include "keel/alloc/fmt_debug.hpp"
