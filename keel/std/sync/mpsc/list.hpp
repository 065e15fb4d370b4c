// The unbounded channel behind `channel()`: a linked list of blocks of slots. Senders claim a
// slot by advancing the tail index with a compare-and-swap and then write it; the one receiver
// reads slots in order, waiting briefly for a claimed slot whose write is still in progress.
// A block is allocated for every 31 messages and freed by the receiver once it has read it.
// A receiver that finds nothing spins a little, then publishes a signal token and parks; a
// sender that sees a published token after its write takes it and wakes the receiver.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "keel/alloc/alloc.hpp"
#include "keel/core/option/option.hpp"
#include "keel/std/sync/mpsc/blocking.hpp"
#include "keel/std/sys/unix/thread.hpp"
#include "keel/std/time.hpp"

namespace keel::std::sync::mpsc::detail {

inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits a little for another thread that is in the middle of a short step: spins first, then
// yields the processor, so that a thread preempted in that step gets to finish it.
class Backoff {
 public:
  void snooze() noexcept {
    if (step_ < 6) {
      for (u32 i = 0; i < (1u << step_); ++i) spin_pause();
      ++step_;
    } else {
      ::keel::std::sys::unix::thread::yield_now();
    }
  }

 private:
  u32 step_ = 0;
};

// How often a receiver looks again (one pause instruction apart, some microseconds in all)
// before it parks: a reply that comes within that time costs no system call on either side.
inline constexpr int RECV_SPINS = 1000;

// Why a receive came back without a value.
enum class RecvFailure : u8 { Empty, Disconnected, Timeout };

template <class T>
class ListChannel {
  static constexpr usize LAP = 32;        // indices per block; the last one marks the block's end
  static constexpr usize BLOCK_CAP = 31;  // slots per block
  static constexpr usize WRITTEN = 1;
  static constexpr usize ABANDONED = 2;  // with WRITTEN: the sender's move of the value panicked

  struct Slot {
    alignas(T) unsigned char storage[sizeof(T)];
    ::std::atomic<usize> state;
    T* ptr() noexcept { return ::std::launder(reinterpret_cast<T*>(storage)); }
  };
  struct Block {
    ::std::atomic<Block*> next;
    Slot slots[BLOCK_CAP];
  };

 public:
  ListChannel() : head_block_(new_block()) { tail_block_.store(head_block_, ::std::memory_order_relaxed); }
  ListChannel(const ListChannel&) = delete;
  ListChannel& operator=(const ListChannel&) = delete;
  // Drops the messages nobody received. Runs once every handle is gone.
  ~ListChannel() noexcept(::std::is_nothrow_destructible_v<T>) {
    usize tail = tail_index_.load(::std::memory_order_relaxed);
    struct Free {  // the blocks are freed even when a message's destructor panics
      ListChannel* c;
      ~Free() {
        Block* b = c->head_block_;
        while (b) {
          Block* next = b->next.load(::std::memory_order_relaxed);
          free_block(b);
          b = next;
        }
      }
    } free{this};
    while (head_index_ != tail) {
      usize offset = head_index_ % LAP;
      if (offset == BLOCK_CAP) {
        Block* next = head_block_->next.load(::std::memory_order_relaxed);
        free_block(head_block_);
        head_block_ = next;
        ++head_index_;
        continue;
      }
      Slot& s = head_block_->slots[offset];
      ++head_index_;
      if (s.state.load(::std::memory_order_relaxed) == WRITTEN) s.ptr()->~T();
    }
  }

  // ---- senders

  void push(T&& value) {
    Block* next_block = nullptr;
    u32 backoff = 1;
    Backoff wait;
    usize tail = tail_index_.load(::std::memory_order_acquire);
    Block* block = tail_block_.load(::std::memory_order_acquire);
    for (;;) {
      usize offset = tail % LAP;
      if (offset == BLOCK_CAP) {
        // Another sender is installing the next block.
        wait.snooze();
        tail = tail_index_.load(::std::memory_order_acquire);
        block = tail_block_.load(::std::memory_order_acquire);
        continue;
      }
      // The sender that takes a block's last slot installs the next block: allocated before the
      // slot is claimed, so that nobody waits on an allocation.
      if (offset + 1 == BLOCK_CAP && next_block == nullptr) next_block = new_block();
      if (tail_index_.compare_exchange_weak(tail, tail + 1, ::std::memory_order_seq_cst, ::std::memory_order_acquire)) {
        if (offset + 1 == BLOCK_CAP) {
          tail_block_.store(next_block, ::std::memory_order_release);
          block->next.store(next_block, ::std::memory_order_release);
          tail_index_.store(tail + 2, ::std::memory_order_release);
          next_block = nullptr;
        }
        Slot& s = block->slots[offset];
        if (next_block) free_block(next_block);
        // The slot is claimed: it is marked done even if moving the value in panics, so that
        // the receiver skips it instead of waiting for it for ever.
        struct Publish {
          Slot& s;
          bool written = false;
          ~Publish() { s.state.store(written ? WRITTEN : WRITTEN | ABANDONED, ::std::memory_order_release); }
        } publish{s};
        ::new (static_cast<void*>(s.storage)) T(::std::move(value));
        publish.written = true;
        return;
      }
      // Lost the race to another sender: back off a little (more each time) so that the
      // senders do not all retry at once.
      block = tail_block_.load(::std::memory_order_acquire);
      for (u32 i = 0; i < backoff; ++i) spin_pause();
      if (backoff < 64) backoff *= 2;
    }
  }

  // After a push or a disconnection: wakes the receiver if it is parked (or about to).
  void wake_receiver() {
    if (to_wake_.load(::std::memory_order_seq_cst) == nullptr) return;
    if (void* raw = to_wake_.exchange(nullptr, ::std::memory_order_seq_cst))
      (void)blocking::SignalToken::from_raw(raw).signal();
  }

  bool receiver_gone() const noexcept { return receiver_gone_.load(::std::memory_order_acquire); }
  void add_sender() noexcept { senders_.fetch_add(1, ::std::memory_order_relaxed); }
  // True for the last sender.
  bool drop_sender() {
    if (senders_.fetch_sub(1, ::std::memory_order_acq_rel) != 1) return false;
    disconnected_.store(true, ::std::memory_order_seq_cst);
    wake_receiver();
    return true;
  }

  // ---- the receiver

  core::option::Option<T> try_pop() {
    for (;;) {
      bool abandoned = false;
      auto r = try_pop_slot(abandoned);
      if (!abandoned) return r;  // else an abandoned slot: look at the next one
    }
  }

  bool is_empty() const noexcept { return head_index_ == tail_index_.load(::std::memory_order_seq_cst); }

 private:
  core::option::Option<T> try_pop_slot(bool& abandoned) {
    usize head = head_index_;
    // The tail seen last time tells that slots up to it are claimed, without touching the
    // senders' cache line again.
    if (head >= seen_tail_) {
      seen_tail_ = tail_index_.load(::std::memory_order_seq_cst);
      if (head == seen_tail_) return core::option::None;
    }
    usize offset = head % LAP;
    Slot& s = head_block_->slots[offset];
    // Claimed: the write is under way.
    usize state;
    Backoff wait;
    while (((state = s.state.load(::std::memory_order_acquire)) & WRITTEN) == 0) wait.snooze();
    struct Advance {  // the slot is consumed even if moving the value out panics
      ListChannel* c;
      Slot& s;
      usize head, offset;
      bool has_value;
      ~Advance() {
        if (has_value) s.ptr()->~T();
        if (offset + 1 == BLOCK_CAP) {
          Block* next = c->head_block_->next.load(::std::memory_order_acquire);
          free_block(c->head_block_);
          c->head_block_ = next;
          c->head_index_ = head + 2;
        } else {
          c->head_index_ = head + 1;
        }
      }
    } advance{this, s, head, offset, state == WRITTEN};
    if (state != WRITTEN) {
      abandoned = true;
      return core::option::None;
    }
    return core::option::Some(::std::move(*s.ptr()));
  }

 public:
  bool disconnected() const noexcept { return disconnected_.load(::std::memory_order_seq_cst); }

  // Blocks until a message arrives, every sender is gone, or `deadline` (if any) passes.
  core::result::Result<T, RecvFailure> recv(const core::option::Option<::keel::std::time::Instant>& deadline) {
    for (;;) {
      if (auto v = try_pop(); v.is_some()) return core::result::Ok(::std::move(v).unwrap_unchecked());
      for (int i = 0; i < RECV_SPINS && is_empty(); ++i) spin_pause();
      if (!is_empty()) continue;
      if (disconnected()) return finish_disconnected();
      blocking::Tokens t = blocking::tokens();
      to_wake_.store(::std::move(t.signal).to_raw(), ::std::memory_order_seq_cst);
      // A message or the disconnection may have come before the token was published.
      if (!is_empty() || disconnected()) {
        take_back_token();
        continue;
      }
      if (deadline.is_none()) {
        ::std::move(t.wait).wait();
      } else if (!::std::move(t.wait).wait_max_until(*deadline)) {
        take_back_token();
        if (auto v = try_pop(); v.is_some()) return core::result::Ok(::std::move(v).unwrap_unchecked());
        if (disconnected()) return finish_disconnected();
        return core::result::Err(RecvFailure::Timeout);
      }
    }
  }

  // The receiver goes: later sends fail, and what is queued now is dropped.
  void drop_receiver() {
    receiver_gone_.store(true, ::std::memory_order_seq_cst);
    while (try_pop().is_some()) {
    }
  }

  // ---- the handles' count: the receiver, and the senders together, each hold one.
  void add_ref() noexcept { refs_.fetch_add(1, ::std::memory_order_relaxed); }
  static void release(ListChannel* c) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (c->refs_.fetch_sub(1, ::std::memory_order_acq_rel) != 1) return;
    struct Dealloc {
      ListChannel* c;
      ~Dealloc() { __keel_dealloc(c, sizeof(ListChannel), alignof(ListChannel)); }
    } d{c};
    c->~ListChannel();
  }
  static ListChannel* make() {
    void* raw = __keel_alloc(sizeof(ListChannel), alignof(ListChannel));
    if (!raw) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<ListChannel>());
    return ::new (raw) ListChannel();
  }

 private:
  core::result::Result<T, RecvFailure> finish_disconnected() {
    // Messages sent before the last sender went are still delivered.
    if (auto v = try_pop(); v.is_some()) return core::result::Ok(::std::move(v).unwrap_unchecked());
    return core::result::Err(RecvFailure::Disconnected);
  }
  void take_back_token() {
    // Null: a sender took it and signals (or has signalled) it; the stray unpark that leaves
    // is absorbed by every park loop.
    if (void* raw = to_wake_.exchange(nullptr, ::std::memory_order_seq_cst)) {
      blocking::SignalToken dropped = blocking::SignalToken::from_raw(raw);
    }
  }
  static Block* new_block() {
    void* raw = __keel_alloc(sizeof(Block), alignof(Block));
    if (!raw) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<Block>());
    Block* b = static_cast<Block*>(raw);
    ::new (static_cast<void*>(&b->next)) ::std::atomic<Block*>(nullptr);
    for (usize i = 0; i < BLOCK_CAP; ++i) ::new (static_cast<void*>(&b->slots[i].state)) ::std::atomic<usize>(0);
    return b;
  }
  static void free_block(Block* b) noexcept { __keel_dealloc(b, sizeof(Block), alignof(Block)); }

  // Senders' side.
  alignas(64) ::std::atomic<usize> tail_index_{0};
  ::std::atomic<Block*> tail_block_{nullptr};
  // The receiver's side.
  alignas(64) usize head_index_ = 0;
  usize seen_tail_ = 0;
  Block* head_block_;
  // Blocking and connection state.
  alignas(64) ::std::atomic<void*> to_wake_{nullptr};
  ::std::atomic<bool> disconnected_{false};   // every sender is gone
  ::std::atomic<bool> receiver_gone_{false};
  ::std::atomic<usize> senders_{1};
  ::std::atomic<usize> refs_{2};
};

}  // namespace keel::std::sync::mpsc::detail
