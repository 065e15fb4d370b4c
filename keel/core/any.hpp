// Run-time type tags: enough to ask whether a type-erased value is of a given type.
#pragma once

#include "keel/core/dyn.hpp"
#include "keel/core/primitive.hpp"

namespace keel::core::any {

// One exported byte per type; its address is the type's identity, the same in the library and
// in every program that links it.
template <class T>
KEEL_EXPORT inline const char TYPE_TAG = 0;

using TypeId = const void*;

template <class T>
TypeId type_id() noexcept {
  return &TYPE_TAG<T>;
}

// A borrowed value with its type tag.
struct AnyRef {
  const void* data;
  TypeId type;

  template <class T>
  static AnyRef of(const T& v) noexcept {
    return AnyRef{&v, type_id<T>()};
  }
  template <class T>
  bool is() const noexcept {
    return type == type_id<T>();
  }
  template <class T>
  const T* downcast_ref() const noexcept {
    return is<T>() ? static_cast<const T*>(data) : nullptr;
  }
};

// The interface of a value whose type can be asked at run time (`Box<Dyn<Any>>` holds a panic
// payload).
struct Any {
  struct Slots {
    TypeId (*type_id)(const void*);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{[](const void*) -> TypeId { return any::type_id<T>(); }};
  }
};

// The type of a value behind the `Any` interface, and typed access to it (`Box<Dyn<Any>>`
// gives its reference with `as_ref()`).
inline TypeId type_id_of(dyn::DynRef<Any> r) noexcept { return r.vtable->slots.type_id(r.data); }
inline AnyRef as_any_ref(dyn::DynRef<Any> r) noexcept { return AnyRef{r.data, type_id_of(r)}; }
template <class T>
bool is(dyn::DynRef<Any> r) noexcept {
  return type_id_of(r) == type_id<T>();
}
template <class T>
const T* downcast_ref(dyn::DynRef<Any> r) noexcept {
  return is<T>(r) ? static_cast<const T*>(r.data) : nullptr;
}

}  // namespace keel::core::any
