// Panic probes, one per mode (argv[1]); each runs inside the start-up frame unless stated, and
// notes what it sees on standard error (the report goes there too).
//   report          panics "boom" at src/main:2:5
//   twice           two panics caught in the entry, then returns 0 (the note comes once)
//   thread NAME     a spawned thread (named NAME, or unnamed for "-") panics; main joins it
//                   and prints what join gave
//   style           prints the backtrace style, changes KEEL_BACKTRACE, prints it again
//   full            set_backtrace_style(Full), then panics
//   nested          a destructor panics while a panic unwinds through it
//   always_abort    always_abort(), a hook that prints, then a panic
//   third           a hook that always panics
//   hook_in_hook    a hook that calls set_hook
//   resume          catches a panic, then resume_unwind of its payload from the entry
//   any             panic_any(42)
//   foreign         a C++ throw reaching catch_unwind
//   rethrow         a C++ catch (...) that swallows a panic
//   no_unwind       core::panicking::panic_no_unwind
//   drop_panics     the entry ends with a payload whose destructor panics
//   raw_thread      a thread not started by keel panics (no catch boundary at all)
//   no_frame        main panics without the start-up frame
//   no_frame_fmt    the same with a formatted message
//   resume_no_frame main raises a payload again with resume_unwind, without the start-up frame
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keel/core/panic/assert.hpp"
#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/thread/spawn.hpp"

namespace kp = keel::std::panic;
namespace kk = keel::std::panicking;
using keel::core::panic::panic_info::PanicInfo;

namespace {

void note(const char* s) { (void)!write(2, s, strlen(s)); }
void note(const keel::String& s) { (void)!write(2, s.as_str().data(), s.len()); }

KEEL_NORETURN void boom() { keel::core::panicking::panic(keel::Str("boom"), KEEL_LOC("src/main", 2, 5)); }

struct PanicsOnDrop {
  ~PanicsOnDrop() noexcept(false) { keel::core::panicking::panic(keel::Str("second"), KEEL_LOC("src/drop", 7, 9)); }
};

const char* g_arg;

int run(const char* mode) {
  if (!strcmp(mode, "report")) boom();
  if (!strcmp(mode, "twice")) {
    for (int i = 0; i < 2; ++i) (void)kp::catch_unwind([] { boom(); });
    note("entry returns\n");
    return 0;
  }
  if (!strcmp(mode, "thread")) {
    auto body = []() -> int { keel::panic("worker {}", "boom"); };
    auto h = strcmp(g_arg, "-") ? keel::std::thread::Builder().name(keel::String(keel::Str(g_arg))).spawn(body).unwrap()
                                : keel::std::thread::Builder().spawn(body).unwrap();
    auto r = std::move(h).join();
    if (r.is_ok()) {
      note("joined: Ok\n");
    } else {
      auto text = kp::payload_str(r.unwrap_err());
      fprintf(stderr, "joined: Err %.*s\n", text.is_some() ? static_cast<int>(text->len()) : 6,
              text.is_some() ? text->data() : "<none>");
    }
    return 0;
  }
  if (!strcmp(mode, "style")) {
    auto show = [] {
      auto s = kp::get_backtrace_style();
      note(keel::format("{:?}\n", *s));
    };
    show();
    setenv("KEEL_BACKTRACE", "full", 1);  // read once: no effect
    show();
    return 0;
  }
  if (!strcmp(mode, "full")) {
    kp::set_backtrace_style(kp::BacktraceStyle::Full);
    boom();
  }
  if (!strcmp(mode, "nested")) {
    PanicsOnDrop d;
    boom();
  }
  if (!strcmp(mode, "always_abort")) {
    kk::set_hook([](const PanicInfo&) { note("hook ran\n"); });
    kp::always_abort();
    boom();
  }
  if (!strcmp(mode, "third")) {
    kk::set_hook([](const PanicInfo&) {
      note("hook\n");
      keel::core::panicking::panic(keel::Str("from the hook"), KEEL_LOC("src/hook", 1, 1));
    });
    boom();
  }
  if (!strcmp(mode, "hook_in_hook")) {
    kk::set_hook([](const PanicInfo& info) {
      note(keel::format("hook: {}\n", info));
      kk::set_hook([](const PanicInfo&) {});
    });
    boom();
  }
  if (!strcmp(mode, "resume")) {
    auto r = kp::catch_unwind([] { boom(); });
    note("caught\n");
    kp::resume_unwind(std::move(r).unwrap_err_unchecked());
  }
  if (!strcmp(mode, "any")) kp::panic_any(42, KEEL_LOC("src/any", 3, 4));
  if (!strcmp(mode, "foreign")) {
    (void)kp::catch_unwind([] { throw 7; });
    note("not reached\n");
    return 0;
  }
  if (!strcmp(mode, "rethrow")) {
    try {
      boom();
    } catch (...) {
      note("swallowed\n");
    }
    note("not reached\n");
    return 0;
  }
  if (!strcmp(mode, "no_unwind")) keel::core::panicking::panic_no_unwind();
  if (!strcmp(mode, "drop_panics")) kp::resume_unwind(kp::Payload::make<PanicsOnDrop>());
  fprintf(stderr, "unknown mode %s\n", mode);
  return 2;
}

const char* g_mode;

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "";
  g_arg = argc > 2 ? argv[2] : "-";
  if (!strcmp(g_mode, "raw_thread")) {
    pthread_t t;
    pthread_create(
        &t, nullptr, [](void*) -> void* { boom(); }, nullptr);
    pthread_join(t, nullptr);
    note("not reached\n");
    return 0;
  }
  if (!strcmp(g_mode, "no_frame")) boom();
  if (!strcmp(g_mode, "resume_no_frame")) kp::resume_unwind(kp::Payload::make<int>(1));
  if (!strcmp(g_mode, "no_frame_fmt")) keel::core::panicking::panic_at(KEEL_LOC("src/main", 2, 5), "boom {}", 7);
  return keel::std::rt::lang_start([] { return run(g_mode); }, argc, argv);
}
