// `LazyBox<T>`: one atomic pointer to a heap block holding a T, created on first use. The block
// never moves, as POSIX objects require. T supplies `init()`, `destroy(T*)` and `cancel_init(T*)`.
#pragma once

#include <atomic>

#include "keel/core/primitive.hpp"

namespace keel::std::sys_common::lazy_box {

template <class T>
class LazyBox {
 public:
  constexpr LazyBox() noexcept : ptr_(nullptr) {}
  LazyBox(const LazyBox&) = delete;
  LazyBox& operator=(const LazyBox&) = delete;
  ~LazyBox() {
    T* p = ptr_.load(::std::memory_order_relaxed);
    if (p) T::destroy(p);
  }

  // The block, created (and installed by compare-and-swap) on first use.
  T* get() const {
    T* p = ptr_.load(::std::memory_order_acquire);
    return p ? p : initialize();
  }
  // The block if it exists, without creating it.
  T* peek() const noexcept { return ptr_.load(::std::memory_order_acquire); }

 private:
  KEEL_COLD T* initialize() const {
    T* fresh = T::init();
    T* expected = nullptr;
    if (ptr_.compare_exchange_strong(expected, fresh, ::std::memory_order_acq_rel, ::std::memory_order_acquire))
      return fresh;
    T::cancel_init(fresh);
    return expected;
  }
  mutable ::std::atomic<T*> ptr_;
};

}  // namespace keel::std::sys_common::lazy_box
