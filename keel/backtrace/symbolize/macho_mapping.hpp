// Symbolization of Mach-O files: an image (thin or universal) with its debugging information
// found where the toolchain leaves it: a `.dSYM` bundle beside the image whose UUID matches,
// else the image itself, else the object files (and archive members) its debug map names,
// loaded only when an address falls into one of them.
//
//   auto m = macho_mapping::Mapping::make("/path/to/app");        // Option<Box<Mapping>>
//   (*m)->resolve(stated_address, [](const Symbol& s) { ... });
//
// Addresses are stated addresses of the image (as its symbol table and `nm` show them). The
// same frames, names, files, lines and columns as for ELF images come back through the same
// `Symbol`. Not thread-safe (callers serialise); allocates the parsed tables, which live as long
// as the mapping; failures give fewer symbols, never a panic.
#pragma once

#include <type_traits>

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize.hpp"
#include "keel/backtrace/symbolize/dwarf.hpp"
#include "keel/backtrace/symbolize/macho.hpp"
#include "keel/std/sys/unix/mmap.hpp"

namespace keel::std::backtrace_keel::symbolize::macho_mapping {

class KEEL_EXPORT Mapping {
 public:
  // Maps the image at `path` (NUL-terminated) and builds its context: from a matching `.dSYM`
  // bundle in the image's directory when there is one, else from the image. Nothing when the
  // file cannot be mapped or is not a Mach-O file with an x86-64 image.
  static core::option::Option<::keel::alloc::boxed::Box<Mapping>> make(const char* path);
  // An object file or an archive member ("lib.a(member.o)"), as a debug map names it.
  static core::option::Option<::keel::alloc::boxed::Box<Mapping>> make_object(reader::Bytes path);

  // Calls `f` once per symbol at the stated address `address`, innermost inlined function
  // first; not at all when nothing is known. `Symbol::addr()` is `address`.
  usize resolve(u64 address, SymbolFn f, void* cx);
  template <class F>
  usize resolve(u64 address, F&& f) {
    using Fn = ::std::remove_reference_t<F>;
    return resolve(
        address, [](void* c, const Symbol& s) { (*static_cast<Fn*>(c))(s); },
        const_cast<void*>(static_cast<const void*>(&f)));
  }

  const macho::Object& object() const noexcept { return object_; }
  bool has_debug_info() const noexcept { return cx_.is_some(); }
  // Whether the debugging information came from a `.dSYM` bundle.
  bool from_dsym() const noexcept { return from_dsym_; }
  // For tests: how many object files of the debug map were loaded (tried) so far.
  usize objects_tried() const noexcept;

  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

 private:
  static core::option::Option<::keel::alloc::boxed::Box<Mapping>> build(sys::unix::mmap::Mmap map, bool object);
  usize frames_at(u64 address, SymbolFn f, void* cx, u64 reported_address, bool names_from_symtab);

  sys::unix::mmap::Mmap map_;
  macho::Object object_;
  core::option::Option<::keel::alloc::boxed::Box<dwarf::Context>> cx_;
  bool from_dsym_ = false;
  struct Slot {
    bool tried = false;
    Mapping* mapping = nullptr;  // owned (from Box::into_raw); null when it failed
  };
  ::keel::alloc::vec::Vec<Slot> object_mappings_;  // one per debug-map object file
};

}  // namespace keel::std::backtrace_keel::symbolize::macho_mapping
