// `RawVec<T>`: the growth engine behind every growable buffer: a pointer and a capacity.
//
// Growth is amortised doubling with a minimum of 8 elements for bytes and 4 for larger
// elements; the byte size never exceeds 2^63 - 1. Overflow panics with "capacity overflow";
// allocator failure goes to `handle_alloc_error`. The `try_` forms return `TryReserveError`
// and leave the buffer unchanged. With no block, the pointer is dangling (address = alignment).
#pragma once

#include <type_traits>

#include "keel/alloc/alloc.hpp"
#include "keel/alloc/collections/try_reserve_error.hpp"

namespace keel::alloc::raw_vec {

using collections::TryReserveError;
using collections::TryReserveErrorKind;
using core::alloc::Layout;

// Panics with "capacity overflow".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void capacity_overflow();

// The current block of a buffer, if it has one of non-zero size.
struct CurrentMemory {
  void* ptr;
  usize size;  // bytes; 0 for none
};

// Obtains a block of `new_size` bytes aligned to `align`, growing `current` in place when it
// exists. `size_ok` false stands for a size that could not be computed (a layout error).
KEEL_EXPORT core::result::Result<void*, TryReserveError> finish_grow(bool size_ok, usize new_size, usize align,
                                                                     CurrentMemory current) noexcept;

// Turns a reservation failure into its panic or abort.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void handle_reserve_error(const TryReserveError& e);

template <class T>
class RawVec {
 public:
  static constexpr usize ELEM = sizeof(T);
  static constexpr usize ALIGN = alignof(T);
  static constexpr bool ZST = ::std::is_empty_v<T>;
  static constexpr usize MIN_NON_ZERO_CAP = ELEM == 1 ? 8 : ELEM <= 1024 ? 4 : 1;

  constexpr RawVec() noexcept : ptr_(reinterpret_cast<T*>(ALIGN)), cap_(ZST ? USIZE_MAX : 0) {}
  RawVec(T* ptr, usize cap) noexcept : ptr_(ptr), cap_(ZST ? USIZE_MAX : cap) {}
  static RawVec with_capacity(usize cap) {
    RawVec v;
    if (!ZST && cap > 0) {
      if (cap > static_cast<usize>(ISIZE_MAX) / ELEM) capacity_overflow();
      Layout l = Layout::from_size_align_unchecked(cap * ELEM, ALIGN);
      void* p = __keel_alloc(l.size(), l.align());
      if (!p) alloc::handle_alloc_error(l);
      v.ptr_ = static_cast<T*>(p);
      v.cap_ = cap;
    }
    return v;
  }
  RawVec(const RawVec&) = delete;
  RawVec& operator=(const RawVec&) = delete;
  RawVec(RawVec&& o) noexcept : ptr_(o.ptr_), cap_(o.cap_) {
    o.ptr_ = reinterpret_cast<T*>(ALIGN);
    o.cap_ = ZST ? USIZE_MAX : 0;
  }
  RawVec& operator=(RawVec&& o) noexcept {
    if (this != &o) {
      free_block();
      ptr_ = o.ptr_;
      cap_ = o.cap_;
      o.ptr_ = reinterpret_cast<T*>(ALIGN);
      o.cap_ = ZST ? USIZE_MAX : 0;
    }
    return *this;
  }
  [[gnu::always_inline]] ~RawVec() { free_block(); }

  T* ptr() const noexcept { return ptr_; }
  usize capacity() const noexcept { return cap_; }

  // Room for one more element after `len` (amortised).
  void reserve_for_push(usize len) {
    auto r = grow_amortized(len, 1);
    if (r.is_err()) handle_reserve_error(r.unwrap_err());
  }
  // Room for `additional` more after `len` (amortised); a no-op when there is room.
  void reserve(usize len, usize additional) {
    if (cap_ - len < additional) do_reserve_and_handle(len, additional);
  }
  void reserve_exact(usize len, usize additional) {
    if (cap_ - len < additional) {
      auto r = grow_exact(len, additional);
      if (r.is_err()) handle_reserve_error(r.unwrap_err());
    }
  }
  core::result::Result<void, TryReserveError> try_reserve(usize len, usize additional) noexcept {
    if (cap_ - len >= additional) return core::result::Ok();
    return grow_amortized(len, additional);
  }
  core::result::Result<void, TryReserveError> try_reserve_exact(usize len, usize additional) noexcept {
    if (cap_ - len >= additional) return core::result::Ok();
    return grow_exact(len, additional);
  }
  // The slow path of `reserve`.
  KEEL_COLD void do_reserve_and_handle(usize len, usize additional) {
    auto r = grow_amortized(len, additional);
    if (r.is_err()) handle_reserve_error(r.unwrap_err());
  }
  // Shrinks the block to `cap` elements (freeing it for 0).
  void shrink_to(usize cap) {
    if (ZST || cap >= cap_) return;
    if (cap == 0) {
      free_block();
      ptr_ = reinterpret_cast<T*>(ALIGN);
      cap_ = 0;
      return;
    }
    usize new_size = cap * ELEM;
    void* p = __keel_realloc(ptr_, cap_ * ELEM, ALIGN, new_size);
    if (!p) alloc::handle_alloc_error(Layout::from_size_align_unchecked(new_size, ALIGN));
    ptr_ = static_cast<T*>(p);
    cap_ = cap;
  }
  // Gives up the block without freeing it.
  T* release() noexcept {
    T* p = ptr_;
    ptr_ = reinterpret_cast<T*>(ALIGN);
    cap_ = ZST ? USIZE_MAX : 0;
    return p;
  }

 private:
  CurrentMemory current() const noexcept {
    if (ZST || cap_ == 0) return {nullptr, 0};
    return {ptr_, cap_ * ELEM};
  }
  core::result::Result<void, TryReserveError> grow_amortized(usize len, usize additional) noexcept {
    usize required;
    if (ZST || __builtin_add_overflow(len, additional, &required))
      return core::result::Err(TryReserveError{TryReserveErrorKind::capacity_overflow()});
    usize cap = cap_ * 2 > required ? cap_ * 2 : required;
    if (cap < MIN_NON_ZERO_CAP) cap = MIN_NON_ZERO_CAP;
    return finish(cap);
  }
  core::result::Result<void, TryReserveError> grow_exact(usize len, usize additional) noexcept {
    usize required;
    if (ZST || __builtin_add_overflow(len, additional, &required))
      return core::result::Err(TryReserveError{TryReserveErrorKind::capacity_overflow()});
    return finish(required);
  }
  core::result::Result<void, TryReserveError> finish(usize cap) noexcept {
    bool ok = cap <= static_cast<usize>(ISIZE_MAX) / ELEM;
    auto r = finish_grow(ok, ok ? cap * ELEM : 0, ALIGN, current());
    if (r.is_err()) return core::result::Err(::std::move(r).unwrap_err_unchecked());
    ptr_ = static_cast<T*>(*r);
    cap_ = cap;
    return core::result::Ok();
  }
  void free_block() noexcept {
    if (!ZST && cap_ != 0) __keel_dealloc(ptr_, cap_ * ELEM, ALIGN);
  }

  T* ptr_;
  usize cap_;
};

}  // namespace keel::alloc::raw_vec
