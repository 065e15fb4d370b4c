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
// Appends the formatted text to a String. A lone placeholder ("{}", "{:?}"...) skips the walk,
// and a value with a direct text form goes straight into the String's spare capacity when that
// already has the room (never growing the String for it).
template <class... Args>
Result write_to(::keel::alloc::string::String& out, const format_string<Args...>& f, const Args&... args) {
  if constexpr (sizeof...(Args) == 1 && (HasDirectText<Args> && ...)) {
    if (f.lone() >= 0) {
      const u8 trait = static_cast<u8>(f.lone());
      const usize room = (DirectText<Args>::room(trait), ...);
      if (room != 0 && out.capacity() - out.len() >= room) {
        auto& v = out.as_mut_vec();
        char* p = reinterpret_cast<char*>(v.as_mut_ptr() + v.len());
        v.set_len(v.len() + (DirectText<Args>::write(p, trait, args), ...));
        return Ok();
      }
    }
  }
  ::keel::alloc::string::StringSink sink(out);
  if constexpr (sizeof...(Args) == 1)
    if (f.lone() >= 0) return fs::format_lone(sink, static_cast<u8>(f.lone()), args...);
  return fs::with_arguments(f, [&](const Arguments& a) { return fmt::write(sink, a); }, args...);
}
}  // namespace keel::core::fmt

// Debug forms of the alloc types.
#include "keel/alloc/fmt_debug.hpp"
