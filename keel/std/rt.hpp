// The start-up frame: every program enters keel through `lang_start_internal`, which prepares
// the process, runs the entry function, runs the shutdown work once and returns the exit code.
//
// A C++ program adapts its own entry function with `lang_start` (or the `KEEL_MAIN` macro):
//
//   int run() { ...; return 0; }
//   int main(int argc, char** argv) { return keel::std::rt::lang_start(run, argc, argv); }
//   // or simply: KEEL_MAIN(run)
//
// The entry function may return `void` (exit code 0) or an integer (its low 32 bits). Start-up
// makes descriptors 0 to 2 valid (reopening /dev/null), sets SIGPIPE per the mode (ignored by
// default) and names the main thread "main". Start-up, the entry function and the shutdown work
// each run inside a catch boundary: a panic in the entry function gives exit code 101 after its
// report; one in start-up or shutdown is the fatal runtime error "initialization or cleanup bug";
// a payload whose drop panics is "drop of the panic payload panicked".
#pragma once

#include <type_traits>
#include <utility>

#include "keel/core/dyn.hpp"
#include "keel/std/sys/unix/mod.hpp"

namespace keel::std::rt {

// The entry callable: invoked once through its shared-reference call operation.
struct EntryFn {
  struct Slots {
    i32 (*call)(const void*);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{[](const void* p) -> i32 { return (*static_cast<const T*>(p))(); }};
  }
};
using EntryRef = core::dyn::DynRef<EntryFn>;

// Runs `main` inside the frame; returns its result sign-extended, or 101 after a panic.
KEEL_EXPORT isize lang_start_internal(EntryRef main, isize argc, const u8* const* argv, u8 sigpipe);
// Start-up steps 1 to 8; called once, by the frame.
KEEL_EXPORT void init(isize argc, const u8* const* argv, u8 sigpipe);
// The shutdown work; runs at most once per process however often it is called.
KEEL_EXPORT void cleanup();

// Adapts a C++ entry function (returning void or an integer) to the frame.
template <class F>
int lang_start(F&& main, int argc, char** argv, u8 sigpipe = sys::unix::SIGPIPE_SIG_IGN) {
  auto entry = [&main]() -> i32 {
    if constexpr (::std::is_void_v<decltype(main())>) {
      main();
      return 0;
    } else {
      return static_cast<i32>(main());
    }
  };
  return static_cast<int>(lang_start_internal(EntryRef::of(entry), argc,
                                              reinterpret_cast<const u8* const*>(argv), sigpipe));
}

}  // namespace keel::std::rt

// Defines C `main` to run `entry` (a function of no arguments) inside the start-up frame.
#define KEEL_MAIN(entry) \
  int main(int argc, char** argv) { return ::keel::std::rt::lang_start(entry, argc, argv); }
