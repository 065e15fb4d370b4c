// `MaybeUninit<T>`: storage for a T that may not be initialised yet.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "keel/core/primitive.hpp"

namespace keel::core::mem {

// Builds a T in `place` from `a...`: with a constructor when T has one for them, else as an
// aggregate (compilers without parenthesised aggregate initialisation need the braces).
template <class T, class... A>
T* construct_at(void* place, A&&... a) {
  if constexpr (::std::is_constructible_v<T, A&&...>) {
    return ::new (place) T(::std::forward<A>(a)...);
  } else {
    return ::new (place) T{::std::forward<A>(a)...};
  }
}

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
