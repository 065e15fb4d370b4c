// Structured debug output for the I/O types: records ("Name { a: 1, b: 2 }") and tuples
// ("Name(1)"), with the alternate "pretty" form that puts each field on its own indented line.
// Used by the Debug forms of this folder and of the descriptor and OS-string types.
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::std::io::debug_fmt {

using core::fmt::Formatter;
using core::str::Str;

// A sink that indents every line written through it by four spaces (for the pretty form).
class KEEL_EXPORT PadAdapter final : public core::fmt::Write {
 public:
  PadAdapter(core::fmt::Write& inner, bool* on_newline) noexcept : inner_(inner), on_newline_(on_newline) {}
  core::fmt::Result write_str(Str s) override;

 private:
  core::fmt::Write& inner_;
  bool* on_newline_;
};

// Writes one value through `f`, routed through a PadAdapter in the pretty form.
KEEL_EXPORT core::fmt::Result write_value(Formatter& f, const void* value, core::fmt::FmtFn fmt);

class KEEL_EXPORT DebugStruct {
 public:
  DebugStruct(Formatter& f, Str name) noexcept;
  template <class T>
  DebugStruct& field(Str name, const T& value) {
    return field_fn(name, &value, &core::fmt::debug_thunk<T>);
  }
  DebugStruct& field_fn(Str name, const void* value, core::fmt::FmtFn fmt);
  core::fmt::Result finish();
  core::fmt::Result finish_non_exhaustive();

 private:
  Formatter& f_;
  bool ok_;
  bool has_fields_;
};

class KEEL_EXPORT DebugTuple {
 public:
  DebugTuple(Formatter& f, Str name) noexcept;
  template <class T>
  DebugTuple& field(const T& value) {
    return field_fn(&value, &core::fmt::debug_thunk<T>);
  }
  DebugTuple& field_fn(const void* value, core::fmt::FmtFn fmt);
  core::fmt::Result finish();

 private:
  Formatter& f_;
  bool ok_;
  usize fields_;
  bool empty_name_;
};

class KEEL_EXPORT DebugList {
 public:
  explicit DebugList(Formatter& f) noexcept;
  template <class T>
  DebugList& entry(const T& value) {
    return entry_fn(&value, &core::fmt::debug_thunk<T>);
  }
  DebugList& entry_fn(const void* value, core::fmt::FmtFn fmt);
  core::fmt::Result finish();

 private:
  Formatter& f_;
  bool ok_;
  bool has_fields_;
};

inline DebugStruct debug_struct(Formatter& f, Str name) { return DebugStruct(f, name); }
inline DebugTuple debug_tuple(Formatter& f, Str name) { return DebugTuple(f, name); }
inline DebugList debug_list(Formatter& f) { return DebugList(f); }

}  // namespace keel::std::io::debug_fmt
