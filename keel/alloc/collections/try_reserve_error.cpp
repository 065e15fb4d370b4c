/*
 * Writes the message for a failed reservation in two pieces, a fixed opening and then the cause
 * chosen by the error's tag, stopping if the formatter refuses the first.
 */
#include "keel/alloc/collections/try_reserve_error.hpp"

namespace keel::core::fmt {
Result Display<::keel::alloc::collections::TryReserveError>::fmt(const ::keel::alloc::collections::TryReserveError& e, Formatter& f) {
  if (f.write_str(Str("memory allocation failed")).is_err()) return Err(Error{});
  return f.write_str(e.kind_.tag == ::keel::alloc::collections::TryReserveErrorKind::CapacityOverflow
                         ? Str(" because the computed capacity exceeded the collection's maximum")
                         : Str(" because the memory allocator returned a error"));
}
}  // namespace keel::core::fmt
