/*
 * Drives an initialiser through one atomic word whose low two bits are the state and whose other
 * bits, while it runs, are the address of the newest waiter's node. `call_inner` claims the word
 * by compare-exchange; threads that find it running push a node in `wait` and park. When the
 * initialiser ends, the `WaiterQueue` destructor swaps in the final state and wakes the list it
 * took out.
 */
#include "keel/std/sync/once.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/thread/mod.hpp"

namespace keel::std::sync {

namespace {

// A waiting thread's node, on its own stack; aligned so that its address leaves the state bits
// free.
struct alignas(8) Waiter {
  core::option::Option<thread::Thread> thread;
  ::std::atomic<bool> signaled;
  Waiter* next;
};

// Publishes the final state and wakes every waiter when dropped (also when the initialiser
// unwinds).
struct WaiterQueue {
  ::std::atomic<usize>& state_and_queue;
  usize set_state_on_drop_to;

  ~WaiterQueue() {
    usize old = state_and_queue.exchange(set_state_on_drop_to, ::std::memory_order_seq_cst);
    if ((old & ONCE_STATE_MASK) != ONCE_RUNNING)
      core::panicking::panic_at(KEEL_LOC_HERE("library/std/src/sys_common/once/generic"),
                                "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`", old & ONCE_STATE_MASK,
                                ONCE_RUNNING);
    Waiter* queue = reinterpret_cast<Waiter*>(old & ~ONCE_STATE_MASK);
    while (queue) {
      // `next` and the thread handle are read out before `signaled` is set, because the waiter may
      // then return and end the frame holding the node.
      Waiter* next = queue->next;
      thread::Thread t = queue->thread.take().unwrap(KEEL_LOC_HERE("library/std/src/sys_common/once/generic"));
      queue->signaled.store(true, ::std::memory_order_release);
      // The node may be gone from here on.
      t.unpark();
      queue = next;
    }
  }
};

void wait(::std::atomic<usize>& state_and_queue, usize current) {
  for (;;) {
    if ((current & ONCE_STATE_MASK) != ONCE_RUNNING) return;
    Waiter node{thread::current(), false, reinterpret_cast<Waiter*>(current & ~ONCE_STATE_MASK)};
    usize me = reinterpret_cast<usize>(&node);
    // On failure `current` is reloaded, so the next round rechecks the state and links a new node
    // to the new head. On success a node at 0x1000 is stored as 0x1002.
    if (!state_and_queue.compare_exchange_strong(current, me | ONCE_RUNNING, ::std::memory_order_seq_cst)) {
      continue;
    }
    while (!node.signaled.load(::std::memory_order_acquire)) thread::park();
    return;
  }
}

}  // namespace

void Once::call_inner(bool ignore_poisoning, InitRef init) {
  usize state = state_and_queue_.load(::std::memory_order_acquire);
  for (;;) {
    switch (state) {
      case ONCE_COMPLETE: return;
      case ONCE_POISONED:
        if (!ignore_poisoning)
          core::panicking::panic(core::str::Str("Once instance has previously been poisoned"),
                                 KEEL_LOC_HERE("library/std/src/sys_common/once/generic"));
        [[fallthrough]];
      case ONCE_INCOMPLETE: {
        if (!state_and_queue_.compare_exchange_strong(state, ONCE_RUNNING, ::std::memory_order_seq_cst))
          continue;
        // Poisoned is the default outcome: if the initialiser unwinds, the assignment after the
        // call is skipped and the destructor publishes this value.
        WaiterQueue queue{state_and_queue_, ONCE_POISONED};
        OnceState once_state{state == ONCE_POISONED, ONCE_COMPLETE};
        init.call(init.data, once_state);
        queue.set_state_on_drop_to = once_state.set_state_on_drop_to_;
        return;
      }
      default:
        if ((state & ONCE_STATE_MASK) != ONCE_RUNNING)
          core::panicking::panic(core::str::Str("assertion failed: state_and_queue.addr() & STATE_MASK == RUNNING"),
                                 KEEL_LOC_HERE("library/std/src/sys_common/once/generic"));
        wait(state_and_queue_, state);
        // The run waited for may have ended poisoned, so the state is judged afresh: a forced call
        // can then claim it.
        state = state_and_queue_.load(::std::memory_order_acquire);
    }
  }
}

}  // namespace keel::std::sync
