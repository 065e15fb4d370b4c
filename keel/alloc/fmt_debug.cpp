/*
 * Writes the Debug text of the alloc layer's error types and of String::Drain. Each function hands
 * its field names and values to the Formatter and returns the Result it gets back, so a failed
 * write reaches the caller. Fields are printed in their own Debug forms, which is how a
 * TryReserveError shows its kind and that kind in turn its layout.
 */
#include "keel/alloc/fmt_debug.hpp"

namespace keel::core::fmt {

using namespace ::keel::alloc;

Result Debug<::keel::alloc::collections::TryReserveErrorKind>::fmt(const ::keel::alloc::collections::TryReserveErrorKind& k, Formatter& f) {
  // The overflow kind prints as a bare name and returns before k.layout is read.
  if (k.tag == ::keel::alloc::collections::TryReserveErrorKind::CapacityOverflow) return f.write_str(Str("CapacityOverflow"));
  // The Unit value supplies the () printed after non_exhaustive.
  return f.debug_struct_field2_finish("AllocError", "layout", k.layout, "non_exhaustive", Unit{});
}

Result Debug<::keel::alloc::collections::TryReserveError>::fmt(const ::keel::alloc::collections::TryReserveError& e, Formatter& f) {
  return f.debug_struct_field1_finish("TryReserveError", "kind", e.kind());
}

Result Debug<::keel::alloc::string::FromUtf8Error>::fmt(const ::keel::alloc::string::FromUtf8Error& e, Formatter& f) {
  return f.debug_struct_field2_finish("FromUtf8Error", "bytes", e.bytes_, "error", e.error_);
}

Result Debug<::keel::alloc::string::FromUtf16Error>::fmt(const ::keel::alloc::string::FromUtf16Error&, Formatter& f) {
  return f.debug_tuple_field1_finish("FromUtf16Error", Unit{});
}

Result Debug<::keel::alloc::string::String::Drain>::fmt(const ::keel::alloc::string::String::Drain& d, Formatter& f) {
  Str rest = d.as_str();
  return f.debug_tuple_field1_finish("Drain", rest);
}

Result Debug<::keel::alloc::ffi::c_str::NulError>::fmt(const ::keel::alloc::ffi::c_str::NulError& e, Formatter& f) {
  return f.debug_tuple_field2_finish("NulError", e.pos_, e.bytes_);
}

Result Debug<::keel::alloc::ffi::c_str::FromVecWithNulError>::fmt(const ::keel::alloc::ffi::c_str::FromVecWithNulError& e, Formatter& f) {
  return f.debug_struct_field2_finish("FromVecWithNulError", "error_kind", e.error_kind_, "bytes", e.bytes_);
}

Result Debug<::keel::alloc::ffi::c_str::IntoStringError>::fmt(const ::keel::alloc::ffi::c_str::IntoStringError& e, Formatter& f) {
  return f.debug_struct_field2_finish("IntoStringError", "inner", e.inner_, "error", e.error_);
}

}  // namespace keel::core::fmt
