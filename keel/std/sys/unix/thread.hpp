// The native thread layer over POSIX threads: create with a stack size and a boxed callable,
// name the calling thread, join, detach; sleep, yield and the processor count.
#pragma once

#include <atomic>
#include <pthread.h>

#include "keel/alloc/boxed.hpp"
#include "keel/core/ffi/c_str.hpp"
#include "keel/core/time/duration.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys_common/thread_info.hpp"

namespace keel::std::sys::unix::thread {

namespace io = ::keel::std::io;

// A callable run once on the new thread.
struct FnOnce {
  struct Slots {
    void (*call)(void*);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{[](void* p) { (*static_cast<T*>(p))(); }};
  }
};
using BoxedMain = ::keel::alloc::boxed::Box<core::dyn::Dyn<FnOnce>>;

inline constexpr usize DEFAULT_MIN_STACK_SIZE = 2097152;
inline constexpr usize MAXTHREADNAMESIZE = 64;

class KEEL_EXPORT Thread {
 public:
  // A new thread running `main` with at least `stack` bytes of stack (at least
  // PTHREAD_STACK_MIN). When creation fails, `main` is dropped without running.
  static ::keel::std::io::Result<Thread> make(usize stack, BoxedMain main);
  // Names the calling thread (names longer than 63 bytes are cut to 63).
  static void set_name(core::ffi::c_str::CStr name);
  // Waits for the thread to end; panics with "failed to join thread: {}" on failure.
  void join() &&;
  pthread_t id() const noexcept { return id_; }
  pthread_t into_id() && noexcept {
    joined_ = true;
    return id_;
  }

  Thread(Thread&& o) noexcept : id_(o.id_), joined_(o.joined_) { o.joined_ = true; }
  Thread(const Thread&) = delete;
  // Dropping a thread that was not joined detaches it.
  ~Thread() {
    if (!joined_) pthread_detach(id_);
  }

 private:
  explicit Thread(pthread_t id) noexcept : id_(id), joined_(false) {}
  pthread_t id_;
  bool joined_;
};

// `nanosleep` for the whole duration, resuming after signals; no system call for zero.
KEEL_EXPORT void sleep(core::time::Duration dur);
KEEL_EXPORT void yield_now() noexcept;
KEEL_EXPORT ::keel::std::io::Result<usize> available_parallelism();

// Guard pages: the inaccessible memory right below a thread's stack, where an overflow faults.
namespace guard {
using Range = ::keel::std::sys_common::thread_info::GuardRange;
// The page size, stored by `init` at start-up (0 before).
KEEL_EXPORT extern ::std::atomic<usize> PAGE_SIZE;
// How far below the lowest address the main thread's stack may reach the system keeps free of
// other mappings: Linux's default stack guard gap of 256 pages.
inline constexpr usize STACK_GUARD_GAP_PAGES = 256;
// The main thread's guard, at start-up. This system guards the main thread's stack itself: the
// kernel grows the stack on demand up to its resource limit, refuses to grow it further, and
// keeps the gap below it free; an access there is the overflow. So nothing is mapped here (a
// page mapped at the stack's limit would push the kernel's gap above it, and the overflow would
// fault outside that page): the range returned is that gap, [lowest - gap, lowest), with
// `lowest` the lowest address the stack may reach, rounded up to a page. Panics with
// "assertion failed: page_size != 0" when the page size reads as 0. Nothing when the stack
// cannot be located.
KEEL_EXPORT core::option::Option<Range> init();
// The guard page the thread library placed under the calling thread's stack (a thread the
// library started): [lowest - page, lowest). Nothing when the stack cannot be located.
KEEL_EXPORT core::option::Option<Range> current();
}  // namespace guard

}  // namespace keel::std::sys::unix::thread

namespace keel::std::sys_common::thread {
// The default stack size of new threads: `KEEL_MIN_STACK` (decimal, read once) or 2 MiB.
KEEL_EXPORT usize min_stack();
}  // namespace keel::std::sys_common::thread
