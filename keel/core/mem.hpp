// `MaybeUninit<T>`: storage for a T that may not be initialised yet.
#pragma once

#include <new>
#include <utility>

#include "keel/core/primitive.hpp"

namespace keel::core::mem {

template <class T>
union MaybeUninit {
  MaybeUninit() noexcept {}
  ~MaybeUninit() {}
  template <class... A>
  T& write(A&&... a) {
    return *::new (static_cast<void*>(&value)) T(::std::forward<A>(a)...);
  }
  T& assume_init_ref() noexcept { return value; }
  T* as_ptr() noexcept { return &value; }
  T value;
};

}  // namespace keel::core::mem
