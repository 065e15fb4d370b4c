/*
 * Writes the lines of one backtrace frame. symbol and print_raw_with_column both end in
 * print_line, but only symbol passes on the Symbol that can name the image and build ID when there
 * is no function name. symbol_index_ chooses between a numbered line and an indented one, while
 * the frame number advances in the printer's destructor, so one printer must be gone before the
 * next frame is printed.
 */
#include "keel/backtrace/print.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/str/lossy.hpp"

namespace keel::std::backtrace_keel::print {

using core::fmt::Result;
using core::option::Option;
using core::str::Str;

Result BacktraceFrameFmt::symbol(const backtrace::Frame& frame, const symbolize::Symbol& symbol) {
  return print_line(frame.ip(), symbol.name(), symbol.filename_raw(), symbol.lineno(), symbol.colno(), &symbol);
}

Result BacktraceFrameFmt::print_raw_with_column(usize ip, const Option<symbolize::SymbolName>& name,
                                                const Option<types::BytesOrWideString>& filename, Option<u32> lineno,
                                                Option<u32> colno) {
  return print_line(ip, name, filename, lineno, colno, nullptr);
}

Result BacktraceFrameFmt::print_line(usize ip, const Option<symbolize::SymbolName>& name,
                                     const Option<types::BytesOrWideString>& filename, Option<u32> lineno,
                                     Option<u32> colno, const symbolize::Symbol* module_of) {
  BacktraceFmt& b = *fmt_;
  core::fmt::Formatter& f = b.fmt_;
  const bool full = b.format_ == PrintFmt::Full;
  // This returns before symbol_index_ advances, so a later symbol of the same frame would still
  // get the numbered line.
  if (!full && ip == 0) return core::fmt::Ok();
  if (symbol_index_ == 0) {
    KEEL_TRY(core::fmt::write_to(f, "{:4}: ", b.frame_index_));
    if (full) {
      char hex[2 + 16];
      usize n = 0;
      char digits[16];
      usize d = 0;
      usize v = ip;
      // Digits come out lowest first and are reversed below: 0x1234 is collected as 4, 3, 2, 1.
      // Testing after the body gives address 0 its single digit.
      do {
        digits[d++] = "0123456789abcdef"[v & 15];
        v >>= 4;
      } while (v);
      hex[n++] = '0';
      hex[n++] = 'x';
      while (d) hex[n++] = digits[--d];
      KEEL_TRY(core::fmt::write_to(f, "{:>18} - ", Str(hex, n)));
    }
  } else {
    KEEL_TRY(f.write_str(Str("      ")));
    // 21 spaces cover the 18-column address and the 3 characters of " - ", keeping the names
    // aligned.
    if (full) KEEL_TRY(f.write_str(Str("                     ")));
  }
  if (name.is_some()) {
    if (full) KEEL_TRY(core::fmt::write_to(f, "{}", *name));
    else KEEL_TRY(core::fmt::write_to(f, "{:#}", *name));
  } else {
    KEEL_TRY(f.write_str(Str("<unknown>")));
    if (module_of && module_of->module().is_some()) {
      KEEL_TRY(core::fmt::write_to(f, " ({}+{:#x})", core::str::lossy::Utf8Chunks(*module_of->module()).display(),
                                   module_of->module_offset()));
      if (auto id = module_of->build_id(); id.is_some() && id->len() > 0) {
        KEEL_TRY(f.write_str(Str(" [build-id ")));
        char hex[2];
        for (u8 b : *id) {
          hex[0] = "0123456789abcdef"[b >> 4];
          hex[1] = "0123456789abcdef"[b & 15];
          KEEL_TRY(f.write_str(Str(hex, 2)));
        }
        KEEL_TRY(f.write_str(Str("]")));
      }
    }
  }
  KEEL_TRY(f.write_str(Str("\n")));
  if (filename.is_some() && lineno.is_some()) {
    if (full) KEEL_TRY(f.write_str(Str("                  ")));
    KEEL_TRY(f.write_str(Str("             at ")));
    KEEL_TRY(b.print_path_(b.path_cx_, f, *filename));
    KEEL_TRY(core::fmt::write_to(f, ":{}", *lineno));
    if (colno.is_some()) KEEL_TRY(core::fmt::write_to(f, ":{}", *colno));
    KEEL_TRY(f.write_str(Str("\n")));
  }
  // Reached only when every write succeeded, since KEEL_TRY returns early on an error.
  symbol_index_ += 1;
  return core::fmt::Ok();
}

}  // namespace keel::std::backtrace_keel::print
