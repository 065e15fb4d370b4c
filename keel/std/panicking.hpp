// The panic handler of the std layer: the payload types, the panic hook with its default report
// on standard error, and the path from a failed check to the start of unwinding.
//
//   keel::std::panicking::set_hook([](const PanicInfo& info) { ... });  // replaces the report
//   auto previous = keel::std::panicking::take_hook();                // back to the default
//
// A panic: the counts go up (a third nested panic on one thread aborts at once; after
// `always_abort` every panic aborts after one line), the hook runs under HOOK_LOCK held for
// reading, then a second panic during unwinding or a panic that must not unwind aborts with
// "thread panicked while panicking. aborting."; otherwise the payload unwinds to the nearest
// catch boundary.
//
// The default report: "thread '{name}' panicked at '{message}', {location}\n" ("<unnamed>" for
// a thread without a name), then the backtrace in the style from KEEL_BACKTRACE, or once per
// process "note: run with `KEEL_BACKTRACE=1` environment variable to display a backtrace\n".
#pragma once

#include <atomic>
#include <utility>

#include "keel/alloc/string.hpp"
#include "keel/core/panic/box_me_up.hpp"
#include "keel/core/panic/panic_info.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking/panic_count.hpp"

namespace keel::std::panicking {

using core::panic::BoxMeUpRef;
using core::panic::RawAny;
using core::panic::location::Location;
using core::panic::panic_info::PanicInfo;
using panic::Payload;

// The hook interface: a callable over a `PanicInfo`, run under the shared hook lock (so it may
// run on several panicking threads at once).
struct Hook {
  struct Slots {
    void (*call)(const void* self, const PanicInfo& info);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{[](const void* p, const PanicInfo& info) { (*static_cast<const T*>(p))(info); }};
  }
};
using HookBox = ::keel::alloc::boxed::Box<core::dyn::Dyn<Hook>>;

inline void call_hook(const HookBox& h, const PanicInfo& info) { h.slots().call(h.data(), info); }

// Installs `hook` as the custom hook; the previous custom hook is destroyed after the lock is
// released. Panics with "cannot modify the panic hook from a panicking thread".
KEEL_EXPORT void set_hook(HookBox hook);
template <class F>
  requires(!::std::same_as<::std::remove_cvref_t<F>, HookBox>)
void set_hook(F&& hook) {
  set_hook(HookBox::from_value(::std::forward<F>(hook)));
}
// Resets the hook to the default and gives the previous custom one (or a callable that runs
// `default_hook`). Panics as `set_hook`.
KEEL_EXPORT HookBox take_hook();
// The default report (above).
KEEL_EXPORT void default_hook(const PanicInfo& info);

// Counts, runs the hook, decides on aborting, and starts unwinding with `payload`. `message`
// may be null (a payload of the program's own).
KEEL_EXPORT KEEL_NORETURN void keel_panic_with_hook(BoxMeUpRef payload, const core::fmt::Arguments* message,
                                                    const Location& location, bool can_unwind);
// Counts without any check and without the hook, and raises the boxed payload again.
KEEL_EXPORT KEEL_NORETURN void keel_panic_without_hook(Payload payload);

namespace begin_panic_handler {
// The payload of a constant message: the text itself.
struct KEEL_EXPORT StrPanicPayload {
  core::str::Str text;
  RawAny take_box();
  core::any::AnyRef get() noexcept { return core::any::AnyRef::of(text); }
};
// The payload of a formatted message, formatted into a `String` the first time it is needed.
struct KEEL_EXPORT PanicPayload {
  const core::fmt::Arguments* inner;
  core::option::Option<::keel::alloc::string::String> string;
  explicit PanicPayload(const core::fmt::Arguments* a) noexcept : inner(a) {}
  RawAny take_box();
  core::any::AnyRef get();

 private:
  ::keel::alloc::string::String& fill();
};
}  // namespace begin_panic_handler

// The payload of `resume_unwind`: a box that is handed over as it is.
struct KEEL_EXPORT RewrapBox {
  Payload inner;
  RawAny take_box() noexcept;
  core::any::AnyRef get() noexcept;
};

// Where the default report goes while output capture is in use. The standard streams register
// this when a thread first installs a capture sink: it runs `report` with a sink over the
// calling thread's capture buffer (under the buffer's lock) and returns true, or returns false
// when the thread has no sink (the report then goes to the raw standard error).
using CaptureReportFn = bool (*)(void (*report)(core::fmt::Write& out, void* cx), void* cx);
KEEL_EXPORT void set_report_capture(CaptureReportFn f) noexcept;

}  // namespace keel::std::panicking

extern "C" {
// Starts unwinding with `payload`; a failure to start is the fatal runtime error "failed to
// initiate panic, error {}" with the unwinder's code.
KEEL_EXPORT KEEL_NORETURN void keel_panic(keel::core::panic::BoxMeUpRef payload);
// Calls `f(data)` as a real frame of its own: the end marker of short backtraces.
KEEL_EXPORT void __keel_end_short_backtrace(void (*f)(void*), void* data);
}
