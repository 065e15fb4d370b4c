// The formatting interfaces as C++ customisation points. A type becomes printable by
// specialising the trait for it, one static `fmt(value, formatter)` per interface:
//
//   template <> struct keel::core::fmt::Display<Point> {            // {}
//     static keel::core::fmt::Result fmt(const Point& p, keel::core::fmt::Formatter& f) {
//       return keel::write(f, "({}, {})", p.x, p.y);
//     }
//   };
//   template <> struct keel::core::fmt::Debug<Point> {              // {:?} and {:#?}
//     static keel::core::fmt::Result fmt(const Point& p, keel::core::fmt::Formatter& f) {
//       return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish();
//     }
//   };
//
// `Debug` of a record, tuple, list, set or map goes through the builders (builders.hpp), which
// give the compact form `Point { x: 1, y: 2 }` and the pretty form of `{:#?}` for free. The
// other interfaces (`LowerHex` for {:x}, `UpperHex`, `Octal`, `Binary`, `LowerExp`, `UpperExp`,
// `Pointer`) are specialised the same way; a placeholder whose interface a type lacks is a
// compile error. Specialise in the global namespace or inside `namespace keel::core::fmt`.
//
// The `*_thunk` functions turn a trait into the type-erased formatting function of an
// argument slot.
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

// The interfaces, as a format string's placeholders name them.
namespace fs {
enum Trait : u8 { T_DISPLAY, T_DEBUG, T_LOWER_HEX, T_UPPER_HEX, T_OCTAL, T_BINARY, T_LOWER_EXP, T_UPPER_EXP, T_POINTER, T_COUNT };
}

// An optional shortcut for a format string that is one placeholder without options (`{}`,
// `{:?}`, `{:e}`...) written into a sink with spare room (`SpareRoom`, mod.hpp): a type whose
// text under interface `trait` (an `fs::Trait`) is at most `DirectText<T>::room(trait)` bytes
// (0: no shortcut for that interface) lays it out with `DirectText<T>::write(out, trait, v)`
// straight into the sink and returns its length, the same bytes its trait would write.
template <class T> struct DirectText;
template <class T> concept HasDirectText = requires(u8 t) { DirectText<T>::room(t); };

}  // namespace keel::core::fmt
