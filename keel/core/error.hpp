// The error interface: anything with a Display and a Debug form, an optional description and an
// optional source error. `Box<Dyn<Error>>` owns an error of any type.
//
// A type opts into `description()` and `source()` by defining member functions of those names
// (`Str description() const`, `Option<DynRef<Error>> source() const`).
#pragma once

#include "keel/core/dyn.hpp"
#include "keel/core/fmt/mod.hpp"

namespace keel::core::error {

struct Error {
  struct Slots {
    str::Str (*description)(const void*);
    fmt::FmtFn display;
    fmt::FmtFn debug;
    option::Option<dyn::DynRef<Error>> (*source)(const void*);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{
        [](const void* p) -> str::Str {
          if constexpr (requires(const T& t) { str::Str(t.description()); })
            return str::Str(static_cast<const T*>(p)->description());
          else
            return str::Str("description() is deprecated; use Display");
        },
        &fmt::display_thunk<T>, &fmt::debug_thunk<T>,
        [](const void* p) -> option::Option<dyn::DynRef<Error>> {
          if constexpr (requires(const T& t) { t.source(); })
            return static_cast<const T*>(p)->source();
          else
            return option::None;
        }};
  }
};

using ErrorRef = dyn::DynRef<Error>;

}  // namespace keel::core::error

namespace keel::core::fmt {
template <> struct Display<error::ErrorRef> {
  static Result fmt(const error::ErrorRef& e, Formatter& f) { return e.vtable->slots.display(e.data, f); }
};
template <> struct Debug<error::ErrorRef> {
  static Result fmt(const error::ErrorRef& e, Formatter& f) { return e.vtable->slots.debug(e.data, f); }
};
}  // namespace keel::core::fmt
