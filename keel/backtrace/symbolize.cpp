/*
 * Turns the raw name and file bytes held by a symbol into demangled names and printable text.
 * Demangling is tried once, when a SymbolName is constructed, and both of its formatters then pick
 * the stored result or fall back to a lossy rendering of the bytes. Symbol stores only bytes, so
 * each name() call demangles afresh.
 */
#include "keel/backtrace/symbolize.hpp"

#include "keel/core/fmt/builders.hpp"
#include "keel/core/fmt/debug_impls.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/core/str/lossy.hpp"

namespace keel::std::backtrace_keel::symbolize {

using core::option::None;
using core::option::Option;

SymbolName::SymbolName(core::slice::Slice<const u8> bytes) : bytes_(bytes) {
  // Bytes that are not UTF-8 never reach the demangler; demangled_ stays None and formatting uses
  // the bytes.
  if (auto s = as_str(); s.is_some()) demangled_ = demangle::try_demangle(*s);
}

// Validates the bytes on every call, as no result is kept.
Option<core::str::Str> SymbolName::as_str() const noexcept {
  auto r = core::str::converts::from_utf8(bytes_);
  if (r.is_err()) return None;
  return core::option::Some(*r);
}

Option<SymbolName> Symbol::name() const {
  if (name_.is_none()) return None;
  return core::option::Some(SymbolName(*name_));
}

Option<types::BytesOrWideString> Symbol::filename_raw() const noexcept {
  if (filename_.is_none()) return None;
  return core::option::Some(types::BytesOrWideString::from_bytes(*filename_));
}

}  // namespace keel::std::backtrace_keel::symbolize

namespace keel::core::fmt {

using std::backtrace_keel::symbolize::Symbol;
using std::backtrace_keel::symbolize::SymbolName;

Result Display<SymbolName>::fmt(const SymbolName& s, Formatter& f) {
  if (s.demangled().is_some()) return f.write_str(f.alternate() ? s.demangled()->alternate.as_str() : s.demangled()->full.as_str());
  // For example, the bytes 66 6F FF print as "fo" followed by U+FFFD.
  return Display<str::lossy::Display>::fmt(str::lossy::Utf8Chunks(s.as_bytes()).display(), f);
}

Result Debug<SymbolName>::fmt(const SymbolName& s, Formatter& f) {
  if (s.demangled().is_some()) {
    // t borrows text owned by s, which outlives this call.
    str::Str t = f.alternate() ? s.demangled()->alternate.as_str() : s.demangled()->full.as_str();
    return Debug<str::Str>::fmt(t, f);
  }
  return Debug<str::lossy::Debug>::fmt(str::lossy::Utf8Chunks(s.as_bytes()).debug(), f);
}

// Absent parts are omitted rather than shown as None; the column, module and build ID are not
// printed.
Result Debug<Symbol>::fmt(const Symbol& s, Formatter& f) {
  auto d = f.debug_struct("Symbol");
  auto name = s.name();
  if (name.is_some()) d.field("name", *name);
  const void* addr = reinterpret_cast<const void*>(s.addr());
  d.field("addr", addr);
  if (auto file = s.name_bytes(); s.filename_raw().is_some()) {
    (void)file;
    str::lossy::Debug fd = str::lossy::Utf8Chunks(s.filename_raw()->bytes).debug();
    d.field("filename", fd);
  }
  if (auto l = s.lineno(); l.is_some()) d.field("lineno", *l);
  return d.finish();
}

}  // namespace keel::core::fmt
