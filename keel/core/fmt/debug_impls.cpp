/*
 * Renders core types whose headers are included here, so that the declaring header needs only
 * forward declarations of most of them. Each function hands its fields to a one-call builder
 * shortcut, and nested values are rendered through their own Debug forms.
 */
#include "keel/core/fmt/debug_impls.hpp"

#include "keel/core/alloc/layout.hpp"
#include "keel/core/ffi/c_str.hpp"
#include "keel/core/str/error.hpp"

namespace keel::core::fmt {

Result Debug<panic::location::Location>::fmt(const panic::location::Location& l, Formatter& f) {
  Str file = l.file();
  return f.debug_struct_field3_finish("Location", "file", file, "line", l.line, "col", l.col);
}

Result Debug<alloc::Layout>::fmt(const alloc::Layout& l, Formatter& f) {
  usize size = l.size(), align = l.align();
  return f.debug_struct_field2_finish("Layout", "size", size, "align", align);
}

Result Debug<str::error::Utf8Error>::fmt(const str::error::Utf8Error& e, Formatter& f) {
  // The length is optional and shows as "Some(1)" or "None".
  return f.debug_struct_field2_finish("Utf8Error", "valid_up_to", e.valid_up_to_, "error_len", e.error_len_);
}

Result Debug<ffi::c_str::FromBytesWithNulErrorKind>::fmt(const ffi::c_str::FromBytesWithNulErrorKind& k,
                                                         Formatter& f) {
  // The position is printed for this tag alone; any other tag falls through to the bare name.
  if (k.tag == ffi::c_str::FromBytesWithNulErrorKind::InteriorNul)
    return f.debug_tuple_field1_finish("InteriorNul", k.pos);
  return f.write_str(Str("NotNulTerminated"));
}

Result Debug<ffi::c_str::FromBytesWithNulError>::fmt(const ffi::c_str::FromBytesWithNulError& e, Formatter& f) {
  return f.debug_struct_field1_finish("FromBytesWithNulError", "kind", e.kind);
}

Result Debug<ffi::c_str::FromBytesUntilNulError>::fmt(const ffi::c_str::FromBytesUntilNulError&, Formatter& f) {
  // Unit prints as "()", which gives "FromBytesUntilNulError(())".
  return f.debug_tuple_field1_finish("FromBytesUntilNulError", Unit{});
}

}  // namespace keel::core::fmt
