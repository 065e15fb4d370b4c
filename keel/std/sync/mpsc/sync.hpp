// The FIFO of the senders blocked on a full bounded channel. Its nodes live in the blocked
// senders' own frames; the queue is not synchronised: the channel uses it only under its lock.
//
//   Node node;                                  // in the blocked sender's frame
//   WaitToken t = queue.enqueue(&node);         // under the channel's lock
//   unlock; ::std::move(t).wait();              // woken by the side that dequeues it
#pragma once

#include "keel/std/sync/mpsc/blocking.hpp"

namespace keel::std::sync::mpsc::sync {

struct Node {
  core::option::Option<blocking::SignalToken> token;
  Node* next = nullptr;
};

class KEEL_EXPORT Queue {
 public:
  // Makes a token pair for the calling thread, keeps the signal token in `node` (dropping one
  // it held), appends the node and returns the wait token.
  blocking::WaitToken enqueue(Node* node);
  // The token of the longest-waiting node, unlinked; nothing when empty. Panics with "called
  // `Option::unwrap()` on a `None` value" for a node without a token.
  core::option::Option<blocking::SignalToken> dequeue();
  bool is_empty() const noexcept { return head_ == nullptr; }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

// Why a bounded channel's receive came back without a value.
enum class Failure : u8 { Empty, Disconnected };

}  // namespace keel::std::sync::mpsc::sync

namespace keel::core::fmt {
template <> struct Debug<std::sync::mpsc::sync::Failure> {
  KEEL_EXPORT static Result fmt(std::sync::mpsc::sync::Failure f, Formatter& out);
};
}  // namespace keel::core::fmt
