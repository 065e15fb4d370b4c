// Resolving an address to symbols: function names, files, lines and columns, one symbol per
// inlined function, innermost first.
//
//   resolve_unsynchronized(ip, [&](const Symbol& s) { ... s.name(), s.filename_raw(), s.lineno() });
//
// A Symbol borrows from the resolver's caches and is valid only inside the callback. The
// unsynchronized resolvers must be called with the backtrace lock held
// (`std::sys_common::backtrace::lock`): the caches are not thread-safe. Resolution allocates
// (parsed tables are cached for the life of the process) and reports failures as fewer symbols.
#pragma once

#include <type_traits>

#include "keel/backtrace/backtrace.hpp"
#include "keel/backtrace/symbolize/demangle.hpp"
#include "keel/backtrace/types.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::std::backtrace_keel::symbolize {

// A symbol's name: its bytes and, when they are UTF-8 and a known mangling, the demangled
// forms. Display: the demangled form (the alternate one with `{:#}`), else the bytes with each
// invalid UTF-8 sequence shown as U+FFFD.
class KEEL_EXPORT SymbolName {
 public:
  explicit SymbolName(core::slice::Slice<const u8> bytes);
  core::slice::Slice<const u8> as_bytes() const noexcept { return bytes_; }
  // The name as text, if its bytes are UTF-8.
  core::option::Option<core::str::Str> as_str() const noexcept;
  const core::option::Option<demangle::Demangled>& demangled() const noexcept { return demangled_; }

 private:
  core::slice::Slice<const u8> bytes_;
  core::option::Option<demangle::Demangled> demangled_;
};

class KEEL_EXPORT Symbol {
 public:
  core::option::Option<SymbolName> name() const;
  core::option::Option<core::slice::Slice<const u8>> name_bytes() const noexcept { return name_; }
  core::option::Option<types::BytesOrWideString> filename_raw() const noexcept;
  core::option::Option<u32> lineno() const noexcept { return lineno_; }
  core::option::Option<u32> colno() const noexcept { return colno_; }
  // The address that was looked up.
  usize addr() const noexcept { return addr_; }
  // The image the address lies in and the address within it, for symbols that carry nothing
  // else (so that the frame can be resolved later, offline).
  core::option::Option<core::slice::Slice<const u8>> module() const noexcept { return module_; }
  u64 module_offset() const noexcept { return module_offset_; }
  // With `module`: the image's build ID (the raw bytes of its note), when the image has one, so
  // that the right build of it (or its debugging file) can be found for that offline lookup.
  core::option::Option<core::slice::Slice<const u8>> build_id() const noexcept { return build_id_; }

  // Built by the resolver.
  core::option::Option<core::slice::Slice<const u8>> name_;
  core::option::Option<core::slice::Slice<const u8>> filename_;
  core::option::Option<u32> lineno_, colno_;
  usize addr_ = 0;
  core::option::Option<core::slice::Slice<const u8>> module_;
  u64 module_offset_ = 0;
  core::option::Option<core::slice::Slice<const u8>> build_id_;
};

using SymbolFn = void (*)(void* cx, const Symbol& s);

// Calls `f` once per symbol at `addr` (a return address: 1 is taken off before the lookup),
// innermost inlined function first; not at all when nothing is known.
KEEL_EXPORT void resolve_unsynchronized(usize addr, SymbolFn f, void* cx);

template <class F>
void resolve_unsynchronized(usize addr, F&& f) {
  using Fn = ::std::remove_reference_t<F>;
  resolve_unsynchronized(
      addr, [](void* c, const Symbol& s) { (*static_cast<Fn*>(c))(s); }, const_cast<void*>(static_cast<const void*>(&f)));
}
template <class F>
void resolve_frame_unsynchronized(const backtrace::Frame& frame, F&& f) {
  resolve_unsynchronized(frame.ip(), ::std::forward<F>(f));
}

}  // namespace keel::std::backtrace_keel::symbolize

namespace keel::core::fmt {
template <> struct Display<std::backtrace_keel::symbolize::SymbolName> {
  KEEL_EXPORT static Result fmt(const std::backtrace_keel::symbolize::SymbolName& s, Formatter& f);
};
template <> struct Debug<std::backtrace_keel::symbolize::SymbolName> {
  KEEL_EXPORT static Result fmt(const std::backtrace_keel::symbolize::SymbolName& s, Formatter& f);
};
template <> struct Debug<std::backtrace_keel::symbolize::Symbol> {
  KEEL_EXPORT static Result fmt(const std::backtrace_keel::symbolize::Symbol& s, Formatter& f);
};
}  // namespace keel::core::fmt
