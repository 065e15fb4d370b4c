/*
 * Holds the process-wide backtrace style in one atomic and reads text out of panic payloads. The
 * first get_backtrace_style looks at the environment and caches its answer; later calls, and calls
 * after set_backtrace_style, use the cached number.
 */
#include "keel/std/panic.hpp"

#include "keel/alloc/string.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/env.hpp"

namespace keel::std::panic {

::std::atomic<u8> SHOULD_CAPTURE{0};

core::option::Option<BacktraceStyle> get_backtrace_style() {
  switch (SHOULD_CAPTURE.load(::std::memory_order_acquire)) {
    case 0: break;
    case 1: return BacktraceStyle::Short;
    case 2: return BacktraceStyle::Full;
    case 3: return BacktraceStyle::Off;
    default:
      core::panicking::panic(core::str::Str("internal error: entered unreachable code"),
                             KEEL_LOC("library/std/src/panic", 240, 18));
  }
  BacktraceStyle style = BacktraceStyle::Off;
  // Read under the environment lock, as every environment read is.
  if (auto v = env::var_os(ffi::OsStr("KEEL_BACKTRACE")); v.is_some()) {
    const auto bytes = v->as_bytes();
    // Lengths are compared first, so "fullest" does not match "full" and gives Short, as an empty
    // value does.
    auto is = [&](const char* s, usize n) { return bytes.len() == n && __builtin_memcmp(bytes.data(), s, n) == 0; };
    if (is("0", 1)) style = BacktraceStyle::Off;
    else if (is("full", 4)) style = BacktraceStyle::Full;
    else style = BacktraceStyle::Short;
  }
  // Short, Full and Off are stored as 1, 2 and 3, keeping 0 for undecided; the switch above
  // reverses this.
  SHOULD_CAPTURE.store(static_cast<u8>(style) + 1, ::std::memory_order_release);
  return style;
}

void set_backtrace_style(BacktraceStyle style) noexcept {
  SHOULD_CAPTURE.store(static_cast<u8>(style) + 1, ::std::memory_order_release);
}

void always_abort() noexcept { panicking::panic_count::set_always_abort(); }

// Tries the two text types in turn; a payload of another type gives None.
core::option::Option<core::str::Str> payload_str(const Payload& payload) noexcept {
  const auto r = payload.as_ref();
  if (const auto* s = core::any::downcast_ref<core::str::Str>(r)) return *s;
  if (const auto* s = core::any::downcast_ref<::keel::alloc::string::String>(r)) return s->as_str();
  return core::option::None;
}

}  // namespace keel::std::panic
