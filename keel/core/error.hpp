// The error interface: anything with a Display and a Debug form, an optional description, an
// optional source error and optional typed context. `Box<Dyn<Error>>` owns an error of any type.
//
// The table's slots, after the destructor, size and alignment, are in this fixed order (compiled
// programs read them by position): `debug`, `display`, `source`, `type_id`, `description`,
// `cause`, `provide`.
//
// A type opts into the optional operations by defining member functions of those names:
//   Str description() const                      default "description() is deprecated; use Display"
//   Option<DynRef<Error>> source() const          default none
//   Option<DynRef<Error>> cause() const           default the type's `source()`
//   void provide(Demand&) const                   default provides nothing
// `type_id` is always the type's run-time tag (`core::any::type_id<T>()`).
#pragma once

#include "keel/core/any.hpp"
#include "keel/core/dyn.hpp"
#include "keel/core/fmt/mod.hpp"

namespace keel::core::error {

// A request for a reference of one type, answered by an error's `provide` operation:
// `demand.provide_ref(value)` fills it when the value's type is the one asked for and nothing was
// provided yet.
struct Demand {
  any::TypeId wanted;
  const void* value = nullptr;

  template <class T>
  Demand& provide_ref(const T& v) noexcept {
    if (value == nullptr && wanted == any::type_id<T>()) value = &v;
    return *this;
  }
};

struct Error {
  struct Slots {
    fmt::FmtFn debug;
    fmt::FmtFn display;
    option::Option<dyn::DynRef<Error>> (*source)(const void*);
    any::TypeId (*type_id)(const void*);
    str::Str (*description)(const void*);
    option::Option<dyn::DynRef<Error>> (*cause)(const void*);
    void (*provide)(const void*, Demand&);
  };
  template <class T>
  static option::Option<dyn::DynRef<Error>> source_of(const void* p) {
    if constexpr (requires(const T& t) { t.source(); })
      return static_cast<const T*>(p)->source();
    else
      return option::None;
  }
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{
        &fmt::debug_thunk<T>,
        &fmt::display_thunk<T>,
        &source_of<T>,
        [](const void*) -> any::TypeId { return any::type_id<T>(); },
        [](const void* p) -> str::Str {
          if constexpr (requires(const T& t) { str::Str(t.description()); })
            return str::Str(static_cast<const T*>(p)->description());
          else
            return str::Str("description() is deprecated; use Display");
        },
        [](const void* p) -> option::Option<dyn::DynRef<Error>> {
          if constexpr (requires(const T& t) { t.cause(); })
            return static_cast<const T*>(p)->cause();
          else
            return source_of<T>(p);
        },
        [](const void* p, Demand& d) {
          if constexpr (requires(const T& t, Demand& dd) { t.provide(dd); }) static_cast<const T*>(p)->provide(d);
          else (void)p, (void)d;
        }};
  }
};

using ErrorRef = dyn::DynRef<Error>;

// The wrapped object's type, and typed access to it.
inline any::TypeId type_id_of(ErrorRef e) { return e.vtable->slots.type_id(e.data); }
template <class T>
const T* downcast_ref(ErrorRef e) {
  return type_id_of(e) == any::type_id<T>() ? static_cast<const T*>(e.data) : nullptr;
}
// A reference of type T that the error provides, if any (`request_ref`).
template <class T>
const T* request_ref(ErrorRef e) {
  Demand d{any::type_id<T>()};
  e.vtable->slots.provide(e.data, d);
  return static_cast<const T*>(d.value);
}

}  // namespace keel::core::error

namespace keel::core::fmt {
template <> struct Display<error::ErrorRef> {
  static Result fmt(const error::ErrorRef& e, Formatter& f) { return e.vtable->slots.display(e.data, f); }
};
template <> struct Debug<error::ErrorRef> {
  static Result fmt(const error::ErrorRef& e, Formatter& f) { return e.vtable->slots.debug(e.data, f); }
};
}  // namespace keel::core::fmt
