/*
 * Writes debug text for structs, tuples and lists, either on one line or, in alternate mode, with
 * one indented entry per line. A builder's constructor writes the opening, its entry calls add to
 * it, and a finish call closes it. In alternate mode an entry call swaps the formatter's sink for
 * a PadAdapter wrapped around it, so nested builders gain one indent per level, then puts the old
 * sink back. The first failed write clears ok_, after which nothing more is written and finishing
 * returns the error.
 */
#include "keel/std/io/debug_fmt.hpp"

namespace keel::std::io::debug_fmt {

using core::result::Err;
using core::result::Ok;
using FmtResult = core::fmt::Result;

// Indents lazily, before the first byte that follows a newline. The flag lives with the caller, so
// a line may arrive in several calls: with it set, "a\nb" comes out as "    a\n    b" and leaves
// it clear.
FmtResult PadAdapter::write_str(Str s) {
  const char* p = s.data();
  usize n = s.len();
  while (n > 0) {
    if (*on_newline_ && inner_.write_str(Str("    ")).is_err()) return Err(core::fmt::Error{});
    usize line = 0;
    while (line < n && p[line] != '\n') ++line;
    if (line < n) ++line;  // include the newline
    *on_newline_ = p[line - 1] == '\n';
    if (inner_.write_str(Str(p, line)).is_err()) return Err(core::fmt::Error{});
    p += line;
    n -= line;
  }
  return Ok();
}

FmtResult write_value(Formatter& f, const void* value, core::fmt::FmtFn fmt) {
  if (!f.alternate()) return fmt(value, f);
  bool on_newline = true;
  PadAdapter pad(*f.buf_, &on_newline);
  core::fmt::Write* saved = f.buf_;
  f.buf_ = &pad;
  FmtResult r = fmt(value, f);
  // Restored whether or not fmt failed, since pad is a local and the formatter must not keep
  // pointing to it.
  f.buf_ = saved;
  return r;
}

DebugStruct::DebugStruct(Formatter& f, Str name) noexcept : f_(f), ok_(f.write_str(name).is_ok()), has_fields_(false) {}

DebugStruct& DebugStruct::field_fn(Str name, const void* value, core::fmt::FmtFn fmt) {
  if (!ok_) return *this;
  if (f_.alternate()) {
    if (!has_fields_) ok_ = f_.write_str(Str(" {\n")).is_ok();
    if (ok_) {
      bool on_newline = true;
      PadAdapter pad(*f_.buf_, &on_newline);
      core::fmt::Write* saved = f_.buf_;
      f_.buf_ = &pad;
      // The name goes through pad and the value through f_, but both reach the same adapter and
      // flag, so the value continues the line without a second indent.
      ok_ = pad.write_str(name).is_ok() && pad.write_str(Str(": ")).is_ok() && fmt(value, f_).is_ok() &&
            pad.write_str(Str(",\n")).is_ok();
      f_.buf_ = saved;
    }
  } else {
    ok_ = f_.write_str(has_fields_ ? Str(", ") : Str(" { ")).is_ok() && f_.write_str(name).is_ok() &&
          f_.write_str(Str(": ")).is_ok() && fmt(value, f_).is_ok();
  }
  has_fields_ = true;
  return *this;
}

FmtResult DebugStruct::finish() {
  // Without fields only the name is printed. In alternate mode the last field already ended its
  // line, so the brace needs no space.
  if (ok_ && has_fields_) ok_ = f_.write_str(f_.alternate() ? Str("}") : Str(" }")).is_ok();
  if (!ok_) return Err(core::fmt::Error{});
  return Ok();
}

FmtResult DebugStruct::finish_non_exhaustive() {
  if (ok_) {
    if (has_fields_) {
      if (f_.alternate()) {
        bool on_newline = true;
        PadAdapter pad(*f_.buf_, &on_newline);
        // The dots go through pad to be indented; the brace goes to the unswapped sink, so it
        // lines up with the enclosing level.
        ok_ = pad.write_str(Str("..\n")).is_ok() && f_.write_str(Str("}")).is_ok();
      } else {
        ok_ = f_.write_str(Str(", .. }")).is_ok();
      }
    } else {
      ok_ = f_.write_str(Str(" { .. }")).is_ok();
    }
  }
  if (!ok_) return Err(core::fmt::Error{});
  return Ok();
}

DebugTuple::DebugTuple(Formatter& f, Str name) noexcept
    : f_(f), ok_(f.write_str(name).is_ok()), fields_(0), empty_name_(name.is_empty()) {}

DebugTuple& DebugTuple::field_fn(const void* value, core::fmt::FmtFn fmt) {
  if (!ok_) return *this;
  if (f_.alternate()) {
    if (fields_ == 0) ok_ = f_.write_str(Str("(\n")).is_ok();
    if (ok_) {
      bool on_newline = true;
      PadAdapter pad(*f_.buf_, &on_newline);
      core::fmt::Write* saved = f_.buf_;
      f_.buf_ = &pad;
      ok_ = fmt(value, f_).is_ok() && pad.write_str(Str(",\n")).is_ok();
      f_.buf_ = saved;
    }
  } else {
    ok_ = f_.write_str(fields_ == 0 ? Str("(") : Str(", ")).is_ok() && fmt(value, f_).is_ok();
  }
  ++fields_;
  return *this;
}

FmtResult DebugTuple::finish() {
  if (ok_ && fields_ > 0) {
    // One unnamed field prints as "(1,)", unlike a parenthesised value; alternate mode has already
    // written a comma after it.
    if (fields_ == 1 && empty_name_ && !f_.alternate()) ok_ = f_.write_str(Str(",")).is_ok();
    if (ok_) ok_ = f_.write_str(Str(")")).is_ok();
  }
  if (!ok_) return Err(core::fmt::Error{});
  return Ok();
}

DebugList::DebugList(Formatter& f) noexcept : f_(f), ok_(f.write_str(Str("[")).is_ok()), has_fields_(false) {}

DebugList& DebugList::entry_fn(const void* value, core::fmt::FmtFn fmt) {
  if (!ok_) return *this;
  if (f_.alternate()) {
    if (!has_fields_) ok_ = f_.write_str(Str("\n")).is_ok();
    if (ok_) {
      bool on_newline = true;
      PadAdapter pad(*f_.buf_, &on_newline);
      core::fmt::Write* saved = f_.buf_;
      f_.buf_ = &pad;
      ok_ = fmt(value, f_).is_ok() && pad.write_str(Str(",\n")).is_ok();
      f_.buf_ = saved;
    }
  } else {
    if (has_fields_) ok_ = f_.write_str(Str(", ")).is_ok();
    if (ok_) ok_ = fmt(value, f_).is_ok();
  }
  has_fields_ = true;
  return *this;
}

FmtResult DebugList::finish() {
  if (ok_) ok_ = f_.write_str(Str("]")).is_ok();
  if (!ok_) return Err(core::fmt::Error{});
  return Ok();
}

}  // namespace keel::std::io::debug_fmt
