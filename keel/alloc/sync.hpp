// `Arc<T>`: atomically counted shared ownership. The block is the strong count, the weak count
// (one weak count stands for all strong references together), then the value.
//
//   auto a = Arc<int>::make(5);
//   Arc<int> b = a;                // a clone: one more strong reference
//   *b;                            // shared read access
//
// Clones and drops may race on any threads; the value is destroyed once, by the thread whose
// decrement reaches zero. A strong count past 2^63 - 1 ends the process by a trap (no message).
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "keel/alloc/alloc.hpp"
#include "keel/core/mem.hpp"
#include "keel/core/option/option.hpp"

namespace keel::alloc::sync {

template <class T>
struct ArcInner {
  ::std::atomic<usize> strong;
  ::std::atomic<usize> weak;
  T data;
};

template <class T>
class Weak;

template <class T>
class Arc {
 public:
  // A panicking constructor frees the block before the panic leaves.
  template <class... A>
  static Arc make(A&&... a) {
    ArcInner<T>* p = allocate();
    struct Guard {
      ArcInner<T>* p;
      ~Guard() {
        if (p) __keel_dealloc(p, sizeof(ArcInner<T>), alignof(ArcInner<T>));
      }
    } g{p};
    core::mem::construct_at<T>(static_cast<void*>(&p->data), ::std::forward<A>(a)...);
    g.p = nullptr;
    return Arc(p);
  }
  // A block (the value's size plus the two counts) with both counts at 1 and the value not yet
  // written; write it through `get_mut_unchecked`, then `assume_init`. Allocation failure goes
  // to `handle_alloc_error`.
  static Arc<core::mem::MaybeUninit<T>> new_uninit() {
    return Arc<core::mem::MaybeUninit<T>>(Arc<core::mem::MaybeUninit<T>>::allocate());
  }

  Arc(const Arc& o) noexcept : p_(o.p_) { increment(); }
  Arc(Arc&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Arc& operator=(const Arc& o) noexcept(core::mem::nothrow_drop<T>) {
    if (p_ != o.p_) {
      Arc tmp(o);
      ::std::swap(p_, tmp.p_);
    }
    return *this;
  }
  Arc& operator=(Arc&& o) noexcept(core::mem::nothrow_drop<T>) {
    if (this != &o) {
      release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Arc() noexcept(core::mem::nothrow_drop<T>) { release(); }

  Arc clone() const noexcept { return Arc(*this); }
  const T& operator*() const noexcept { return p_->data; }
  const T* operator->() const noexcept { return &p_->data; }
  const T* get() const noexcept { return &p_->data; }
  usize strong_count() const noexcept { return p_->strong.load(::std::memory_order_acquire); }
  usize weak_count() const noexcept {
    usize w = p_->weak.load(::std::memory_order_acquire);
    return w - 1;
  }
  // Mutable access when this is the only reference.
  core::option::Option<T&> get_mut() noexcept {
    if (p_->strong.load(::std::memory_order_acquire) == 1 && p_->weak.load(::std::memory_order_acquire) == 1)
      return core::option::Option<T&>(p_->data);
    return core::option::None;
  }
  static bool ptr_eq(const Arc& a, const Arc& b) noexcept { return a.p_ == b.p_; }
  Weak<T> downgrade() const noexcept;

  // The block, for interfaces that hand an `Arc` across as one pointer.
  ArcInner<T>* into_raw() noexcept {
    ArcInner<T>* p = p_;
    p_ = nullptr;
    return p;
  }
  static Arc from_raw(ArcInner<T>* p) noexcept { return Arc(p); }

  // For `Arc<MaybeUninit<U>>`: the same block, now holding a U.
  template <class U = T>
  auto assume_init() && noexcept -> Arc<decltype(::std::declval<U&>().value)> {
    using V = decltype(::std::declval<U&>().value);
    static_assert(sizeof(ArcInner<V>) == sizeof(ArcInner<T>));
    return Arc<V>::from_raw(reinterpret_cast<ArcInner<V>*>(into_raw()));
  }
  core::option::Option<T&> get_mut_unchecked() noexcept { return core::option::Option<T&>(p_->data); }

 private:
  template <class U>
  friend class Weak;
  template <class U>
  friend class Arc;
  explicit Arc(ArcInner<T>* p) noexcept : p_(p) {}
  static ArcInner<T>* allocate() {
    void* raw = __keel_alloc(sizeof(ArcInner<T>), alignof(ArcInner<T>));
    if (!raw) alloc::handle_alloc_error(core::alloc::Layout::of<ArcInner<T>>());
    auto* p = static_cast<ArcInner<T>*>(raw);
    ::new (static_cast<void*>(&p->strong)) ::std::atomic<usize>(1);
    ::new (static_cast<void*>(&p->weak)) ::std::atomic<usize>(1);
    return p;
  }
  void increment() const noexcept {
    // A count already at 2^63 - 1 or beyond means references are being leaked: trap at once.
    usize old = p_->strong.fetch_add(1, ::std::memory_order_relaxed);
    if (old >= static_cast<usize>(ISIZE_MAX)) __builtin_trap();
  }
  void release() noexcept(core::mem::nothrow_drop<T>) {
    if (!p_) return;
    // acq_rel rather than release plus an acquire fence: the same instruction on x86, and
    // visible to the thread sanitizer, which does not model fences.
    if (p_->strong.fetch_sub(1, ::std::memory_order_acq_rel) != 1) return;
    drop_slow();
  }
  // The implicit weak reference goes, and the block with it, even when the drop panics.
  KEEL_COLD void drop_slow() noexcept(core::mem::nothrow_drop<T>) {
    struct WeakRef {
      ArcInner<T>* p;
      ~WeakRef() {
        if (p->weak.fetch_sub(1, ::std::memory_order_acq_rel) == 1)
          __keel_dealloc(p, sizeof(ArcInner<T>), alignof(ArcInner<T>));
      }
    } w{p_};
    p_ = nullptr;
    w.p->data.~T();
  }
  ArcInner<T>* p_;
};

// A non-owning reference to an `Arc`'s block; `upgrade` gives a strong one while the value
// lives. A default `Weak` points at no block (its pointer is all ones).
template <class T>
class Weak {
 public:
  Weak() noexcept : p_(reinterpret_cast<ArcInner<T>*>(USIZE_MAX)) {}
  Weak(const Weak& o) noexcept : p_(o.p_) {
    if (!dangling()) p_->weak.fetch_add(1, ::std::memory_order_relaxed);
  }
  Weak(Weak&& o) noexcept : p_(o.p_) { o.p_ = reinterpret_cast<ArcInner<T>*>(USIZE_MAX); }
  Weak& operator=(Weak o) noexcept {
    ::std::swap(p_, o.p_);
    return *this;
  }
  ~Weak() {
    if (dangling()) return;
    if (p_->weak.fetch_sub(1, ::std::memory_order_acq_rel) == 1) {
      __keel_dealloc(p_, sizeof(ArcInner<T>), alignof(ArcInner<T>));
    }
  }
  core::option::Option<Arc<T>> upgrade() const noexcept {
    if (dangling()) return core::option::None;
    usize n = p_->strong.load(::std::memory_order_relaxed);
    do {
      if (n == 0) return core::option::None;
      if (n >= static_cast<usize>(ISIZE_MAX)) __builtin_trap();
    } while (!p_->strong.compare_exchange_weak(n, n + 1, ::std::memory_order_acquire, ::std::memory_order_relaxed));
    return Arc<T>(p_);
  }

 private:
  friend class Arc<T>;
  explicit Weak(ArcInner<T>* p) noexcept : p_(p) {}
  bool dangling() const noexcept { return reinterpret_cast<usize>(p_) == USIZE_MAX; }
  ArcInner<T>* p_;
};

template <class T>
Weak<T> Arc<T>::downgrade() const noexcept {
  usize n = p_->weak.fetch_add(1, ::std::memory_order_acquire);
  if (n >= static_cast<usize>(ISIZE_MAX)) __builtin_trap();
  return Weak<T>(p_);
}

}  // namespace keel::alloc::sync
