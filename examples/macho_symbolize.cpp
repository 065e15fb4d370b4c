// Symbolizes addresses of a Mach-O file (thin or universal, with a .dSYM bundle beside it, or
// with the debug map of the object files and archive members it was linked from), offline:
//
//   macho_symbolize [--full] FILE ADDRESS...      addresses in hexadecimal ("0x100000f40")
//
// Each address is taken as a return address (1 is taken off before the lookup, as for a live
// stack) unless it is given with a leading "=" ("=0x100000f40" looks up that very address).
// Frames come out in the backtrace's line layout, one numbered frame per address, inlined
// callers indented under it; "<unknown>" when nothing is known.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keel/backtrace/print.hpp"
#include "keel/backtrace/symbolize/macho_mapping.hpp"
#include "keel/keel.hpp"
#include "keel/std/sys_common/backtrace.hpp"

using namespace keel::prelude;
namespace bt = keel::std::backtrace_keel;

namespace {
struct Frames {
  bt::symbolize::macho_mapping::Mapping* mapping;
  const keel::u64* addresses;
  keel::usize count;
  bt::print::PrintFmt format;
};

keel::fmt::Result print_path(void*, keel::Formatter& f, const bt::types::BytesOrWideString& file) {
  return keel::std::sys_common::backtrace::output_filename(f, file, bt::print::PrintFmt::Full, keel::core::option::None);
}
}  // namespace

template <>
struct keel::fmt::Display<Frames> {
  static keel::fmt::Result fmt(const Frames& fr, keel::Formatter& f) {
    bt::print::BacktraceFmt out(f, fr.format, &print_path, nullptr);
    keel::fmt::Result res = keel::core::fmt::Ok();
    for (keel::usize i = 0; i < fr.count && res.is_ok(); ++i) {
      auto frame = out.frame();
      bool any = false;
      fr.mapping->resolve(fr.addresses[i], [&](const bt::symbolize::Symbol& s) {
        any = true;
        if (res.is_ok())
          res = frame.print_raw_with_column(static_cast<keel::usize>(fr.addresses[i]), s.name(), s.filename_raw(),
                                            s.lineno(), s.colno());
      });
      if (!any && res.is_ok())
        res = frame.print_raw_with_column(static_cast<keel::usize>(fr.addresses[i]), keel::core::option::None,
                                          keel::core::option::None, keel::core::option::None,
                                          keel::core::option::None);
    }
    return res;
  }
};

int main(int argc, char** argv) {
  int a = 1;
  bt::print::PrintFmt format = bt::print::PrintFmt::Short;
  if (a < argc && std::strcmp(argv[a], "--full") == 0) {
    format = bt::print::PrintFmt::Full;
    ++a;
  }
  if (argc - a < 2) {
    std::fprintf(stderr, "usage: %s [--full] FILE ADDRESS...\n", argv[0]);
    return 2;
  }
  auto m = bt::symbolize::macho_mapping::Mapping::make(argv[a]);
  if (m.is_none()) {
    std::fprintf(stderr, "%s: not a Mach-O file with an x86-64 image\n", argv[a]);
    return 1;
  }
  Vec<keel::u64> addresses;
  for (int i = a + 1; i < argc; ++i) {
    const char* s = argv[i];
    const bool exact = *s == '=';
    if (exact) ++s;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 16);
    if (!*s || *end) {
      std::fprintf(stderr, "not a hexadecimal address: %s\n", argv[i]);
      return 2;
    }
    addresses.push(exact || v == 0 ? v : v - 1);
  }
  print("{}", Frames{m->get(), addresses.data(), addresses.len(), format});
  return 0;
}
