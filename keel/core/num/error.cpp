/*
 * Supplies the texts of the conversion errors in two layers. The `description()` methods return
 * fixed strings, which most `Display` implementations pass on to the formatter. The `Debug`
 * implementations spell out type and variant names instead, sharing one helper for records with a
 * `kind` field. Nothing here keeps state, and write failures go back to the caller as the
 * `Result`.
 */
#include "keel/core/num/error.hpp"

namespace keel::core::num::error {

str::Str ParseIntError::description() const noexcept {
  switch (kind_) {
    case IntErrorKind::Empty: return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit: return "invalid digit found in string";
    case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    case IntErrorKind::NegOverflow: return "number too small to fit in target type";
    // `Zero` lands here, so a newly added kind would silently get this text until it has its own
    // case.
    default: return "number would be zero for non-zero type";
  }
}

str::Str TryFromIntError::description() const noexcept { return "out of range integral type conversion attempted"; }

}  // namespace keel::core::num::error

namespace keel::core::str::error {
Str ParseBoolError::description() const noexcept { return "failed to parse bool"; }
}  // namespace keel::core::str::error

namespace keel::core::char_::convert {
str::Str ParseCharError::description() const noexcept {
  // Every kind other than `EmptyString` reads as too many characters; a third kind would need its
  // own branch.
  return kind_ == CharErrorKind::EmptyString ? str::Str("cannot parse char from empty string")
                                             : str::Str("too many characters in string");
}
str::Str CharTryFromError::description() const noexcept { return "converted integer out of range for `char`"; }
}  // namespace keel::core::char_::convert

namespace keel::core::fmt {

namespace {
// Writes a record with one field: "Name { field: value }", or the pretty form under `{:#?}`.
Result write_record1(Formatter& f, Str name, Str field, Str value) {
  // The pieces go straight to the sink, so this helper applies no width or fill itself. The first
  // failed write ends the record, and the pieces before it stay written.
  Write& w = f.sink();
  if (w.write_str(name).is_err()) return Err(Error{});
  if (f.alternate()) {
    // For an empty-input error the pretty form is "ParseIntError {", then "kind: Empty," indented
    // by four spaces, then "}" on its own line.
    if (w.write_str(" {\n    ").is_err() || w.write_str(field).is_err() || w.write_str(": ").is_err() ||
        w.write_str(value).is_err() || w.write_str(",\n}").is_err())
      return Err(Error{});
    return Ok();
  }
  if (w.write_str(" { ").is_err() || w.write_str(field).is_err() || w.write_str(": ").is_err() ||
      w.write_str(value).is_err())
    return Err(Error{});
  return w.write_str(" }");
}

// Both `Debug` of the bare kind and the `kind` field of `ParseIntError` take their names from
// here, so the two agree.
Str kind_name(::keel::core::num::error::IntErrorKind k) {
  switch (k) {
    case ::keel::core::num::error::IntErrorKind::Empty: return "Empty";
    case ::keel::core::num::error::IntErrorKind::InvalidDigit: return "InvalidDigit";
    case ::keel::core::num::error::IntErrorKind::PosOverflow: return "PosOverflow";
    case ::keel::core::num::error::IntErrorKind::NegOverflow: return "NegOverflow";
    default: return "Zero";
  }
}
}  // namespace

Result Display<::keel::core::num::error::ParseIntError>::fmt(const ::keel::core::num::error::ParseIntError& e, Formatter& f) {
  // `pad` lets the formatter's width and alignment apply to this text, unlike the other `Display`
  // implementations below, which use `write_str`.
  return f.pad(e.description());
}
Result Debug<::keel::core::num::error::ParseIntError>::fmt(const ::keel::core::num::error::ParseIntError& e, Formatter& f) {
  return write_record1(f, "ParseIntError", "kind", kind_name(e.kind_));
}
Result Debug<::keel::core::num::error::IntErrorKind>::fmt(::keel::core::num::error::IntErrorKind k, Formatter& f) {
  return f.write_str(kind_name(k));
}
Result Display<::keel::core::num::error::TryFromIntError>::fmt(const ::keel::core::num::error::TryFromIntError& e, Formatter& f) {
  return f.write_str(e.description());
}
Result Debug<::keel::core::num::error::TryFromIntError>::fmt(const ::keel::core::num::error::TryFromIntError&, Formatter& f) {
  // The struct has no fields, yet it prints as a tuple holding one unit value; the pretty form
  // puts that value on its own line with a trailing comma.
  if (f.alternate()) return f.write_str("TryFromIntError(\n    (),\n)");
  return f.write_str("TryFromIntError(())");
}
Result Display<str::error::ParseBoolError>::fmt(const str::error::ParseBoolError&, Formatter& f) {
  // This wording differs from `description()`, which says "failed to parse bool", so changing one
  // leaves the other as it was.
  return f.write_str("provided string was not `true` or `false`");
}
Result Debug<str::error::ParseBoolError>::fmt(const str::error::ParseBoolError&, Formatter& f) {
  // Prints the bare name in both the plain and the pretty form, as there is no payload to lay out.
  return f.write_str("ParseBoolError");
}
Result Display<char_::convert::ParseCharError>::fmt(const char_::convert::ParseCharError& e, Formatter& f) {
  return f.write_str(e.description());
}
Result Debug<char_::convert::ParseCharError>::fmt(const char_::convert::ParseCharError& e, Formatter& f) {
  // The variant name is chosen by the same two-way test as in `description()`, so the two must
  // change together.
  return write_record1(f, "ParseCharError", "kind",
                       e.kind_ == char_::convert::CharErrorKind::EmptyString ? Str("EmptyString") : Str("TooManyChars"));
}
Result Display<char_::convert::CharTryFromError>::fmt(const char_::convert::CharTryFromError& e, Formatter& f) {
  return f.write_str(e.description());
}
Result Debug<char_::convert::CharTryFromError>::fmt(const char_::convert::CharTryFromError&, Formatter& f) {
  // Same unit-payload layout as `TryFromIntError`, with the pretty form written out as one
  // literal.
  if (f.alternate()) return f.write_str("CharTryFromError(\n    (),\n)");
  return f.write_str("CharTryFromError(())");
}

}  // namespace keel::core::fmt
