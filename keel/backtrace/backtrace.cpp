/*
 * Walks the stack by handing _Unwind_Backtrace a pointer to a Walk, from which trace_fn recovers
 * the caller's callback and argument at each step. A Frame reads its addresses from the unwinder's
 * context while it has one and from its stored copies otherwise.
 */
#include "keel/backtrace/backtrace.hpp"

#include "keel/core/fmt/builders.hpp"
#include "keel/core/fmt/debug_impls.hpp"
#include "keel/unwind/libunwind.hpp"

namespace keel::std::backtrace_keel::backtrace {

namespace uw = ::keel::unwind::libunwind;

usize Frame::ip() const noexcept { return cx_ ? static_cast<usize>(uw::_Unwind_GetIP(cx_)) : ip_; }
usize Frame::sp() const noexcept { return cx_ ? static_cast<usize>(uw::_Unwind_GetCFA(cx_)) : sp_; }

namespace {
struct Walk {
  TraceFn f;
  void* cx;
};
}  // namespace

namespace libunwind::trace {
int trace_fn(_Unwind_Context* cx, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  const Frame frame = Frame::live(cx);
  return w->f(w->cx, frame) ? 0 /* _URC_NO_REASON */ : 9 /* _URC_FAILURE */;
}
}  // namespace libunwind::trace

void trace_unsynchronized(TraceFn f, void* cx) {
  // The Walk can live on this stack frame because _Unwind_Backtrace has finished with it by the
  // time it returns, and trace_fn keeps no pointer to it.
  Walk w{f, cx};
  (void)uw::_Unwind_Backtrace(reinterpret_cast<uw::_Unwind_Trace_Fn>(&libunwind::trace::trace_fn), &w);
}

}  // namespace keel::std::backtrace_keel::backtrace

namespace keel::core::fmt {
Result Debug<std::backtrace_keel::backtrace::Frame>::fmt(const std::backtrace_keel::backtrace::Frame& f, Formatter& fm) {
  const void* ip = reinterpret_cast<const void*>(f.ip());
  const void* sym = reinterpret_cast<const void*>(f.symbol_address());
  return fm.debug_struct_field2_finish("Frame", "ip", ip, "symbol_address", sym);
}
}  // namespace keel::core::fmt
