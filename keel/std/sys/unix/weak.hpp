// `DlsymWeak<F>`: a C function that may be missing from the system, looked up by name with
// `dlsym` on first use and cached for the life of the process.
//
//   static DlsymWeak<int(void*, usize)> GETENTROPY("getentropy");
//   if (auto* f = GETENTROPY.get()) f(buf, n);
//
// The cache is one atomic word in one of three states: not looked up yet, absent (null), or the
// function's address. Threads racing on the first use each look the name up and store the same
// result. Never allocates; `get` is safe from any thread.
#pragma once

#include <atomic>

#include "keel/core/primitive.hpp"

namespace keel::std::sys::unix::weak {

// The address `dlsym` finds for `name` in the process's global scope, or null. Goes through the
// libc seam.
KEEL_EXPORT void* fetch(const char* name) noexcept;

template <class F>
class DlsymWeak {
 public:
  // `name` must live for the life of the object (a string literal).
  constexpr explicit DlsymWeak(const char* name) noexcept : name_(name), addr_(UNINIT) {}

  // The function, or null when the system lacks it.
  F* get() noexcept {
    usize a = addr_.load(::std::memory_order_acquire);
    if (KEEL_UNLIKELY(a == UNINIT)) a = initialize();
    return reinterpret_cast<F*>(a);
  }
  const char* name() const noexcept { return name_; }

 private:
  static constexpr usize UNINIT = 1;
  KEEL_COLD usize initialize() noexcept {
    usize a = reinterpret_cast<usize>(fetch(name_));
    addr_.store(a, ::std::memory_order_release);
    return a;
  }
  const char* name_;
  ::std::atomic<usize> addr_;
};

}  // namespace keel::std::sys::unix::weak
