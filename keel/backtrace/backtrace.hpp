// Walking the calling thread's stack through the system unwinder (`_Unwind_Backtrace`).
//
//   trace_unsynchronized([&](const Frame& f) { ips.push(f.ip()); return true; });
//
// A Frame is either the unwinder's live context (valid only inside the walk's callback) or a
// cloned record (ip, stack pointer, symbol address) that can be kept. The walk itself allocates
// nothing; the callback may panic (the panic unwinds out of the walk).
// The unsynchronized walkers must be called with the backtrace lock held
// (`std::sys_common::backtrace::lock`) whenever their frames are resolved.
#pragma once

#include <type_traits>

#include "keel/core/fmt/mod.hpp"
#include "keel/core/primitive.hpp"

struct _Unwind_Context;

namespace keel::std::backtrace_keel::backtrace {

class KEEL_EXPORT Frame {
 public:
  // A live frame over the unwinder's context.
  static Frame live(_Unwind_Context* cx) noexcept {
    Frame f;
    f.cx_ = cx;
    return f;
  }
  // A cloned frame with the given values.
  static Frame cloned(usize ip, usize sp, usize symbol_address) noexcept {
    Frame f;
    f.ip_ = ip;
    f.sp_ = sp;
    f.symbol_address_ = symbol_address;
    return f;
  }
  // The instruction pointer: a return address for every frame but the innermost.
  usize ip() const noexcept;
  // The canonical frame address (`_Unwind_GetCFA`).
  usize sp() const noexcept;
  // On this platform, the instruction pointer.
  usize symbol_address() const noexcept { return ip(); }
  // A copy that stays valid after the walk.
  Frame clone() const noexcept { return cloned(ip(), sp(), symbol_address()); }

 private:
  _Unwind_Context* cx_ = nullptr;
  usize ip_ = 0, sp_ = 0, symbol_address_ = 0;
};

using TraceFn = bool (*)(void* cx, const Frame& frame);

// Calls `f` for each frame from the innermost outwards until it returns false.
KEEL_EXPORT void trace_unsynchronized(TraceFn f, void* cx);

template <class F>
void trace_unsynchronized(F&& f) {
  using Fn = ::std::remove_reference_t<F>;
  trace_unsynchronized([](void* c, const Frame& fr) -> bool { return (*static_cast<Fn*>(c))(fr); },
                       const_cast<void*>(static_cast<const void*>(&f)));
}

namespace libunwind::trace {
// The callback handed to `_Unwind_Backtrace`: the live frame goes to the walker's callback;
// 0 (`_URC_NO_REASON`) asks for more frames, 9 (`_URC_FAILURE`) ends the walk.
KEEL_EXPORT int trace_fn(_Unwind_Context* cx, void* arg);
}  // namespace libunwind::trace

}  // namespace keel::std::backtrace_keel::backtrace

namespace keel::core::fmt {
template <> struct Debug<std::backtrace_keel::backtrace::Frame> {
  KEEL_EXPORT static Result fmt(const std::backtrace_keel::backtrace::Frame& f, Formatter& fm);
};
}  // namespace keel::core::fmt
