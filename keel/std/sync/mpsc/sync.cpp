/*
 * Keeps blocked senders in a singly linked list and gives back their wake-up tokens in arrival
 * order: `enqueue` links at the tail, `dequeue` unlinks at the head.
 */
#include "keel/std/sync/mpsc/sync.hpp"

namespace keel::std::sync::mpsc::sync {

blocking::WaitToken Queue::enqueue(Node* node) {
  blocking::Tokens t = blocking::tokens();
  node->token = ::std::move(t.signal);
  node->next = nullptr;
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
  return ::std::move(t.wait);
}

core::option::Option<blocking::SignalToken> Queue::dequeue() {
  if (head_ == nullptr) return core::option::None;
  Node* node = head_;
  head_ = node->next;
  // The last node has left. A stale `tail_` would make the next `enqueue` link behind it and leave
  // `head_` null.
  if (head_ == nullptr) tail_ = nullptr;
  node->next = nullptr;
  return core::option::Some(node->token.take().unwrap(KEEL_LOC("library/std/src/sync/mpsc/sync", 0, 0)));
}

}  // namespace keel::std::sync::mpsc::sync

namespace keel::core::fmt {
Result Debug<std::sync::mpsc::sync::Failure>::fmt(std::sync::mpsc::sync::Failure f, Formatter& out) {
  return out.write_str(f == std::sync::mpsc::sync::Failure::Empty ? Str("Empty") : Str("Disconnected"));
}
}  // namespace keel::core::fmt
