/*
 * Keeps one lazily built record per thread, holding its Thread handle and stack guard. Access goes
 * through slot(), which builds the storage and registers its destructor on first use, and gives
 * null once that destructor has started. Readers that go through with_info fill an empty record
 * with an unnamed thread, so set must run before them on the same thread.
 */
#include "keel/std/sys_common/thread_info.hpp"

#include "keel/core/cell.hpp"
#include "keel/std/sys/unix/thread_local_dtor.hpp"
#include "keel/std/sys_common/util.hpp"

namespace keel::std::sys_common::thread_info {

namespace {

struct ThreadInfo {
  Option<GuardRange> stack_guard;
  ::keel::std::thread::Thread thread;
};

enum State : u8 { UNUSED = 0, ALIVE = 1, DESTROYED = 2 };

struct Slot {
  core::cell::RefCell<Option<ThreadInfo>> cell;
  State state;
};

// Constant-initialised storage: the cell is built in place on first use.
alignas(Slot) thread_local unsigned char THREAD_INFO_STORAGE[sizeof(Slot)];
// Kept outside the slot so that it can still be read after the slot has been destroyed.
thread_local State THREAD_INFO_STATE = UNUSED;

void destroy(void* p) {
  Slot* s = static_cast<Slot*>(p);
  // Marked before the destructor runs, so code reached from it finds the record gone instead of
  // using a half-destroyed one.
  THREAD_INFO_STATE = DESTROYED;
  s->~Slot();
}

// The slot, or null once destroyed.
Slot* slot() {
  if (THREAD_INFO_STATE == ALIVE) return reinterpret_cast<Slot*>(THREAD_INFO_STORAGE);
  if (THREAD_INFO_STATE == DESTROYED) return nullptr;
  Slot* s = ::new (static_cast<void*>(THREAD_INFO_STORAGE)) Slot{core::cell::RefCell<Option<ThreadInfo>>(), ALIVE};
  THREAD_INFO_STATE = ALIVE;
  sys::unix::thread_local_dtor::register_dtor(s, &destroy);
  return s;
}

template <class F>
auto with_info(F&& f) -> decltype(f(::std::declval<ThreadInfo&>())) {
  Slot* s = slot();
  if (!s) return core::option::None;
  // The exclusive borrow lasts until f returns, so f must not come back into this record.
  auto b = s->cell.borrow_mut();
  if (b->is_none()) b->emplace(ThreadInfo{core::option::None, ::keel::std::thread::Thread::make(core::option::None)});
  return f(**b);
}

}  // namespace

Option<::keel::std::thread::Thread> current_thread() {
  return with_info([](ThreadInfo& i) -> Option<::keel::std::thread::Thread> { return i.thread; });
}

Option<::keel::std::thread::Thread> current_thread_if_registered() noexcept {
  // Checks the state directly, because slot() would build the storage.
  if (THREAD_INFO_STATE != ALIVE) return core::option::None;
  Slot* s = reinterpret_cast<Slot*>(THREAD_INFO_STORAGE);
  // A record already borrowed further up the stack yields nothing here, where borrow_mut would
  // panic.
  auto b = s->cell.try_borrow_mut();
  if (b.is_err()) return core::option::None;
  auto& info = *b.unwrap_unchecked();
  if (info.is_none()) return core::option::None;
  return info->thread;
}

Option<GuardRange> stack_guard() {
  return with_info([](ThreadInfo& i) -> Option<GuardRange> { return i.stack_guard; });
}

void set(Option<GuardRange> guard, ::keel::std::thread::Thread thread) {
  Slot* s = slot();
  if (!s) {
    { ::keel::std::thread::Thread dropped(::std::move(thread)); }
    core::panicking::panic(core::str::Str("cannot access a Thread Local Storage value during or after destruction"),
                           KEEL_LOC_HERE("library/std/src/thread/local"));
  }
  auto b = s->cell.borrow_mut(KEEL_LOC("library/std/src/sys_common/thread_info", 43, 31));
  if (b->is_some()) util::rtabort_str(core::str::Str("assertion failed: thread_info.is_none()"));
  b->emplace(ThreadInfo{guard, ::std::move(thread)});
}

}  // namespace keel::std::sys_common::thread_info
