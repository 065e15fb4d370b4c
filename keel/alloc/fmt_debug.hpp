// `Debug` forms of the alloc layer's types, written with the builders (included by
// keel/alloc/fmt.hpp):
//
//   Vec, Box<T[]>      [1, 2, 3]
//   Box, Arc           the value's own form; Weak prints "(Weak)"
//   String, BoxStr, Cow, String::Drain   "text" quoted and escaped; Drain("rest")
//   TryReserveError    TryReserveError { kind: CapacityOverflow }
//                      TryReserveError { kind: AllocError { layout: Layout { size: 8, align: 8 }, non_exhaustive: () } }
//   FromUtf8Error      FromUtf8Error { bytes: [97, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }
//   FromUtf16Error     FromUtf16Error(())
//   NulError           NulError(1, [97, 0, 98])
//   FromVecWithNulError  FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }
//   IntoStringError    IntoStringError { inner: "\xff", error: Utf8Error { ... } }
#pragma once

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/collections/try_reserve_error.hpp"
#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/string.hpp"
#include "keel/alloc/sync.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt {

template <class T>
  requires HasDebug<T>
struct Debug<::keel::alloc::vec::Vec<T>> {
  static Result fmt(const ::keel::alloc::vec::Vec<T>& v, Formatter& f) {
    return f.debug_list().entries(v.as_slice()).finish();
  }
};
template <class T>
  requires HasDebug<T>
struct Debug<::keel::alloc::boxed::Box<T>> {
  static Result fmt(const ::keel::alloc::boxed::Box<T>& b, Formatter& f) { return Debug<T>::fmt(*b, f); }
};
template <class T>
  requires HasDisplay<T>
struct Display<::keel::alloc::boxed::Box<T>> {
  static Result fmt(const ::keel::alloc::boxed::Box<T>& b, Formatter& f) { return Display<T>::fmt(*b, f); }
};
template <class T>
  requires HasDebug<T>
struct Debug<::keel::alloc::boxed::Box<T[]>> {
  static Result fmt(const ::keel::alloc::boxed::Box<T[]>& b, Formatter& f) {
    return f.debug_list().entries(b.as_slice()).finish();
  }
};
template <class T>
  requires HasDebug<T>
struct Debug<::keel::alloc::sync::Arc<T>> {
  static Result fmt(const ::keel::alloc::sync::Arc<T>& a, Formatter& f) { return Debug<T>::fmt(*a, f); }
};
template <class T>
  requires HasDisplay<T>
struct Display<::keel::alloc::sync::Arc<T>> {
  static Result fmt(const ::keel::alloc::sync::Arc<T>& a, Formatter& f) { return Display<T>::fmt(*a, f); }
};
template <class T>
struct Debug<::keel::alloc::sync::Weak<T>> {
  static Result fmt(const ::keel::alloc::sync::Weak<T>&, Formatter& f) { return f.write_str(Str("(Weak)")); }
};

template <> struct Debug<::keel::alloc::collections::TryReserveErrorKind> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::collections::TryReserveErrorKind& k, Formatter& f);
};
template <> struct Debug<::keel::alloc::collections::TryReserveError> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::collections::TryReserveError& e, Formatter& f);
};
template <> struct Debug<::keel::alloc::string::FromUtf8Error> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::string::FromUtf8Error& e, Formatter& f);
};
template <> struct Debug<::keel::alloc::string::FromUtf16Error> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::string::FromUtf16Error& e, Formatter& f);
};
template <> struct Debug<::keel::alloc::string::String::Drain> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::string::String::Drain& d, Formatter& f);
};
template <> struct Debug<::keel::alloc::ffi::c_str::NulError> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::ffi::c_str::NulError& e, Formatter& f);
};
template <> struct Debug<::keel::alloc::ffi::c_str::FromVecWithNulError> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::ffi::c_str::FromVecWithNulError& e, Formatter& f);
};
template <> struct Debug<::keel::alloc::ffi::c_str::IntoStringError> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::ffi::c_str::IntoStringError& e, Formatter& f);
};

}  // namespace keel::core::fmt
