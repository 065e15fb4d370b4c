#include "keel/std/panicking.hpp"

#include "keel/alloc/fmt.hpp"
#include "keel/panic_unwind/raise.hpp"
#include "keel/std/sys/unix/locks/pthread_rwlock.hpp"
#include "keel/std/sys/unix/mod.hpp"
#include "keel/std/sys/unix/stdio.hpp"
#include "keel/std/sys_common/backtrace.hpp"
#include "keel/std/sys_common/thread_info.hpp"
#include "keel/std/sys_common/util.hpp"
#include "keel/std/thread/mod.hpp"

// A real frame: never inlined nor cloned, and its call is not a jump.
#if defined(__clang__)
#define KEEL_REAL_FRAME __attribute__((noinline))
#else
#define KEEL_REAL_FRAME __attribute__((noinline, noipa))
#endif
extern "C" KEEL_REAL_FRAME void __keel_end_short_backtrace(void (*f)(void*), void* data) {
  f(data);
  __asm__ volatile("" ::: "memory");
}

namespace keel::std::panicking {

using core::str::Str;
using panic::BacktraceStyle;
using sys::unix::stdio::RawStderrSink;

namespace {

// The hook: Default while the table pointer is null, else the Custom callable (owned).
constinit sys::unix::locks::pthread_rwlock::StaticRwLock HOOK_LOCK{};
void* HOOK_DATA = nullptr;
const core::dyn::VTable<Hook>* HOOK_VTABLE = nullptr;

::std::atomic<bool> FIRST_PANIC{true};
::std::atomic<CaptureReportFn> REPORT_CAPTURE{nullptr};

struct DefaultHookFn {
  void operator()(const PanicInfo& info) const { default_hook(info); }
};

// Prints the current thread's backtrace in `style`, under the backtrace lock.
void print_backtrace(core::fmt::Write& out, BacktraceStyle style) {
  (void)sys_common::backtrace::print(
      out, style == BacktraceStyle::Full ? sys_common::backtrace::PrintFmt::Full : sys_common::backtrace::PrintFmt::Short);
}

struct Report {
  Str name;
  Str message;
  const Location* location;
  core::option::Option<BacktraceStyle> style;
};

void write_report(core::fmt::Write& out, void* p) {
  const Report& r = *static_cast<const Report*>(p);
  (void)core::fmt::write_to(out, "thread '{}' panicked at '{}', {}\n", r.name, r.message, *r.location);
  if (r.style.is_none()) return;
  switch (*r.style) {
    case BacktraceStyle::Short:
    case BacktraceStyle::Full: print_backtrace(out, *r.style); break;
    case BacktraceStyle::Off:
      if (FIRST_PANIC.exchange(false, ::std::memory_order_seq_cst))
        (void)out.write_str(Str("note: run with `KEEL_BACKTRACE=1` environment variable to display a backtrace\n"));
      break;
  }
}

void check_not_panicking(const Location& loc) {
  if (thread::panicking()) core::panicking::panic(Str("cannot modify the panic hook from a panicking thread"), loc);
}

// Raises `payload` from the calling frame (the body of `keel_panic`, inlined); a failure to
// start unwinding is fatal.
[[gnu::cold, gnu::noinline]] KEEL_NORETURN void failed_to_initiate(u32 code) {
  core::fmt::fs::with_arguments(
      "failed to initiate panic, error {}", [](const core::fmt::Arguments& a) -> int { sys_common::util::rtabort(a); },
      code);
  __builtin_unreachable();
}

__attribute__((always_inline)) KEEL_NORETURN inline void raise_here(BoxMeUpRef payload) {
  failed_to_initiate(panic_unwind::real_imp::start_panic(payload));
}

KEEL_NORETURN void abort_with(Str line) {
  RawStderrSink err;
  (void)err.write_str(line);
  sys::unix::abort_internal();
}

}  // namespace

void set_report_capture(CaptureReportFn f) noexcept { REPORT_CAPTURE.store(f, ::std::memory_order_release); }

void default_hook(const PanicInfo& info) {
  core::option::Option<BacktraceStyle> style;
  if (panic_count::get_count() >= 2) style = BacktraceStyle::Full;
  else style = panic::get_backtrace_style();

  const Location& location = info.location().unwrap(KEEL_LOC("library/std/src/panicking", 273, 20));

  Str message("Box<dyn Any>");
  if (const Str* s = info.payload().downcast_ref<Str>()) message = *s;
  else if (const auto* s = info.payload().downcast_ref<::keel::alloc::string::String>()) message = s->as_str();

  // The report must not fail while it reports: a thread without a record (or whose record is
  // gone or borrowed) is reported as unnamed.
  auto thread = sys_common::thread_info::current_thread_if_registered();
  Str name("<unnamed>");
  if (thread.is_some()) {
    if (auto n = thread->name(); n.is_some()) name = *n;
  }

  Report report{name, message, &location, style};
  if (CaptureReportFn capture = REPORT_CAPTURE.load(::std::memory_order_acquire))
    if (capture(&write_report, &report)) return;
  RawStderrSink err;
  write_report(err, &report);
}

void set_hook(HookBox hook) {
  check_not_panicking(KEEL_LOC("library/std/src/panicking", 125, 9));
  HOOK_LOCK.l.write();
  void* old_data = HOOK_DATA;
  const core::dyn::VTable<Hook>* old_vtable = HOOK_VTABLE;
  HOOK_VTABLE = &hook.vtable();
  HOOK_DATA = hook.into_raw();
  HOOK_LOCK.l.write_unlock();
  if (old_vtable) HookBox dropped = HookBox::from_raw(old_data, old_vtable);
}

HookBox take_hook() {
  check_not_panicking(KEEL_LOC("library/std/src/panicking", 179, 9));
  HOOK_LOCK.l.write();
  void* old_data = HOOK_DATA;
  const core::dyn::VTable<Hook>* old_vtable = HOOK_VTABLE;
  HOOK_DATA = nullptr;
  HOOK_VTABLE = nullptr;
  HOOK_LOCK.l.write_unlock();
  if (old_vtable) return HookBox::from_raw(old_data, old_vtable);
  return HookBox::make<DefaultHookFn>();
}

namespace {
// A panic up to the start of unwinding: the counts, the abort decisions and the hook. Returns
// when the payload is to unwind.
__attribute__((always_inline)) inline void count_and_report(BoxMeUpRef payload, const core::fmt::Arguments* message,
                                                            const Location& location, bool can_unwind) {
  const bool must_abort = panic_count::increase();
  const usize panics = panic_count::get_count();

  // Decided before anything allocates or formats.
  if (panics > 2) abort_with(Str("thread panicked while processing panic. aborting.\n"));

  PanicInfo info{core::panic::panic_info::no_payload(), message, &location, can_unwind};
  if (must_abort) {
    RawStderrSink err;
    (void)core::fmt::write_to(err, "{}\npanicked after panic::always_abort(), aborting.\n", info);
    sys::unix::abort_internal();
  }

  HOOK_LOCK.l.read();
  info.set_payload(payload.get());
  if (HOOK_VTABLE) HOOK_VTABLE->slots.call(HOOK_DATA, info);
  else default_hook(info);
  HOOK_LOCK.l.read_unlock();

  if (panics > 1 || !can_unwind) abort_with(Str("thread panicked while panicking. aborting.\n"));
}
}  // namespace

void keel_panic_with_hook(BoxMeUpRef payload, const core::fmt::Arguments* message, const Location& location,
                          bool can_unwind) {
  count_and_report(payload, message, location, can_unwind);
  raise_here(payload);
}

namespace {
// Raises a boxed payload again (the work of `RewrapBox`): the box is released into the
// exception before the raise, so no clean-up of this frame covers the raise and the unwinder
// lands nowhere here.
__attribute__((always_inline)) KEEL_NORETURN inline void raise_without_hook(Payload& payload) {
  (void)panic_count::increase();
  if (__keel_catch_boundary_active == 0) failed_to_initiate(unwind::libunwind::URC_END_OF_STACK);
  const auto* vt = &payload.vtable();
  RawAny cause{payload.into_raw(), vt};
  failed_to_initiate(panic_unwind::real_imp::raise_cause(cause));
}
}  // namespace

void keel_panic_without_hook(Payload payload) { raise_without_hook(payload); }

}  // namespace keel::std::panicking

namespace keel::std::panic {
void resume_unwind(Payload payload) { panicking::raise_without_hook(payload); }
}  // namespace keel::std::panic

namespace keel::std::panicking {

void begin_panic_with(BoxMeUpRef payload, const Location& loc) {
  struct Cx {
    BoxMeUpRef payload;
    const Location* loc;
  } cx{payload, &loc};
  __keel_end_short_backtrace(
      [](void* p) {
        auto* c = static_cast<Cx*>(p);
        count_and_report(c->payload, nullptr, *c->loc, true);
      },
      &cx);
  raise_here(payload);
}

namespace begin_panic_handler {

RawAny StrPanicPayload::take_box() {
  auto b = Payload::make<Str>(text);
  const auto* vt = &b.vtable();
  return RawAny{b.into_raw(), vt};
}

::keel::alloc::string::String& PanicPayload::fill() {
  if (string.is_none()) {
    ::keel::alloc::string::String s;
    ::keel::alloc::string::StringSink sink(s);
    (void)core::fmt::write(sink, *inner);  // a formatting error keeps what was written
    string = ::std::move(s);
  }
  return *string;
}

core::any::AnyRef PanicPayload::get() { return core::any::AnyRef::of(fill()); }

RawAny PanicPayload::take_box() {
  ::keel::alloc::string::String s = ::std::move(fill());
  *string = ::keel::alloc::string::String();
  auto b = Payload::make<::keel::alloc::string::String>(::std::move(s));
  const auto* vt = &b.vtable();
  return RawAny{b.into_raw(), vt};
}

namespace {
struct Closure {
  BoxMeUpRef payload;
  const core::fmt::Arguments* message;
  const Location* location;
  bool can_unwind;
};

// Runs inside the short-backtrace marker: the counts and the hook. It returns when the payload
// is to unwind, and the frame that called the marker raises it, so that the unwinder's two
// walks start from that frame and pass neither this one nor the marker.
void closure(void* p) {
  const Closure& c = *static_cast<const Closure*>(p);
  count_and_report(c.payload, c.message, *c.location, c.can_unwind);
}
}  // namespace

}  // namespace begin_panic_handler

RawAny RewrapBox::take_box() noexcept {
  const auto* vt = &inner.vtable();
  return RawAny{inner.into_raw(), vt};
}

core::any::AnyRef RewrapBox::get() noexcept { return core::any::as_any_ref(inner.as_ref()); }

namespace try_ {
Payload cleanup(void* exception) {
  RawAny cause = __keel_panic_cleanup(exception);
  panic_count::decrease();
  return Payload::from_raw(cause.data, cause.vtable);
}
}  // namespace try_

}  // namespace keel::std::panicking

extern "C" void keel_begin_unwind(const keel::core::panic::panic_info::PanicInfo* info) {
  using keel::core::panic::location::Location;
  using namespace keel::std::panicking::begin_panic_handler;
  const Location& location = info->location().unwrap(KEEL_LOC("library/std/src/panicking", 582, 15));
  const keel::core::fmt::Arguments& message = info->message().unwrap(KEEL_LOC("library/std/src/panicking", 583, 15));
  // The payload lives in this frame; the marker's callee runs the hook and returns, and the
  // exception is raised from here.
  if (auto text = message.as_str(); text.is_some()) {
    StrPanicPayload payload{*text};
    Closure c{keel::core::panic::BoxMeUpRef::of(payload), &message, &location, info->can_unwind()};
    __keel_end_short_backtrace(&closure, &c);
    keel::std::panicking::raise_here(c.payload);
  }
  keel::core::panic::RawAny cause;
  {
    // Its String is moved into the box before the raise, so no clean-up covers the raise.
    PanicPayload payload(&message);
    Closure c{keel::core::panic::BoxMeUpRef::of(payload), &message, &location, info->can_unwind()};
    __keel_end_short_backtrace(&closure, &c);
    if (__keel_catch_boundary_active == 0)
      keel::std::panicking::failed_to_initiate(keel::unwind::libunwind::URC_END_OF_STACK);
    cause = payload.take_box();
  }
  keel::std::panicking::failed_to_initiate(keel::panic_unwind::real_imp::raise_cause(cause));
}

extern "C" void keel_panic(keel::core::panic::BoxMeUpRef payload) { keel::std::panicking::raise_here(payload); }

