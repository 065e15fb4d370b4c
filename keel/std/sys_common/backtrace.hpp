// The process-wide backtrace lock, the printing of the current stack for panic reports, and the
// marker frames that delimit the short form.
//
//   { auto g = sys_common::backtrace::lock(); ... walk, resolve, print ... }
//
// `LOCK` serialises every stack walk, symbol resolution and backtrace print of the process (the
// resolver's caches are not thread-safe). It is not reentrant. A thread that already holds it
// and asks again (a panic raised inside symbol resolution reaches the panic hook, which prints a
// backtrace) does not wait for itself: `lock()` then returns a guard that holds nothing and
// reports `reentered()`, and the printer walks the stack without resolving any symbol (the
// caches are mid-update), printing each frame's address for offline resolution.
#pragma once

#include "keel/backtrace/print.hpp"
#include "keel/core/fmt/mod.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::std::sys_common::backtrace {

namespace lock_ns {
class KEEL_EXPORT Guard {
 public:
  Guard(Guard&& o) noexcept : owns_(o.owns_) { o.owns_ = false; }
  Guard(const Guard&) = delete;
  ~Guard();
  // True when the calling thread already held the lock (this guard holds nothing).
  bool reentered() const noexcept { return !owns_; }

 private:
  friend Guard lock() noexcept;
  explicit Guard(bool owns) noexcept : owns_(owns) {}
  bool owns_;
};
// Takes LOCK (waits for other threads; never for the calling thread itself).
KEEL_EXPORT Guard lock() noexcept;
// Whether the calling thread holds LOCK now.
KEEL_EXPORT bool held_by_current_thread() noexcept;
}  // namespace lock_ns
using lock_ns::Guard;
using lock_ns::lock;

using backtrace_keel::print::PrintFmt;

// Writes a file name of a frame: a wide name is "<unknown>"; in Short, an absolute path under
// `cwd` (by whole components) whose rest is UTF-8 prints as "./" + the rest; otherwise the path
// lossily.
KEEL_EXPORT core::fmt::Result output_filename(core::fmt::Formatter& f,
                                              const backtrace_keel::types::BytesOrWideString& file, PrintFmt format,
                                              core::option::Option<core::slice::Slice<const u8>> cwd);

// Prints the current stack in `format`: "stack backtrace:\n", the frames (in Short, only those
// between `__keel_end_short_backtrace` and `__keel_begin_short_backtrace`, at most 101 examined),
// then in Short the note about `KEEL_BACKTRACE=full`. Takes LOCK for the whole print.
KEEL_EXPORT core::fmt::Result print(core::fmt::Write& out, PrintFmt format);

namespace _print {
// The current stack as a value to format with `{}` (takes LOCK while it is formatted).
struct DisplayBacktrace {
  PrintFmt format;
};
// The printer itself; expects LOCK to be held (or reentered).
KEEL_EXPORT core::fmt::Result _print_fmt(core::fmt::Formatter& f, PrintFmt format, bool resolve = true);
}  // namespace _print

}  // namespace keel::std::sys_common::backtrace

// The start marker of short backtraces: calls `f(data)` as a real call frame of its own. The
// program's entry function and every thread's main function run inside it.
extern "C" KEEL_EXPORT void __keel_begin_short_backtrace(void (*f)(void*), void* data);

namespace keel::std::sys_common::backtrace {
// Runs `f` inside the start marker and gives its value.
template <class F>
auto begin_short_backtrace(F&& f) -> decltype(f()) {
  using R = decltype(f());
  using Fn = ::std::remove_reference_t<F>;
  if constexpr (::std::is_void_v<R>) {
    __keel_begin_short_backtrace([](void* p) { (*static_cast<Fn*>(p))(); }, const_cast<void*>(static_cast<const void*>(&f)));
  } else {
    struct Cx {
      Fn* f;
      alignas(R) unsigned char value[sizeof(R)];
    } cx{&f, {}};
    __keel_begin_short_backtrace([](void* p) {
      auto* c = static_cast<Cx*>(p);
      ::new (static_cast<void*>(c->value)) R((*c->f)());
    }, &cx);
    R* v = reinterpret_cast<R*>(cx.value);
    R out(::std::move(*v));
    v->~R();
    return out;
  }
}
}  // namespace keel::std::sys_common::backtrace

namespace keel::core::fmt {
template <> struct Display<std::sys_common::backtrace::_print::DisplayBacktrace> {
  KEEL_EXPORT static Result fmt(const std::sys_common::backtrace::_print::DisplayBacktrace& d, Formatter& f);
};
}  // namespace keel::core::fmt
