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

// Whether dropping a T cannot panic: a user type opts into panicking drops with a
// `noexcept(false)` destructor, and the containers that own such values (Option, Result, Vec,
// Box, Arc, the maps) are `noexcept` exactly when their elements' drops are.
//
// A type that holds a container of itself (a tree node with a `Vec` of nodes) makes that
// question depend on its own answer, which the compiler rejects (its noexcept clause would depend
// on itself). Such a type answers it before its definition:
//   struct Node;
//   template <> struct keel::core::mem::NothrowDrop<Node> : ::std::true_type {};
//   struct Node { Vec<Node> kids; };
template <class T>
struct NothrowDrop : ::std::bool_constant<::std::is_nothrow_destructible_v<T>> {};
template <class T>
inline constexpr bool nothrow_drop = NothrowDrop<T>::value;

// Drops `n` values from `p`, first to last. When one drop panics, the ones after it are still
// dropped while the panic unwinds (a second panic there aborts the process), so nothing leaks.
template <class T>
void drop_in_place(T* p, usize n) noexcept(nothrow_drop<T>) {
  if constexpr (::std::is_trivially_destructible_v<T>) {
    (void)p;
    (void)n;
  } else if constexpr (nothrow_drop<T>) {
    for (usize i = 0; i < n; ++i) p[i].~T();
  } else {
    struct Rest {
      T* p;
      usize i, n;
      ~Rest() {
        while (++i < n) p[i].~T();
      }
    } rest{p, 0, n};
    for (; rest.i < n; ++rest.i) p[rest.i].~T();
    rest.i = n;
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
