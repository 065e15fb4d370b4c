// Interface tables. A value behind an interface is a data pointer and a table of operations;
// every table begins with the value's destructor, its size and its alignment, then the
// interface's own slots in order.
//
//   struct Shape { struct Slots { double (*area)(const void*); };
//                  template <class T> static constexpr Slots slots_for() { return {[](const void* p) { return static_cast<const T*>(p)->area(); }}; } };
//   Box<Dyn<Shape>> b = Box<Dyn<Shape>>::make(Circle{2.0});
//   b.vtable().slots.area(b.data());
#pragma once

#include <new>
#include <type_traits>

#include "keel/core/primitive.hpp"

namespace keel::core::dyn {

struct VTableHeader {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
};

template <class I>
struct VTable {
  VTableHeader header;
  typename I::Slots slots;
};

// Not noexcept for a type whose destructor may panic (declared noexcept(false)), so that the
// panic can unwind out of the drop.
template <class T>
void drop_in_place(void* p) noexcept(::std::is_nothrow_destructible_v<T>) {
  static_cast<T*>(p)->~T();
}

// The size of T as the interface table records it: 0 for an empty class (a zero-sized value).
template <class T>
constexpr usize dyn_size() noexcept {
  return ::std::is_empty_v<T> ? 0 : sizeof(T);
}

// One table per (interface, type), shared by every value of the type.
template <class I, class T>
inline constexpr VTable<I> VTABLE_OF{{&drop_in_place<T>, dyn_size<T>(), alignof(T)}, I::template slots_for<T>()};

// A borrowed value behind interface I (`&dyn I`).
template <class I>
struct DynRef {
  const void* data;
  const VTable<I>* vtable;

  template <class T>
  static DynRef of(const T& v) noexcept {
    return DynRef{&v, &VTABLE_OF<I, T>};
  }
};

// Marks `Box<Dyn<I>>`: an owned value behind interface I.
template <class I>
struct Dyn;

}  // namespace keel::core::dyn
