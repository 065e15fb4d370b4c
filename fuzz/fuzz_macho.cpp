// libFuzzer target for the Mach-O reader (thin and universal files, load commands, sections,
// symbol table, debug map), the archive reader and the DWARF reader behind them, on mutated
// real files (seed the corpus with executables, object files, archives and .dSYM files made by
// clang -target x86_64-apple-macos11 -g, ld64.lld-14, llvm-ar-14, llvm-lipo-14, dsymutil-14).
//
// The model: whatever the input, parsing ends, and everything the readers hand out lies inside
// the input: the image slice, every archive member, section, symbol name, debug-map object path
// and function name; object-map hits name an object the map has; symbol lookups return one of
// the object's own symbols.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keel/backtrace/symbolize/dwarf.hpp"
#include "keel/backtrace/symbolize/macho.hpp"

namespace sym = keel::std::backtrace_keel::symbolize;

namespace {
void check_inside(sym::reader::Bytes outer, sym::reader::Bytes inner) {
  if (inner.n == 0) return;
  if (inner.p < outer.p || inner.p + inner.n > outer.p + outer.n) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sym::reader::Bytes input{data, size};
  sym::reader::Bytes file = input;
  static const uint8_t member[] = {'b', '.', 'o'};
  if (auto m = sym::macho::archive_member(input, sym::reader::Bytes{member, sizeof member}); m.is_some()) {
    check_inside(input, *m);
    file = *m;
  }
  sym::reader::Bytes image;
  auto h = sym::macho::find_header(file, &image);
  if (h.is_none()) return 0;
  check_inside(file, image);
  if (auto u = sym::macho::uuid(*h, image); u.is_some()) {
    check_inside(image, *u);
    if (u->n != 16) abort();
  }
  auto obj = sym::macho::Object::parse(*h, image);
  if (obj.is_none()) return 0;
  for (const auto& s : obj->syms()) check_inside(image, s.name);
  for (const auto& p : obj->object_paths()) check_inside(image, p);
  for (const auto& e : obj->object_map()) {
    check_inside(image, e.name);
    if (e.object >= obj->object_paths().len()) abort();
  }
  const char* names[] = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str", ".debug_line_str",
                         ".debug_ranges", ".debug_rnglists", ".debug_str_offsets", ".debug_addr"};
  sym::reader::Bytes secs[9];
  for (int i = 0; i < 9; ++i) {
    secs[i] = obj->section(names[i]);
    check_inside(image, secs[i]);
  }
  sym::dwarf::Sections s{secs[0], secs[1], secs[2], secs[3], secs[4], secs[5], secs[6], secs[7], secs[8]};
  s.zero_is_code = obj->is_object();
  auto cx = sym::dwarf::Context::make(s);
  int probes = 0;
  for (const auto& sy : obj->syms()) {
    if (probes++ == 64) break;
    if (obj->is_object()) {
      if (obj->address_of(sy.name).is_none()) abort();  // every kept name is found again
    } else if (auto n = obj->search_symtab(sy.address); n.is_some()) {
      check_inside(image, *n);
    }
    if (auto hit = obj->search_object_map(sy.address); hit.is_some()) {
      if (hit->object >= obj->object_paths().len()) abort();
      check_inside(image, hit->name);
    }
    if (cx.is_none()) continue;
    (*cx)->find_frames(sy.address, [&](const sym::dwarf::FoundFrame& f) {
      check_inside(image, f.name);
      if (f.file.n > size * 3 + 4096) abort();
    });
  }
  return 0;
}
