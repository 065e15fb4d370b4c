/*
 * Streams the debug form of structs, tuples, lists, sets and maps straight to a formatter's sink.
 * An opening method on Formatter writes the name or bracket and returns a builder that points back
 * at that formatter, so the builder must not outlive it. Calls that add a field or entry write the
 * separator, chosen from what came before, and then the value; finish writes the closing text. In
 * the alternate form each entry passes through a PadAdapter around the current sink, so every
 * level of nesting adds one indent. The helpers at the end chain these same calls.
 */
#include "keel/core/fmt/builders.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/slice/memchr.hpp"

namespace keel::core::fmt::builders {

namespace {

inline bool failed(const Result& r) { return r.is_err(); }
// Builders keep a flag rather than the error itself, so any failure is reported as a fresh Error.
inline Result from(bool error) { return error ? Result(Err(Error{})) : Result(Ok()); }

// A formatter writing into `pad` with the options of `parent`: how nested values of the pretty
// form are written.
inline void copy_options(Formatter& sub, const Formatter& parent) {
  sub.width_ = parent.width_;
  sub.precision_ = parent.precision_;
  sub.flags_ = parent.flags_;
  sub.fill_ = parent.fill_;
  sub.align_ = parent.align_;
}

}  // namespace

Result PadAdapter::write_str(Str s) {
  const char* p = s.data();
  usize n = s.len();
  // Each round handles one line. Starting at a line start, "a\nb" is written as indent, "a\n",
  // indent, "b", and leaves at_line_start false. An empty string writes nothing and leaves the
  // state alone.
  while (n > 0) {
    // The piece runs up to and including the next '\n', or to the end.
    usize piece = n;
    bool ends_line = false;
    if (n >= 16) {
      Option<usize> at = slice::memchr::memchr('\n', slice::Slice<const u8>(reinterpret_cast<const u8*>(p), n));
      if (at.is_some()) {
        piece = *at + 1;
        ends_line = true;
      }
    } else {
      for (usize i = 0; i < n; ++i) {
        if (p[i] == '\n') {
          piece = i + 1;
          ends_line = true;
          break;
        }
      }
    }
    // The indent waits until a byte follows it. A newline at the end of s therefore leaves no
    // trailing spaces, and a closing bracket written to the outer formatter afterwards is not
    // indented. A blank line does get the four spaces.
    if (state_->at_line_start && failed(inner_->write_str(Str("    ", 4)))) return Err(Error{});
    state_->at_line_start = ends_line;
    if (failed(inner_->write_str(Str(p, piece)))) return Err(Error{});
    p += piece;
    n -= piece;
  }
  return Ok();
}

// --- DebugStruct ---

DebugStruct& DebugStruct::field(Str name, const void* value, FmtFn debug) {
  if (error) return *this;
  Formatter& f = *fmt;
  bool err;
  if (f.alternate()) {
    if (!any_fields && failed(f.write_str(Str(" {\n", 3)))) {
      err = true;
    } else {
      // Fresh state starts at a line start, which is right because the text before a field ends in
      // " {\n" or ",\n". The pad wraps the sink of f, and sub writes into the pad, so a nested
      // pretty value wraps it again and its fields get eight spaces.
      PadAdapterState state;
      PadAdapter pad(*f.buf_, state);
      Formatter sub(pad);
      copy_options(sub, f);
      // The || chain stops at the first failure, so nothing more is written after it.
      err = failed(sub.write_str(name)) || failed(sub.write_str(Str(": ", 2))) || failed(debug(value, sub)) ||
            failed(sub.write_str(Str(",\n", 2)));
    }
  } else {
    Str prefix = any_fields ? Str(", ", 2) : Str(" { ", 3);
    err = failed(f.write_str(prefix)) || failed(f.write_str(name)) || failed(f.write_str(Str(": ", 2))) ||
          failed(debug(value, f));
  }
  any_fields = true;
  error = err;
  return *this;
}

Result DebugStruct::finish() {
  // Without fields no brace was opened, so none is closed. In the pretty form the last field
  // already ended its line, so the brace stands alone.
  if (any_fields && !error) error = failed(fmt->write_str(fmt->alternate() ? Str("}", 1) : Str(" }", 2)));
  return from(error);
}

Result DebugStruct::finish_non_exhaustive() {
  if (error) return Err(Error{});
  Formatter& f = *fmt;
  if (any_fields) {
    if (f.alternate()) {
      PadAdapterState state;
      PadAdapter pad(*f.buf_, state);
      // The dots go through the pad and are indented as a field would be; the brace goes to f and
      // lines up with the enclosing level.
      error = failed(static_cast<Write&>(pad).write_str(Str("..\n", 3))) || failed(f.write_str(Str("}", 1)));
    } else {
      error = failed(f.write_str(Str(", .. }", 6)));
    }
  } else {
    // No brace is open yet, so this writes both, on one line even in the pretty form.
    error = failed(f.write_str(Str(" { .. }", 7)));
  }
  return from(error);
}

// --- DebugTuple ---

DebugTuple& DebugTuple::field(const void* value, FmtFn debug) {
  if (!error) {
    Formatter& f = *fmt;
    if (f.alternate()) {
      if (count == 0 && failed(f.write_str(Str("(\n", 2)))) {
        error = true;
      } else {
        PadAdapterState state;
        PadAdapter pad(*f.buf_, state);
        Formatter sub(pad);
        copy_options(sub, f);
        error = failed(debug(value, sub)) || failed(sub.write_str(Str(",\n", 2)));
      }
    } else {
      Str prefix = count == 0 ? Str("(", 1) : Str(", ", 2);
      error = failed(f.write_str(prefix)) || failed(debug(value, f));
    }
  }
  ++count;
  return *this;
}

Result DebugTuple::finish() {
  if (count > 0 && !error) {
    // A single unnamed value needs the comma, giving (1,) rather than the parenthesized (1). The
    // pretty form has already written a comma after the value, and a named tuple such as Some(1)
    // takes none.
    if (count == 1 && nameless && !fmt->alternate() && failed(fmt->write_str(Str(",", 1)))) {
      error = true;
      return Err(Error{});
    }
    error = failed(fmt->write_str(Str(")", 1)));
  }
  return from(error);
}

// --- DebugInner, DebugList, DebugSet ---

void DebugInner::entry(const void* value, FmtFn debug) {
  if (!error) {
    Formatter& f = *fmt;
    if (f.alternate()) {
      // The line break is written with the first entry, not with the opening bracket, so an empty
      // pretty list stays [].
      if (!any_fields && failed(f.write_str(Str("\n", 1)))) {
        error = true;
      } else {
        PadAdapterState state;
        PadAdapter pad(*f.buf_, state);
        Formatter sub(pad);
        copy_options(sub, f);
        error = failed(debug(value, sub)) || failed(sub.write_str(Str(",\n", 2)));
      }
    } else {
      // The opening bracket is already out, so the first entry has no prefix and later ones get ",
      // ".
      error = (any_fields && failed(f.write_str(Str(", ", 2)))) || failed(debug(value, f));
    }
  }
  any_fields = true;
}

Result DebugList::finish() {
  if (inner.error) return Err(Error{});
  inner.error = failed(inner.fmt->write_str(Str("]", 1)));
  return from(inner.error);
}

Result DebugSet::finish() {
  if (inner.error) return Err(Error{});
  inner.error = failed(inner.fmt->write_str(Str("}", 1)));
  return from(inner.error);
}

// --- DebugMap ---

DebugMap& DebugMap::key(const void* k, FmtFn debug, const Location& loc) {
  if (error) return *this;
  if (key_pending) panicking::panic(Str("attempted to begin a new map entry without completing the previous one"), loc);
  Formatter& f = *fmt;
  if (f.alternate()) {
    if (!any_fields && failed(f.write_str(Str("\n", 1)))) {
      error = true;
      return *this;
    }
    // A key begins a line. The state is a member rather than a local because value() builds its
    // own pad and must know that the line is already under way; with fresh state it would put an
    // indent between "key: " and the value.
    line_state.at_line_start = true;
    PadAdapter pad(*f.buf_, line_state);
    Formatter sub(pad);
    copy_options(sub, f);
    error = failed(debug(k, sub)) || failed(sub.write_str(Str(": ", 2)));
  } else {
    error = (any_fields && failed(f.write_str(Str(", ", 2)))) || failed(debug(k, f)) ||
            failed(f.write_str(Str(": ", 2)));
  }
  // A failed key is not marked pending; the error flag already makes later calls return before the
  // protocol checks.
  if (!error) key_pending = true;
  return *this;
}

DebugMap& DebugMap::value(const void* v, FmtFn debug, const Location& loc) {
  if (!error) {
    if (!key_pending) panicking::panic(Str("attempted to format a map value before its key"), loc);
    Formatter& f = *fmt;
    if (f.alternate()) {
      // line_state carries on from key(), so the value follows on the same line. If the value
      // spans lines, its later ones are indented.
      PadAdapter pad(*f.buf_, line_state);
      Formatter sub(pad);
      copy_options(sub, f);
      error = failed(debug(v, sub)) || failed(sub.write_str(Str(",\n", 2)));
    } else {
      error = failed(debug(v, f));
    }
    if (!error) key_pending = false;
  }
  // Set here and not in key(), so the next key sees a completed entry and chooses ", " or skips
  // the opening line break.
  any_fields = true;
  return *this;
}

Result DebugMap::finish(const Location& loc) {
  if (error) return Err(Error{});
  if (key_pending) panicking::panic(Str("attempted to finish a map with a partial entry"), loc);
  error = failed(fmt->write_str(Str("}", 1)));
  return from(error);
}

}  // namespace keel::core::fmt::builders

namespace keel::core::fmt {

using namespace builders;

DebugStruct Formatter::debug_struct(Str name) {
  // The name goes straight to the sink, and a failure is kept in the builder so that later calls
  // write nothing and finish reports it.
  bool err = buf_->write_str(name).is_err();
  return DebugStruct{this, err, false};
}

DebugTuple Formatter::debug_tuple(Str name) {
  bool err = buf_->write_str(name).is_err();
  // An empty name marks a plain tuple, which finish needs for the one-element comma.
  return DebugTuple{this, 0, err, name.is_empty()};
}

DebugList Formatter::debug_list() {
  bool err = buf_->write_str(Str("[", 1)).is_err();
  return DebugList{DebugInner{this, err, false}};
}

DebugSet Formatter::debug_set() {
  bool err = buf_->write_str(Str("{", 1)).is_err();
  return DebugSet{DebugInner{this, err, false}};
}

DebugMap Formatter::debug_map() {
  bool err = buf_->write_str(Str("{", 1)).is_err();
  // The flags are, in order, error, any_fields and key_pending.
  return DebugMap{this, err, false, false, PadAdapterState{true}};
}

Result Formatter::debug_struct_field1_finish(Str name, Str n1, DebugRef v1) {
  // field returns a reference to the temporary builder, which lives until the end of this
  // expression; finish returns its result by value, so nothing dangles.
  return debug_struct(name).field(n1, v1).finish();
}
Result Formatter::debug_struct_field2_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2) {
  return debug_struct(name).field(n1, v1).field(n2, v2).finish();
}
Result Formatter::debug_struct_field3_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2, Str n3,
                                             DebugRef v3) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).finish();
}
Result Formatter::debug_struct_field4_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2, Str n3,
                                             DebugRef v3, Str n4, DebugRef v4) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).field(n4, v4).finish();
}
Result Formatter::debug_struct_field5_finish(Str name, Str n1, DebugRef v1, Str n2, DebugRef v2, Str n3,
                                             DebugRef v3, Str n4, DebugRef v4, Str n5, DebugRef v5) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).field(n4, v4).field(n5, v5).finish();
}

Result Formatter::debug_struct_fields_finish(Str name, slice::Slice<const Str> names,
                                             slice::Slice<const DebugRef> values) {
  usize left = names.len(), right = values.len();
  // Checked before the name is written, and the loop below relies on it: it indexes both slices up
  // to the length of names.
  if (left != right)
    panicking::panic_at(KEEL_LOC_HERE("library/core/src/fmt/mod"),
                        "assertion failed: `(left == right)`\n  left: `{:?}`,\n right: `{:?}`", left, right);
  DebugStruct b = debug_struct(name);
  // The returned reference can be dropped because b itself holds the error flag; after a failure
  // the remaining calls do nothing.
  for (usize i = 0; i < left; ++i) b.field(names.data()[i], values.data()[i]);
  return b.finish();
}

Result Formatter::debug_tuple_field1_finish(Str name, DebugRef v1) { return debug_tuple(name).field(v1).finish(); }
Result Formatter::debug_tuple_field2_finish(Str name, DebugRef v1, DebugRef v2) {
  return debug_tuple(name).field(v1).field(v2).finish();
}
Result Formatter::debug_tuple_field3_finish(Str name, DebugRef v1, DebugRef v2, DebugRef v3) {
  return debug_tuple(name).field(v1).field(v2).field(v3).finish();
}
Result Formatter::debug_tuple_field4_finish(Str name, DebugRef v1, DebugRef v2, DebugRef v3, DebugRef v4) {
  return debug_tuple(name).field(v1).field(v2).field(v3).field(v4).finish();
}
Result Formatter::debug_tuple_field5_finish(Str name, DebugRef v1, DebugRef v2, DebugRef v3, DebugRef v4,
                                            DebugRef v5) {
  return debug_tuple(name).field(v1).field(v2).field(v3).field(v4).field(v5).finish();
}
Result Formatter::debug_tuple_fields_finish(Str name, slice::Slice<const DebugRef> values) {
  DebugTuple b = debug_tuple(name);
  // With no values the loop does not run and finish adds no parentheses, so just the name is
  // printed.
  for (const DebugRef& v : values) b.field(v);
  return b.finish();
}

}  // namespace keel::core::fmt
