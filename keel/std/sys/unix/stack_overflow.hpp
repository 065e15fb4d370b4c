// Stack overflow detection: one handler for SIGSEGV and SIGBUS, run on a per-thread alternate
// signal stack, that turns a fault inside the current thread's guard range into the report
//
//   thread '<name>' has overflowed its stack
//   fatal runtime error: stack overflow
//
// and SIGABRT. Any other fault gets the signal's default action, as if no handler had been
// installed. The handler is installed at start-up only over the default action: a program (or
// its host) that handles either signal itself keeps its handler, and then no thread gets an
// alternate stack for it.
#pragma once

#include <atomic>
#include <signal.h>

#include "keel/core/primitive.hpp"

namespace keel::std::sys::unix::stack_overflow {

namespace imp {

// Size of the usable part of each alternate stack (above its own guard page).
inline constexpr usize SIGSTKSZ_BYTES = 131072;

// Set when `init` installed the handler for at least one of the two signals.
KEEL_EXPORT extern ::std::atomic<bool> NEED_ALTSTACK;
// The main thread's alternate stack (the value `make_handler` gave it), or null.
KEEL_EXPORT extern ::std::atomic<void*> MAIN_ALTSTACK;

// Start-up: installs `signal_handler` for SIGSEGV and SIGBUS where their action is the default,
// then gives the calling (main) thread its alternate stack. Panics as `make_handler` does.
KEEL_EXPORT void init();
// Gives the calling thread an alternate signal stack when the handler needs one and the thread
// has none enabled: one mapping of a page plus 128 KiB whose lowest page is inaccessible.
// Returns the base of the usable stack, or null when nothing was installed. Panics with "failed
// to allocate an alternative stack: {}" or "failed to set up alternative stack guard page: {}"
// (the OS error) when the mapping cannot be made or protected.
KEEL_EXPORT void* make_handler();
// Disables the calling thread's alternate stack made by `make_handler` and unmaps it; nothing
// for null.
KEEL_EXPORT void drop_handler(void* handler) noexcept;
// The handler of SIGSEGV and SIGBUS. Async-signal-safety: it formats the report (and may create
// the thread record) only when the fault is an overflow, on the way to abort.
KEEL_EXPORT void signal_handler(int signum, siginfo_t* info, void* context);

}  // namespace imp

// The calling thread's alternate stack for as long as this value lives.
class Handler {
 public:
  static Handler make() { return Handler(imp::make_handler()); }
  Handler(Handler&& o) noexcept : data_(o.data_) { o.data_ = nullptr; }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  ~Handler() { imp::drop_handler(data_); }
  void* data() const noexcept { return data_; }

 private:
  explicit Handler(void* d) noexcept : data_(d) {}
  void* data_;
};

// Shutdown: releases the main thread's alternate stack, if `init` made one.
KEEL_EXPORT void cleanup() noexcept;

}  // namespace keel::std::sys::unix::stack_overflow
