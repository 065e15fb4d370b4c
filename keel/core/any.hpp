// Run-time type tags: enough to ask whether a type-erased value is of a given type.
#pragma once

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

}  // namespace keel::core::any
