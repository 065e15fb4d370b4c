// `BoxMeUp`: the interface through which the panic handler hands its payload to the unwinder.
// `take_box` gives up ownership of the payload as a boxed `Any` value (its data pointer and
// table, as `Box<Dyn<Any>>` holds them); `get` shows it without giving it up.
#pragma once

#include "keel/core/any.hpp"
#include "keel/core/dyn.hpp"

namespace keel::core::panic {

// An owned `Any` value in raw form: what `Box<Dyn<Any>>::into_raw` leaves (data, table).
struct RawAny {
  void* data;
  const dyn::VTable<any::Any>* vtable;
};

struct BoxMeUp {
  struct Slots {
    RawAny (*take_box)(void* self);
    any::AnyRef (*get)(void* self);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{[](void* p) -> RawAny { return static_cast<T*>(p)->take_box(); },
                 [](void* p) -> any::AnyRef { return static_cast<T*>(p)->get(); }};
  }
};

// A mutable reference to a value behind `BoxMeUp`.
struct BoxMeUpRef {
  void* data;
  const dyn::VTable<BoxMeUp>* vtable;

  template <class T>
  static BoxMeUpRef of(T& v) noexcept {
    return BoxMeUpRef{&v, &dyn::VTABLE_OF<BoxMeUp, T>};
  }
  RawAny take_box() const { return vtable->slots.take_box(data); }
  any::AnyRef get() const { return vtable->slots.get(data); }
};

}  // namespace keel::core::panic
