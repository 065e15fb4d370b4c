// `PanicInfo`: what a panic hands to the panic handler and the hook: the payload, the formatted
// message, the location of the check, and whether unwinding is allowed. Until the hook runs,
// the payload is an empty placeholder; the handler sets it to the real payload (a `Str` or a
// `String`, or a program's own value) just before it calls the hook.
//
// Display: "panicked at ", then "'message', " (or "'payload', " when there is no message and
// the payload is a `Str`), then the location.
#pragma once

#include "keel/core/any.hpp"
#include "keel/core/fmt/mod.hpp"
#include "keel/core/panic/location.hpp"

namespace keel::core::panic::panic_info {

struct PanicInfo {
  any::AnyRef payload_;
  const fmt::Arguments* message_;
  const location::Location* location_;
  bool can_unwind_;

  any::AnyRef payload() const noexcept { return payload_; }
  option::Option<const fmt::Arguments&> message() const noexcept {
    return option::Option<const fmt::Arguments&>::from_ptr(message_);
  }
  option::Option<const location::Location&> location() const noexcept {
    return option::Option<const location::Location&>::from_ptr(location_);
  }
  bool can_unwind() const noexcept { return can_unwind_; }
  void set_payload(any::AnyRef p) noexcept { payload_ = p; }
};

// The placeholder payload of a `PanicInfo` before the hook runs.
struct NoPayload {};
KEEL_EXPORT any::AnyRef no_payload() noexcept;

}  // namespace keel::core::panic::panic_info

// The panic handler, supplied by the std layer. Never returns.
extern "C" KEEL_EXPORT KEEL_NORETURN void keel_begin_unwind(const keel::core::panic::panic_info::PanicInfo* info);

namespace keel::core::fmt {
template <> struct Display<panic::location::Location> {
  KEEL_EXPORT static Result fmt(const panic::location::Location& l, Formatter& f);
};
template <> struct Display<panic::panic_info::PanicInfo> {
  KEEL_EXPORT static Result fmt(const panic::panic_info::PanicInfo& info, Formatter& f);
};
}  // namespace keel::core::fmt
