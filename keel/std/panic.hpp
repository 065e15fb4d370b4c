// Catching and re-raising panics, the always-abort switch and the backtrace style.
//
//   auto r = keel::std::panic::catch_unwind([] { return risky(); });   // Result<T, Payload>
//   if (r.is_err()) {
//     Option<Str> text = payload_str(r.unwrap_err());                  // "boom" for panic("boom")
//     resume_unwind(std::move(r).unwrap_err_unchecked());              // raise it again, no report
//   }
//
// `catch_unwind` runs the callable inside a catch boundary: a panic inside it has already been
// reported by the hook; its C++ frames have run their destructors; the payload comes back as
// the error. A C++ exception (a foreign exception) reaching the boundary ends the process with
// the fatal runtime error "Keel cannot catch foreign exceptions".
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "keel/alloc/boxed.hpp"
#include "keel/core/any.hpp"
#include "keel/core/panic/box_me_up.hpp"
#include "keel/core/panic/location.hpp"
#include "keel/panic_unwind/imp.hpp"

namespace keel::std::panic {

// A caught panic's payload: a `Str` (a constant message), a `String` (a formatted one), or a
// value of the program's own (`panic_any`).
using Payload = ::keel::alloc::boxed::Box<core::dyn::Dyn<core::any::Any>>;

enum class BacktraceStyle : u8 { Short = 0, Full = 1, Off = 2 };

// The cached style: 0 not yet decided, else the style's number plus one.
KEEL_EXPORT extern ::std::atomic<u8> SHOULD_CAPTURE;

// The style of panic reports: decided once from KEEL_BACKTRACE (unset or "0": Off, "full":
// Full, anything else: Short) unless `set_backtrace_style` chose one. Always present here.
KEEL_EXPORT core::option::Option<BacktraceStyle> get_backtrace_style();
KEEL_EXPORT void set_backtrace_style(BacktraceStyle style) noexcept;

// From now on every panic in the process aborts after one line of output, without the hook.
KEEL_EXPORT void always_abort() noexcept;

// Raises `payload` again without running the hook (nothing is printed).
KEEL_EXPORT KEEL_NORETURN void resume_unwind(Payload payload);

// The payload's text when it is a `Str` or a `String`.
KEEL_EXPORT core::option::Option<core::str::Str> payload_str(const Payload& payload) noexcept;

}  // namespace keel::std::panic

namespace keel::std::panicking::try_ {
// For a catch boundary that caught `exception`: its payload, the panic counts brought back
// down. A foreign exception ends the process ("Keel cannot catch foreign exceptions").
KEEL_EXPORT panic::Payload cleanup(void* exception);
}  // namespace keel::std::panicking::try_

namespace keel::std::panicking {
// Panics with a payload of the program's own type: the hook runs (it reports "Box<dyn Any>"
// unless the value is a `Str` or a `String`), then the value unwinds as the payload.
KEEL_EXPORT KEEL_NORETURN void begin_panic_with(core::panic::BoxMeUpRef payload, const core::panic::location::Location& loc);

namespace detail {
// The `BoxMeUp` of `panic_any`: the value until the unwinder takes it.
template <class T>
struct AnyPayload {
  alignas(T) unsigned char storage[sizeof(T)];
  bool present;
  explicit AnyPayload(T&& v) : present(true) { ::new (static_cast<void*>(storage)) T(::std::move(v)); }
  AnyPayload(const AnyPayload&) = delete;
  ~AnyPayload() {
    if (present) value().~T();
  }
  T& value() noexcept { return *::std::launder(reinterpret_cast<T*>(storage)); }
  core::panic::RawAny take_box() {
    auto b = panic::Payload::template make<T>(::std::move(value()));
    value().~T();
    present = false;
    const auto* vt = &b.vtable();
    return core::panic::RawAny{b.into_raw(), vt};
  }
  core::any::AnyRef get() {
    if (!present) return core::any::AnyRef::of(present);
    return core::any::AnyRef::of(value());
  }
};

template <class R>
using Stored = ::std::conditional_t<::std::is_void_v<R>, Unit, R>;

// The data of one catch whose value travels through memory: the callable and, once it
// returned, its value, constructed in place.
template <class F, class R>
struct TryData {
  F* f;
  union {
    Stored<R> value;
  };
  explicit TryData(F* fn) noexcept : f(fn) {}
  TryData(const TryData&) = delete;
  ~TryData() {}
  static void call(void* p) {
    auto* d = static_cast<TryData*>(p);
    ::new (static_cast<void*>(&d->value)) Stored<R>((*d->f)());
  }
};

// Values that come back from the boundary in rax alone, with no trip through memory.
template <class R>
inline constexpr bool in_register =
    (::std::is_integral_v<R> || ::std::is_enum_v<R> || ::std::is_pointer_v<R>)&&sizeof(R) <= 8;

// What the boundary gives back, typed: rax as `f` left it, and the caught exception (rdx).
template <class R>
struct TryReturn {
  R value;
  void* exception;
};

// The boundary's callee when the callable is called directly with its own address: the
// callable's body, instantiated for its type (a callable that ends in a call ends in a jump).
template <class F, class R>
struct Direct {
  static R call(void* f) { return (*static_cast<F*>(f))(); }
};

// Runs `f` in a catch boundary; `Res` is the result type (`Ok()` for a void callable when
// `UnitOk` is false, `Ok(Unit{})` when it is true).
template <class Res, bool UnitOk, class F, class R>
Res try_call(F& f) {
  static_assert(!::std::is_reference_v<R>, "catch_unwind: the callable must return a value, not a reference");
  void* fp = const_cast<void*>(static_cast<const volatile void*>(&f));
  if constexpr (::std::is_void_v<R>) {
    ::KeelTryResult t = __keel_try(&Direct<F, void>::call, fp);
    if (KEEL_LIKELY(t.exception == nullptr)) {
      if constexpr (UnitOk) return core::result::Ok(Unit{});
      else return core::result::Ok();
    }
    return core::result::Err(try_::cleanup(t.exception));
  } else if constexpr (in_register<R>) {
    using Boundary = TryReturn<R> (*)(R (*)(void*), void*);
    TryReturn<R> t = reinterpret_cast<Boundary>(reinterpret_cast<void (*)()>(&__keel_try))(&Direct<F, R>::call, fp);
    if (KEEL_LIKELY(t.exception == nullptr)) return core::result::Ok(t.value);
    return core::result::Err(try_::cleanup(t.exception));
  } else {
    TryData<F, R> d(&f);
    ::KeelTryResult t = __keel_try(&TryData<F, R>::call, &d);
    if (KEEL_LIKELY(t.exception == nullptr)) {
      Res r(core::result::Ok(::std::move(d.value)));
      d.value.~Stored<R>();
      return r;
    }
    return core::result::Err(try_::cleanup(t.exception));
  }
}

// Runs `f` in a catch boundary: its value (Unit for void), or the caught payload.
template <class F, class R = ::std::invoke_result_t<F&>>
core::result::Result<Stored<R>, panic::Payload> catch_unwind_stored(F&& f) {
  return try_call<core::result::Result<Stored<R>, panic::Payload>, true, ::std::remove_reference_t<F>, R>(f);
}
}  // namespace detail
}  // namespace keel::std::panicking

namespace keel::std::panic {

// Runs `f` (no arguments) and gives its value, or the payload of a panic that unwound out of it.
template <class F, class R = ::std::invoke_result_t<F&>>
core::result::Result<R, Payload> catch_unwind(F&& f) {
  return panicking::detail::try_call<core::result::Result<R, Payload>, false, ::std::remove_reference_t<F>, R>(f);
}

// Panics with `value` as the payload, at the caller's location.
template <class T>
KEEL_NORETURN void panic_any(T value, const core::panic::location::Location& loc = core::panic::location::Location::caller()) {
  panicking::detail::AnyPayload<T> p(::std::move(value));
  panicking::begin_panic_with(core::panic::BoxMeUpRef::of(p), loc);
}

}  // namespace keel::std::panic

namespace keel::core::fmt {
template <> struct Debug<std::panic::BacktraceStyle> {
  static Result fmt(std::panic::BacktraceStyle s, Formatter& f) {
    return f.write_str(s == std::panic::BacktraceStyle::Short  ? Str("Short")
                       : s == std::panic::BacktraceStyle::Full ? Str("Full")
                                                               : Str("Off"));
  }
};
}  // namespace keel::core::fmt
