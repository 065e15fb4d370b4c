// `Debug` forms of the core vocabulary types, written with the builders:
//
//   Option       None, Some(1)
//   Result       Ok(1), Err("bad"), Ok(()) for Result<void, E>
//   Slice, T[N]  [1, 2, 3]
//   pair         (1, "a")
//   Location     Location { file: "src/main", line: 3, col: 5 }
//   Layout       Layout { size: 16, align: 8 }
//   Utf8Error    Utf8Error { valid_up_to: 3, error_len: Some(1) }
//   FromBytesWithNulError { kind: InteriorNul(2) }, FromBytesUntilNulError(())
//
// A user type opts in the same way: specialise `keel::core::fmt::Debug<T>` (and `Display<T>`,
// `LowerHex<T>`, ... for the other placeholders) with a static `fmt(const T&, Formatter&)`.
// The pretty form `{:#?}` then works for free, nested values included.
#pragma once

#include <type_traits>
#include <utility>

#include "keel/core/fmt/builders.hpp"

namespace keel::core::alloc {
class Layout;
}
namespace keel::core::str::error {
struct Utf8Error;
}
namespace keel::core::ffi::c_str {
struct FromBytesWithNulErrorKind;
struct FromBytesWithNulError;
struct FromBytesUntilNulError;
}  // namespace keel::core::ffi::c_str

namespace keel::core::fmt {

template <class T>
  requires HasDebug<::std::remove_cvref_t<T>>
struct Debug<option::Option<T>> {
  static Result fmt(const option::Option<T>& o, Formatter& f) {
    if (o.is_none()) return f.write_str(Str("None", 4));
    return f.debug_tuple("Some").field(*o).finish();
  }
};

template <class T, class E>
  requires(::std::is_void_v<T> || HasDebug<T>) && HasDebug<E>
struct Debug<result::Result<T, E>> {
  static Result fmt(const result::Result<T, E>& r, Formatter& f) {
    if constexpr (::std::is_void_v<T>) {
      if (r.is_ok()) return f.debug_tuple("Ok").field(Unit{}).finish();
    } else {
      if (r.is_ok()) return f.debug_tuple("Ok").field(r.unwrap()).finish();
    }
    return f.debug_tuple("Err").field(r.unwrap_err()).finish();
  }
};

template <class T>
  requires HasDebug<::std::remove_cv_t<T>>
struct Debug<slice::Slice<T>> {
  static Result fmt(const slice::Slice<T>& s, Formatter& f) { return f.debug_list().entries(s).finish(); }
};

template <class T, usize N>
  requires(!::std::is_same_v<::std::remove_cv_t<T>, char>)
struct Debug<T[N]> {
  static Result fmt(const T (&a)[N], Formatter& f) { return f.debug_list().entries(a).finish(); }
};

template <class A, class B>
  requires HasDebug<A> && HasDebug<B>
struct Debug<::std::pair<A, B>> {
  static Result fmt(const ::std::pair<A, B>& p, Formatter& f) {
    return f.debug_tuple("").field(p.first).field(p.second).finish();
  }
};

template <> struct Debug<panic::location::Location> {
  KEEL_EXPORT static Result fmt(const panic::location::Location& l, Formatter& f);
};
template <> struct Debug<alloc::Layout> {
  KEEL_EXPORT static Result fmt(const alloc::Layout& l, Formatter& f);
};
template <> struct Debug<str::error::Utf8Error> {
  KEEL_EXPORT static Result fmt(const str::error::Utf8Error& e, Formatter& f);
};
template <> struct Debug<ffi::c_str::FromBytesWithNulErrorKind> {
  KEEL_EXPORT static Result fmt(const ffi::c_str::FromBytesWithNulErrorKind& k, Formatter& f);
};
template <> struct Debug<ffi::c_str::FromBytesWithNulError> {
  KEEL_EXPORT static Result fmt(const ffi::c_str::FromBytesWithNulError& e, Formatter& f);
};
template <> struct Debug<ffi::c_str::FromBytesUntilNulError> {
  KEEL_EXPORT static Result fmt(const ffi::c_str::FromBytesUntilNulError& e, Formatter& f);
};

}  // namespace keel::core::fmt
