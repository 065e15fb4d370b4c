// libFuzzer target for the ELF reader and the DWARF reader of the backtrace engine, on mutated
// real files (seed the corpus with a few small executables built with -g, DWARF 4 and 5).
//
// The model: whatever the input, parsing ends, and everything the readers hand out lies inside
// the input: every section served, every symbol name, every function name and file name of a
// frame (file names are built from pieces of the input and may be longer, but are bounded by
// the input's size times the number of directory levels), and lines and columns come only from
// frames that were reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keel/backtrace/symbolize/dwarf.hpp"
#include "keel/backtrace/symbolize/elf.hpp"

namespace sym = keel::std::backtrace_keel::symbolize;

namespace {
void check_inside(sym::reader::Bytes outer, sym::reader::Bytes inner) {
  if (inner.n == 0) return;
  if (inner.p < outer.p || inner.p + inner.n > outer.p + outer.n) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sym::reader::Bytes input{data, size};
  auto obj = sym::elf::Object::parse(input);
  if (obj.is_none()) return 0;
  const char* names[] = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str", ".debug_line_str",
                         ".debug_ranges", ".debug_rnglists", ".debug_str_offsets", ".debug_addr"};
  sym::reader::Bytes secs[9];
  for (int i = 0; i < 9; ++i) {
    secs[i] = obj->section(names[i]);
    check_inside(input, secs[i]);
  }
  for (const auto& s : obj->syms()) check_inside(input, obj->name_of(s));
  // The file serves as its own supplementary file too, so that references into one (and the
  // partial units imported from it) are read from mutated data.
  sym::dwarf::Sections s{secs[0], secs[1], secs[2], secs[3], secs[4], secs[5], secs[6], secs[7], secs[8], false, secs[3]};
  auto cx = sym::dwarf::Context::make(s);
  if (cx.is_some()) (*cx)->set_supplementary(sym::dwarf::SupSections{secs[0], secs[1], secs[2], secs[4]});
  int probes = 0;
  for (const auto& sy : obj->syms()) {
    if (probes++ == 64) break;
    if (auto n = obj->search_symtab(sy.address); n.is_some()) check_inside(input, *n);
    if (cx.is_none()) continue;
    (*cx)->find_frames(sy.address + 1, [&](const sym::dwarf::FoundFrame& f) {
      check_inside(input, f.name);
      if (f.file.n > size * 3 + 4096) abort();
    });
  }
  return 0;
}
