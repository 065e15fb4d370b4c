// The DWARF reader and the address-to-line resolver of the backtrace engine: DWARF 2 to 5, 32-
// and 64-bit formats; compilation units from `.debug_info` with their abbreviation tables
// (each table parsed once and shared by every unit that names its offset), line programs of
// `.debug_line` versions 2 to 5, address ranges from `.debug_ranges` / `.debug_rnglists`,
// strings from `.debug_str`, `.debug_line_str` and `.debug_str_offsets`, addresses from
// `.debug_addr`.
//
// `Context::make` reads only the unit headers and each unit's first entry (its address ranges);
// a unit's line table and its functions (with their inlined calls) are built the first time an
// address falls into it. Ranges starting at address 0 (what `--gc-sections` leaves of discarded
// code) are ignored.
//
// Information rewritten by dwz is read too: partial units (in the file itself, or in the
// supplementary file that several programs share) that compilation units import, and references
// into the supplementary file, which carry the names of functions and inlined calls.
//
// Robustness: every read is bounds-checked; a damaged unit is skipped or yields fewer frames;
// every loop consumes input or is bounded, so hostile data cannot make it hang. Not thread-safe:
// callers serialise (the backtrace lock). Nothing here panics on bad input.
#pragma once

#include <type_traits>

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/reader.hpp"
#include "keel/backtrace/symbolize/section.hpp"
#include "keel/core/option/option.hpp"

namespace keel::std::backtrace_keel::symbolize::dwarf {
struct Unit;
class Context;
}  // namespace keel::std::backtrace_keel::symbolize::dwarf
// A unit is defined in dwarf.cpp only; its drop (plain tables) never panics, which the owning
// boxes are told here, where the type is still incomplete.
template <>
struct keel::core::mem::NothrowDrop<keel::std::backtrace_keel::symbolize::dwarf::Unit> : ::std::true_type {};
// A context holds the contexts of its split units; all of it is plain tables too.
template <>
struct keel::core::mem::NothrowDrop<keel::std::backtrace_keel::symbolize::dwarf::Context> : ::std::true_type {};

namespace keel::std::backtrace_keel::symbolize::dwarf {

using reader::Bytes;

// Each section's bytes are read through `Section`, so that a compressed one is inflated only
// when the reader first needs it.
struct Sections {
  Section info, abbrev, line, str, line_str, ranges, rnglists, str_offsets, addr;
  // Code may start at address 0 (a relocatable object file); elsewhere ranges and line
  // sequences at 0 are code the linker discarded.
  bool zero_is_code = false;
  // The string section of the supplementary file (dwz's `.gnu_debugaltlink` file), which
  // DW_FORM_strp_sup / DW_FORM_GNU_strp_alt strings point into.
  Section sup_str;
};

// The rest of the supplementary file: the entries that DW_FORM_GNU_ref_alt / DW_FORM_ref_sup4 /
// DW_FORM_ref_sup8 name (abstract origins and declarations of functions, partial units that
// compilation units import), with the tables they are read with. Its strings are `sup_str`.
struct SupSections {
  Bytes info, abbrev, line, line_str;
};

// One frame at an address: the function (its linkage name when the information has one, else
// its plain name; empty when unknown) and where in it (file empty and line 0 when unknown).
struct FoundFrame {
  Bytes name;
  Bytes file;
  u32 line;
  u32 column;
  bool outermost;  // the function the code belongs to (not an inlined call)
  bool linkage;    // `name` is a linkage (mangled) name
};
using FrameFn = void (*)(void* cx, const FoundFrame& f);

struct Unit;

// The sections of one split unit, as its `.dwo` file or its package's contributions give them
// (each already cut to the unit's contribution where a package holds many).
struct SplitSections {
  Bytes info, abbrev, str, str_offsets, rnglists;
};

// Finds the split unit a skeleton unit names. `name` is the unit's stated file name (relative
// to `comp_dir` unless absolute), `id` its 64-bit id; the bytes handed out must stay valid as
// long as the loader. Returns false when there is nothing (the skeleton then serves alone).
class SplitLoader {
 public:
  virtual bool load(Bytes name, Bytes comp_dir, u64 id, SplitSections* out) = 0;

 protected:
  ~SplitLoader() = default;
};

class KEEL_EXPORT Context {
 public:
  // Reads the unit list; nothing if `.debug_info` has no readable unit. Allocates the unit list.
  static core::option::Option<::keel::alloc::boxed::Box<Context>> make(const Sections& s);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();
  Context() = default;  // use `make`

  // Calls `f` for each frame at `address` (a stated address of the image), innermost inlined
  // function first; not at all if no unit covers it. Returns the number of frames reported.
  // Builds the covering unit's tables on first use (allocates).
  usize find_frames(u64 address, FrameFn f, void* cx);

  template <class F>
  usize find_frames(u64 address, F&& f) {
    return find_frames(
        address, [](void* c, const FoundFrame& fr) { (*static_cast<::std::remove_reference_t<F>*>(c))(fr); },
        const_cast<void*>(static_cast<const void*>(&f)));
  }

  usize unit_count() const noexcept { return units_.len(); }

  // Where the split units of skeleton units are looked for (none: skeletons serve alone). A
  // skeleton's split unit is loaded the first time an address falls into it, once.
  void set_split_loader(SplitLoader* l) noexcept { split_loader_ = l; }

  // Internal, shared with the unit parsers.
  struct Abbrevs;
  const Abbrevs* abbrevs_at(u64 offset);
  const Sections& sections() const noexcept { return s_; }
  Unit* unit_containing(u64 info_offset) noexcept;
  // Gives the context the supplementary file's entries (before the first lookup).
  void set_supplementary(const SupSections& s) noexcept { sup_s_ = s; }
  // The context over the supplementary file's entries, built on first use; null when there is
  // none or it has no readable unit (references into it then give nothing).
  Context* sup();
  // The context of the split unit of `skeleton` in `s`: its addresses, address ranges and base
  // offsets taken from the skeleton. Nothing when no unit of `s` has the skeleton's id.
  static core::option::Option<::keel::alloc::boxed::Box<Context>> make_split(const Sections& s, const Unit& skeleton);

 private:
  static core::option::Option<::keel::alloc::boxed::Box<Context>> make_units(const Sections& s, const Unit* skeleton);
  void load_split(Unit& u);
  SplitLoader* split_loader_ = nullptr;
  ::keel::alloc::vec::Vec<::keel::alloc::boxed::Box<Context>> splits_;  // the split units' contexts
  struct UnitRange {
    u64 begin, end;
    u32 unit;
  };
  Sections s_;
  ::keel::alloc::vec::Vec<::keel::alloc::boxed::Box<Unit>> units_;  // by offset
  ::keel::alloc::vec::Vec<UnitRange> ranges_;                        // by begin
  ::keel::alloc::vec::Vec<u64> ranges_max_end_;                      // prefix maximum of end
  ::keel::alloc::vec::Vec<u32> no_ranges_;                           // units with no stated range
  struct AbbrevEntry {
    u64 offset;
    Abbrevs* table;
  };
  ::keel::alloc::vec::Vec<AbbrevEntry> abbrevs_;
  SupSections sup_s_;
  Context* sup_ = nullptr;  // owned
  bool sup_tried_ = false;
};

}  // namespace keel::std::backtrace_keel::symbolize::dwarf
