// The formatting interfaces as C++ customisation points. A type becomes printable by
// specialising the trait for it:
//
//   template <> struct keel::core::fmt::Display<Point> {
//     static fmt::Result fmt(const Point& p, Formatter& f) { return keel::write(f, "({}, {})", p.x, p.y); }
//   };
//
// Each trait is one operation `fmt(value, formatter) -> fmt::Result`. The `*_thunk` functions
// turn a trait into the type-erased formatting function of an argument slot.
#pragma once

#include <concepts>

#include "keel/core/fwd.hpp"

namespace keel::core::fmt {

template <class T, class = void> struct Display;
template <class T, class = void> struct Debug;
template <class T, class = void> struct LowerHex;
template <class T, class = void> struct UpperHex;
template <class T, class = void> struct Octal;
template <class T, class = void> struct Binary;
template <class T, class = void> struct LowerExp;
template <class T, class = void> struct UpperExp;
template <class T, class = void> struct Pointer;

template <class T> concept HasDisplay = requires(const T& v, Formatter& f) { Display<T>::fmt(v, f); };
template <class T> concept HasDebug = requires(const T& v, Formatter& f) { Debug<T>::fmt(v, f); };

// The type-erased formatting function of trait `Trait` for T (defined with the engine).
template <template <class, class> class Trait, class T>
Result thunk(const void* v, Formatter& f);
template <class T>
Result display_thunk(const void* v, Formatter& f);
template <class T>
Result debug_thunk(const void* v, Formatter& f);
// Writes "<value>" for values that have no debug form.
KEEL_EXPORT Result opaque_thunk(const void* v, Formatter& f);

}  // namespace keel::core::fmt
