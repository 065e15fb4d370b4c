#include "keel/backtrace/symbolize/dwarf.hpp"

#include "keel/alloc/slice_sort.hpp"

namespace keel::std::backtrace_keel::symbolize::dwarf {

using ::keel::alloc::boxed::Box;
using ::keel::alloc::vec::Vec;
using core::option::None;
using core::option::Option;
using reader::Reader;

namespace {

// Tags.
constexpr u16 TAG_compile_unit = 0x11, TAG_partial_unit = 0x3c, TAG_skeleton_unit = 0x4a, TAG_subprogram = 0x2e,
              TAG_inlined_subroutine = 0x1d, TAG_entry_point = 0x03, TAG_imported_unit = 0x3d;
// Attributes.
constexpr u16 AT_name = 0x03, AT_stmt_list = 0x10, AT_low_pc = 0x11, AT_high_pc = 0x12, AT_comp_dir = 0x1b,
              AT_abstract_origin = 0x31, AT_specification = 0x47, AT_ranges = 0x55, AT_call_column = 0x57,
              AT_call_file = 0x58, AT_call_line = 0x59, AT_linkage_name = 0x6e, AT_str_offsets_base = 0x72,
              AT_addr_base = 0x73, AT_rnglists_base = 0x74, AT_MIPS_linkage_name = 0x2007,
              AT_GNU_ranges_base = 0x2132, AT_GNU_addr_base = 0x2133, AT_import = 0x18, AT_dwo_name = 0x76,
              AT_GNU_dwo_name = 0x2130, AT_GNU_dwo_id = 0x2131;
// Forms.
enum : u16 {
  FORM_addr = 0x01, FORM_block2 = 0x03, FORM_block4 = 0x04, FORM_data2 = 0x05, FORM_data4 = 0x06,
  FORM_data8 = 0x07, FORM_string = 0x08, FORM_block = 0x09, FORM_block1 = 0x0a, FORM_data1 = 0x0b,
  FORM_flag = 0x0c, FORM_sdata = 0x0d, FORM_strp = 0x0e, FORM_udata = 0x0f, FORM_ref_addr = 0x10,
  FORM_ref1 = 0x11, FORM_ref2 = 0x12, FORM_ref4 = 0x13, FORM_ref8 = 0x14, FORM_ref_udata = 0x15,
  FORM_indirect = 0x16, FORM_sec_offset = 0x17, FORM_exprloc = 0x18, FORM_flag_present = 0x19,
  FORM_strx = 0x1a, FORM_addrx = 0x1b, FORM_ref_sup4 = 0x1c, FORM_strp_sup = 0x1d, FORM_data16 = 0x1e,
  FORM_line_strp = 0x1f, FORM_ref_sig8 = 0x20, FORM_implicit_const = 0x21, FORM_loclistx = 0x22,
  FORM_rnglistx = 0x23, FORM_ref_sup8 = 0x24, FORM_strx1 = 0x25, FORM_strx2 = 0x26, FORM_strx3 = 0x27,
  FORM_strx4 = 0x28, FORM_addrx1 = 0x29, FORM_addrx2 = 0x2a, FORM_addrx3 = 0x2b, FORM_addrx4 = 0x2c,
  FORM_GNU_addr_index = 0x1f01, FORM_GNU_str_index = 0x1f02, FORM_GNU_ref_alt = 0x1f20,
  FORM_GNU_strp_alt = 0x1f21,
};

constexpr int MAX_REFERENCE_HOPS = 16;
constexpr usize MAX_DEPTH = 256;
// Imported units within imported units: dwz nests them a level or two deep.
constexpr int MAX_IMPORT_DEPTH = 8;

struct Range {
  u64 begin, end;
};

}  // namespace

struct AttrSpec {
  u16 name;
  u16 form;
  i64 implicit_const;
};

struct Abbrev {
  u64 code;
  u16 tag;
  bool children;
  u32 first_attr;
  u32 attr_count;
};

struct Context::Abbrevs {
  Vec<Abbrev> list;  // sorted by code
  Vec<AttrSpec> attrs;
  bool sequential = true;  // list[i].code == i + 1
  // Some function or inlined call here can have addresses: units read with a table without one
  // hold no code (a supplementary file's partial units of types and declarations).
  bool code = false;

  const Abbrev* find(u64 code) const noexcept {
    if (sequential) return code >= 1 && code <= list.len() ? &list[static_cast<usize>(code - 1)] : nullptr;
    usize lo = 0, hi = list.len();
    while (lo < hi) {
      usize mid = lo + (hi - lo) / 2;
      if (list[mid].code < code) lo = mid + 1;
      else hi = mid;
    }
    return lo < list.len() && list[lo].code == code ? &list[lo] : nullptr;
  }
};

namespace detail {

struct LineRow {
  u64 address;
  u32 file;
  u32 line;
  u32 column;
};
struct Sequence {
  u64 begin, end;
  u32 first_row, row_count;
};

struct Lines {
  Vec<LineRow> rows;
  Vec<Sequence> sequences;  // sorted by begin
  Vec<Vec<u8>> files;       // full paths, by file index
};

// A function's name as its entry gives it; one that must be looked up through an abstract
// origin or a declaration (DW_AT_specification) is looked up the first time a frame needs it.
struct LazyName {
  Bytes name;
  u64 reference;
  bool pending;
  Context* in;  // the context `reference` is an offset of (this file's, or the supplementary one)
};
struct Function {
  LazyName name;
  u32 first_inlined, inlined_count;
};
struct Inlined {
  u32 function;
  u32 depth;
  LazyName name;
  u32 first_range, range_count;
  u64 call_file;
  u32 call_line, call_column;
  // The unit whose line table `call_file` indexes, when the call was found in an imported unit
  // (null: the unit the functions belong to), and that unit's context.
  Unit* file_unit;
  Context* file_cx;
};
struct FunctionRange {
  u64 begin, end;
  u32 function;
};
struct Functions {
  Vec<Function> list;
  Vec<FunctionRange> ranges;  // sorted by begin
  Vec<Inlined> inlined;       // grouped by function
  Vec<Range> inlined_ranges;
};

}  // namespace detail
using namespace detail;

struct Unit {
  u64 offset = 0;        // of the unit header in .debug_info
  u64 end = 0;           // one past the unit
  u64 first_die = 0;     // offset of the first entry
  u16 version = 0;
  u8 address_size = 8;
  bool dwarf64 = false;
  const Context::Abbrevs* abbrevs = nullptr;
  u64 low_pc = 0;
  u64 str_offsets_base = 0;
  u64 addr_base = 0;
  u64 rnglists_base = 0;
  Option<u64> stmt_list;
  Bytes comp_dir;
  Bytes name;
  // Split DWARF: a skeleton names its split unit's file and id; a split unit reads the ranges
  // of the GNU form (DWARF 4) at this offset into the image's `.debug_ranges`.
  Bytes dwo_name;
  Option<u64> dwo_id;
  u64 ranges_base = 0;
  // The context of a skeleton's split unit, once loaded (owned by the skeleton's context), and
  // that unit in it.
  Context* split_cx = nullptr;
  Unit* split_unit = nullptr;
  bool lines_tried = false;
  bool functions_tried = false;
  Option<Box<Lines>> lines;
  Option<Box<Functions>> functions;
  // Imported as a whole, this unit was found to hold no code (dwz's partial units of types and
  // declarations): later imports skip it.
  bool imports_no_code = false;
};

namespace {

u64 read_offset(Reader& r, bool dwarf64) { return dwarf64 ? r.u64_() : r.u32_(); }

// An attribute's value as read from the entry.
struct Value {
  enum Kind : u8 { None, Unsigned, Signed, Address, AddrIndex, String, StrIndex, StrOffset, LineStrOffset,
                   SupStrOffset, SecOffset, UnitRef, InfoRef, SupInfoRef, RngListIndex, Other } kind = None;
  u64 u = 0;
  Bytes s;
};

bool read_value(Reader& r, u16 form, const Unit& u, i64 implicit, Value& v, int indirections = 0) {
  v = Value{};
  switch (form) {
    case FORM_addr: v.kind = Value::Address; v.u = r.uint(u.address_size); break;
    case FORM_data1: v.kind = Value::Unsigned; v.u = r.u8_(); break;
    case FORM_data2: v.kind = Value::Unsigned; v.u = r.u16_(); break;
    case FORM_data4: v.kind = Value::Unsigned; v.u = r.u32_(); break;
    case FORM_data8: v.kind = Value::Unsigned; v.u = r.u64_(); break;
    case FORM_data16: v.kind = Value::Other; r.skip(16); break;
    case FORM_udata: v.kind = Value::Unsigned; v.u = r.uleb(); break;
    case FORM_sdata: v.kind = Value::Signed; v.u = static_cast<u64>(r.sleb()); break;
    case FORM_implicit_const: v.kind = Value::Signed; v.u = static_cast<u64>(implicit); break;
    case FORM_flag: v.kind = Value::Unsigned; v.u = r.u8_(); break;
    case FORM_flag_present: v.kind = Value::Unsigned; v.u = 1; break;
    case FORM_string: v.kind = Value::String; v.s = r.cstr(); break;
    case FORM_strp: v.kind = Value::StrOffset; v.u = read_offset(r, u.dwarf64); break;
    case FORM_line_strp: v.kind = Value::LineStrOffset; v.u = read_offset(r, u.dwarf64); break;
    case FORM_strp_sup:
    case FORM_GNU_strp_alt: v.kind = Value::SupStrOffset; v.u = read_offset(r, u.dwarf64); break;
    case FORM_strx:
    case FORM_GNU_str_index: v.kind = Value::StrIndex; v.u = r.uleb(); break;
    case FORM_strx1: v.kind = Value::StrIndex; v.u = r.u8_(); break;
    case FORM_strx2: v.kind = Value::StrIndex; v.u = r.u16_(); break;
    case FORM_strx3: v.kind = Value::StrIndex; v.u = r.uint(3); break;
    case FORM_strx4: v.kind = Value::StrIndex; v.u = r.u32_(); break;
    case FORM_addrx:
    case FORM_GNU_addr_index: v.kind = Value::AddrIndex; v.u = r.uleb(); break;
    case FORM_addrx1: v.kind = Value::AddrIndex; v.u = r.u8_(); break;
    case FORM_addrx2: v.kind = Value::AddrIndex; v.u = r.u16_(); break;
    case FORM_addrx3: v.kind = Value::AddrIndex; v.u = r.uint(3); break;
    case FORM_addrx4: v.kind = Value::AddrIndex; v.u = r.u32_(); break;
    case FORM_ref1: v.kind = Value::UnitRef; v.u = r.u8_(); break;
    case FORM_ref2: v.kind = Value::UnitRef; v.u = r.u16_(); break;
    case FORM_ref4: v.kind = Value::UnitRef; v.u = r.u32_(); break;
    case FORM_ref8: v.kind = Value::UnitRef; v.u = r.u64_(); break;
    case FORM_ref_udata: v.kind = Value::UnitRef; v.u = r.uleb(); break;
    case FORM_ref_addr:
      v.kind = Value::InfoRef;
      v.u = u.version <= 2 ? r.uint(u.address_size) : read_offset(r, u.dwarf64);
      break;
    case FORM_ref_sig8: v.kind = Value::Other; r.skip(8); break;
    case FORM_ref_sup4: v.kind = Value::SupInfoRef; v.u = r.u32_(); break;
    case FORM_ref_sup8: v.kind = Value::SupInfoRef; v.u = r.u64_(); break;
    case FORM_GNU_ref_alt: v.kind = Value::SupInfoRef; v.u = read_offset(r, u.dwarf64); break;
    case FORM_sec_offset: v.kind = Value::SecOffset; v.u = read_offset(r, u.dwarf64); break;
    case FORM_loclistx: v.kind = Value::Other; (void)r.uleb(); break;
    case FORM_rnglistx: v.kind = Value::RngListIndex; v.u = r.uleb(); break;
    case FORM_block1: v.kind = Value::Other; v.s = r.bytes(r.u8_()); break;
    case FORM_block2: v.kind = Value::Other; v.s = r.bytes(r.u16_()); break;
    case FORM_block4: v.kind = Value::Other; v.s = r.bytes(r.u32_()); break;
    case FORM_block:
    case FORM_exprloc: v.kind = Value::Other; v.s = r.bytes(r.uleb()); break;
    case FORM_indirect: {
      const u64 f = r.uleb();
      if (r.bad() || indirections > 4 || f == FORM_indirect || f > 0xffff) return false;
      return read_value(r, static_cast<u16>(f), u, implicit, v, indirections + 1);
    }
    default: r.fail(); return false;
  }
  return !r.bad();
}

// Helpers that turn a value into what it denotes.
struct Resolver {
  const Sections& s;
  const Unit& u;
  // Range-list entries this resolver may still read: hostile entries that all name one huge
  // list must not make a unit cost entries x list length.
  mutable usize budget = usize{1} << 24;

  Bytes string(const Value& v) const noexcept {
    switch (v.kind) {
      case Value::String: return v.s;
      case Value::StrOffset: return reader::cstr_at(s.str, v.u);
      case Value::LineStrOffset: return reader::cstr_at(s.line_str, v.u);
      case Value::SupStrOffset: return reader::cstr_at(s.sup_str, v.u);
      case Value::StrIndex: {
        const u64 width = u.dwarf64 ? 8 : 4;
        // A unit without a stated base (split DWARF of GCC 11) starts after the v5 header.
        u64 base = u.str_offsets_base ? u.str_offsets_base : (u.version >= 5 ? (u.dwarf64 ? 16 : 8) : 0);
        if (v.u > (~u64{0} - base) / width) return Bytes{};
        Reader r(s.str_offsets.sub(base + v.u * width, width));
        u64 off = r.uint(static_cast<unsigned>(width));
        return r.bad() ? Bytes{} : reader::cstr_at(s.str, off);
      }
      default: return Bytes{};
    }
  }
  Option<u64> address(const Value& v) const noexcept {
    if (v.kind == Value::Address) return core::option::Some(v.u);
    if (v.kind == Value::AddrIndex) {
      if (v.u > (~u64{0} - u.addr_base) / u.address_size) return None;
      Reader r(s.addr.sub(u.addr_base + v.u * u.address_size, u.address_size));
      u64 a = r.uint(u.address_size);
      if (r.bad()) return None;
      return core::option::Some(a);
    }
    return None;
  }
  Option<u64> unsigned_(const Value& v) const noexcept {
    if (v.kind == Value::Unsigned || v.kind == Value::Signed || v.kind == Value::SecOffset) return core::option::Some(v.u);
    return None;
  }

  // The ranges named by a DW_AT_ranges value; `base` is the unit's base address.
  void ranges(const Value& v, u64 base, Vec<Range>& out) const {
    if (u.version >= 5 || v.kind == Value::RngListIndex) {
      u64 off;
      if (v.kind == Value::RngListIndex) {
        const u64 width = u.dwarf64 ? 8 : 4;
        if (v.u > (~u64{0} - u.rnglists_base) / width) return;
        Reader r(s.rnglists.sub(u.rnglists_base + v.u * width, width));
        off = r.uint(static_cast<unsigned>(width));
        if (r.bad()) return;
        off += u.rnglists_base;
      } else if (v.kind == Value::SecOffset || v.kind == Value::Unsigned) {
        off = v.u;
      } else {
        return;
      }
      rnglist(off, base, out);
    } else {
      if (v.kind != Value::SecOffset && v.kind != Value::Unsigned) return;
      if (v.u > ~u64{0} - u.ranges_base) return;
      const u64 at = v.u + u.ranges_base;
      Reader r(s.ranges.from(at));
      if (at >= s.ranges.n) return;
      const u64 max = u.address_size == 8 ? ~u64{0} : (u64{1} << (8 * u.address_size)) - 1;
      for (; !r.at_end() && budget > 0; --budget) {
        const u64 a = r.uint(u.address_size), b = r.uint(u.address_size);
        if (r.bad() || (a == 0 && b == 0)) break;
        if (a == max) {
          base = b;
          continue;
        }
        push(out, base + a, base + b);
      }
    }
  }

  void rnglist(u64 off, u64 base, Vec<Range>& out) const {
    if (off >= s.rnglists.n) return;
    Reader r(s.rnglists.from(off));
    auto addrx = [&](u64 i) -> u64 {
      Value v;
      v.kind = Value::AddrIndex;
      v.u = i;
      auto a = address(v);
      return a.is_some() ? *a : 0;
    };
    for (; !r.at_end() && budget > 0; --budget) {
      const u8 kind = r.u8_();
      if (r.bad()) return;
      switch (kind) {
        case 0: return;                              // end_of_list
        case 1: base = addrx(r.uleb()); break;       // base_addressx
        case 2: {                                    // startx_endx
          u64 a = addrx(r.uleb()), b = addrx(r.uleb());
          push(out, a, b);
          break;
        }
        case 3: {  // startx_length
          u64 a = addrx(r.uleb());
          u64 len = r.uleb();
          push(out, a, a + len);
          break;
        }
        case 4: {  // offset_pair
          u64 a = r.uleb(), b = r.uleb();
          push(out, base + a, base + b);
          break;
        }
        case 5: base = r.uint(u.address_size); break;  // base_address
        case 6: {                                      // start_end
          u64 a = r.uint(u.address_size), b = r.uint(u.address_size);
          push(out, a, b);
          break;
        }
        case 7: {  // start_length
          u64 a = r.uint(u.address_size);
          u64 len = r.uleb();
          push(out, a, a + len);
          break;
        }
        default: return;
      }
      if (r.bad()) return;
    }
  }

  void push(Vec<Range>& out, u64 a, u64 b) const {
    // Discarded code keeps address 0 (except in a relocatable object file, where the first
    // function starts there); empty and inverted ranges mean nothing.
    if ((a == 0 && !s.zero_is_code) || b <= a) return;
    out.push(Range{a, b});
  }
};

// The attributes of one entry that the resolver needs.
struct Entry {
  u16 tag = 0;
  bool children = false;
  Bytes name, linkage_name, comp_dir;
  Value low_pc, high_pc, ranges, origin, declaration, import;
  Option<u64> stmt_list, str_offsets_base, addr_base, rnglists_base, dwo_id;
  u64 call_file = 0;
  u32 call_line = 0, call_column = 0;
  bool has_low = false, has_high = false, has_ranges = false, has_origin = false, has_spec = false, has_import = false;
  Value name_v, linkage_v, comp_dir_v, dwo_name_v;
};

// Reads the entry at `r`; false at a null entry (end of siblings) or on damage (`r.bad()`).
bool read_entry(Reader& r, const Unit& u, Entry& e) {
  const u64 code = r.uleb();
  if (r.bad() || code == 0) return false;
  const Abbrev* a = u.abbrevs ? u.abbrevs->find(code) : nullptr;
  if (!a) {
    r.fail();
    return false;
  }
  e = Entry{};
  e.tag = a->tag;
  e.children = a->children;
  Value v;
  for (u32 i = 0; i < a->attr_count; ++i) {
    const AttrSpec& spec = u.abbrevs->attrs[a->first_attr + i];
    if (!read_value(r, spec.form, u, spec.implicit_const, v)) {
      r.fail();
      return false;
    }
    switch (spec.name) {
      case AT_name: e.name_v = v; break;
      case AT_linkage_name:
      case AT_MIPS_linkage_name: e.linkage_v = v; break;
      case AT_comp_dir: e.comp_dir_v = v; break;
      case AT_dwo_name:
      case AT_GNU_dwo_name: e.dwo_name_v = v; break;
      case AT_GNU_dwo_id: e.dwo_id = core::option::Some(v.u); break;
      case AT_low_pc: e.low_pc = v; e.has_low = true; break;
      case AT_high_pc: e.high_pc = v; e.has_high = true; break;
      case AT_ranges: e.ranges = v; e.has_ranges = true; break;
      case AT_abstract_origin: e.origin = v; e.has_origin = true; break;
      case AT_specification: e.declaration = v; e.has_spec = true; break;
      case AT_import: e.import = v; e.has_import = true; break;
      case AT_stmt_list: e.stmt_list = core::option::Some(v.u); break;
      case AT_str_offsets_base: e.str_offsets_base = core::option::Some(v.u); break;
      case AT_addr_base:
      case AT_GNU_addr_base: e.addr_base = core::option::Some(v.u); break;
      case AT_rnglists_base:
      case AT_GNU_ranges_base: e.rnglists_base = core::option::Some(v.u); break;
      case AT_call_file: e.call_file = v.u; break;
      case AT_call_line: e.call_line = static_cast<u32>(v.u); break;
      case AT_call_column: e.call_column = static_cast<u32>(v.u); break;
      default: break;
    }
  }
  return true;
}

// The address ranges of an entry (low/high pc or a range list).
void entry_ranges(const Resolver& res, const Entry& e, u64 base, Vec<Range>& out) {
  if (e.has_ranges) {
    res.ranges(e.ranges, base, out);
    return;
  }
  if (!e.has_low) return;
  auto low = res.address(e.low_pc);
  if (low.is_none()) return;
  if (!e.has_high) return;
  u64 high;
  if (e.high_pc.kind == Value::Address || e.high_pc.kind == Value::AddrIndex) {
    auto h = res.address(e.high_pc);
    if (h.is_none()) return;
    high = *h;
  } else if (e.high_pc.kind == Value::Unsigned || e.high_pc.kind == Value::Signed) {
    high = *low + e.high_pc.u;
  } else {
    return;
  }
  res.push(out, *low, high);
}

void sort_ranges(Vec<FunctionRange>& v) {
  ::keel::alloc::slice::sort_by(v, [](const FunctionRange& a, const FunctionRange& b) { return a.begin < b.begin; });
}

}  // namespace

// ----- Context ---------------------------------------------------------------------------------

Context::~Context() {
  for (AbbrevEntry& a : abbrevs_) Box<Abbrevs>::from_raw(a.table);
  if (sup_) Box<Context>::from_raw(sup_);
}

Context* Context::sup() {
  if (!sup_tried_) {
    sup_tried_ = true;
    if (!sup_s_.info.empty()) {
      Sections t{};
      t.info = sup_s_.info;
      t.abbrev = sup_s_.abbrev;
      t.line = sup_s_.line;
      t.str = s_.sup_str;
      t.line_str = sup_s_.line_str;
      t.zero_is_code = s_.zero_is_code;
      if (auto c = make(t); c.is_some()) sup_ = ::std::move(*c).into_raw();
    }
  }
  return sup_;
}

const Context::Abbrevs* Context::abbrevs_at(u64 offset) {
  // Kept sorted by offset: units usually name increasing offsets, so the search is short.
  usize lo = 0, hi = abbrevs_.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (abbrevs_[mid].offset < offset) lo = mid + 1;
    else hi = mid;
  }
  if (lo < abbrevs_.len() && abbrevs_[lo].offset == offset) return abbrevs_[lo].table;
  if (offset >= s_.abbrev.n) return nullptr;
  Box<Abbrevs> t = Box<Abbrevs>::make();
  Reader r(s_.abbrev.from(offset));
  u64 last = 0;
  while (!r.at_end()) {
    const u64 code = r.uleb();
    if (r.bad() || code == 0) break;
    const u64 tag = r.uleb();
    const u8 children = r.u8_();
    Abbrev a{code, static_cast<u16>(tag), children != 0, static_cast<u32>(t->attrs.len()), 0};
    for (;;) {
      const u64 name = r.uleb(), form = r.uleb();
      if (r.bad()) break;
      if (name == 0 && form == 0) break;
      i64 implicit = form == FORM_implicit_const ? r.sleb() : 0;
      t->attrs.push(AttrSpec{static_cast<u16>(name), static_cast<u16>(form > 0xffff ? 0 : form), implicit});
      ++a.attr_count;
      if ((tag == TAG_subprogram || tag == TAG_inlined_subroutine || tag == TAG_entry_point ||
           tag == TAG_imported_unit) &&
          (name == AT_low_pc || name == AT_ranges || name == AT_import))
        t->code = true;
    }
    if (r.bad()) break;
    if (code != last + 1) t->sequential = false;
    last = code;
    t->list.push(a);
  }
  if (!t->sequential)
    ::keel::alloc::slice::sort_by(t->list, [](const Abbrev& a, const Abbrev& b) { return a.code < b.code; });
  Abbrevs* raw = t.into_raw();
  abbrevs_.insert(lo, AbbrevEntry{offset, raw});
  return raw;
}

Unit* Context::unit_containing(u64 off) noexcept {
  usize lo = 0, hi = units_.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (units_[mid]->offset <= off) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  Unit* u = units_[lo - 1].get();
  return off < u->end ? u : nullptr;
}

Option<Box<Context>> Context::make(const Sections& s) { return make_units(s, nullptr); }

Option<Box<Context>> Context::make_split(const Sections& s, const Unit& skeleton) { return make_units(s, &skeleton); }

Option<Box<Context>> Context::make_units(const Sections& s, const Unit* skeleton) {
  Box<Context> cx = Box<Context>::make();
  cx->s_ = s;
  Reader r(s.info);
  while (!r.at_end()) {
    const u64 start = r.offset();
    u64 len = r.u32_();
    bool dwarf64 = false;
    if (len == 0xffffffff) {
      dwarf64 = true;
      len = r.u64_();
    } else if (len >= 0xfffffff0) {
      break;
    }
    if (r.bad() || len > r.remaining()) break;
    const u64 end = r.offset() + len;
    Reader h(s.info.sub(r.offset(), len));
    r.skip(len);
    Box<Unit> u = Box<Unit>::make();
    u->offset = start;
    u->end = end;
    u->dwarf64 = dwarf64;
    u->version = h.u16_();
    u64 abbrev_off;
    if (u->version >= 5) {
      const u8 unit_type = h.u8_();
      u->address_size = h.u8_();
      abbrev_off = read_offset(h, dwarf64);
      // Skeleton and split units carry an 8-byte id; type units a signature and an offset.
      if (unit_type == 0x04 || unit_type == 0x05) u->dwo_id = core::option::Some(h.u64_());
      else if (unit_type == 0x02 || unit_type == 0x06) {
        h.skip(8);
        (void)read_offset(h, dwarf64);
      }
      if (unit_type != 0x01 && unit_type != 0x03 && unit_type != 0x04 && unit_type != 0x05) continue;  // not code
    } else if (u->version >= 2) {
      abbrev_off = read_offset(h, dwarf64);
      u->address_size = h.u8_();
    } else {
      continue;
    }
    if (h.bad() || (u->address_size != 4 && u->address_size != 8)) continue;
    u->first_die = start + (dwarf64 ? 12 : 4) + h.offset();
    u->abbrevs = cx->abbrevs_at(abbrev_off);
    if (!u->abbrevs) continue;
    Entry e;
    Reader d(s.info.sub(u->first_die, end - u->first_die));
    if (!read_entry(d, *u, e)) continue;
    if (e.tag != TAG_compile_unit && e.tag != TAG_partial_unit && e.tag != TAG_skeleton_unit) continue;
    if (e.str_offsets_base.is_some()) u->str_offsets_base = *e.str_offsets_base;
    if (e.addr_base.is_some()) u->addr_base = *e.addr_base;
    if (e.rnglists_base.is_some()) u->rnglists_base = *e.rnglists_base;
    if (e.dwo_id.is_some()) u->dwo_id = e.dwo_id;
    u->stmt_list = e.stmt_list;
    if (skeleton) {
      // A split unit: only the one with the skeleton's id (a stale file has another); its
      // addresses are the skeleton's, and its range lists are indexed from just after the
      // header of its contribution unless it says otherwise.
      if (skeleton->dwo_id.is_some() && (u->dwo_id.is_none() || *u->dwo_id != *skeleton->dwo_id)) continue;
      u->addr_base = skeleton->addr_base;
      u->low_pc = skeleton->low_pc;
      if (u->version >= 5 && e.rnglists_base.is_none()) u->rnglists_base = dwarf64 ? 20 : 12;
      if (u->version < 5) u->ranges_base = skeleton->rnglists_base;
      u->stmt_list = None;
    }
    Resolver res{cx->s_, *u};
    u->comp_dir = res.string(e.comp_dir_v);
    u->name = res.string(e.name_v);
    u->dwo_name = res.string(e.dwo_name_v);
    if (skeleton) {
      if (u->comp_dir.empty()) u->comp_dir = skeleton->comp_dir;
    } else if (e.has_low) {
      auto low = res.address(e.low_pc);
      if (low.is_some()) u->low_pc = *low;
    }
    Vec<Range> rs;
    entry_ranges(res, e, u->low_pc, rs);
    const u32 index = static_cast<u32>(cx->units_.len());
    if (rs.is_empty()) cx->no_ranges_.push(index);
    for (const Range& x : rs) cx->ranges_.push(UnitRange{x.begin, x.end, index});
    cx->units_.push(::std::move(u));
  }
  if (cx->units_.is_empty()) return None;
  ::keel::alloc::slice::sort_by(cx->ranges_, [](const UnitRange& a, const UnitRange& b) { return a.begin < b.begin; });
  cx->ranges_max_end_.reserve(cx->ranges_.len());
  u64 m = 0;
  for (const UnitRange& x : cx->ranges_) {
    if (x.end > m) m = x.end;
    cx->ranges_max_end_.push(m);
  }
  return core::option::Some(::std::move(cx));
}

namespace {

// ----- Line programs ---------------------------------------------------------------------------

bool is_absolute(Bytes p) { return p.n > 0 && p.p[0] == '/'; }

Vec<u8> join(Bytes dir, Bytes name) {
  Vec<u8> out;
  if (is_absolute(name) || dir.empty()) {
    out.extend_from_slice(core::slice::Slice<const u8>(name.p, name.n));
    return out;
  }
  out.reserve(dir.n + 1 + name.n);
  out.extend_from_slice(core::slice::Slice<const u8>(dir.p, dir.n));
  if (dir.p[dir.n - 1] != '/') out.push('/');
  out.extend_from_slice(core::slice::Slice<const u8>(name.p, name.n));
  return out;
}

Option<Box<Lines>> parse_lines(const Sections& s, const Unit& u) {
  if (u.stmt_list.is_none() || *u.stmt_list >= s.line.n) return None;
  Reader r(s.line.from(*u.stmt_list));
  u64 len = r.u32_();
  bool dwarf64 = false;
  if (len == 0xffffffff) {
    dwarf64 = true;
    len = r.u64_();
  }
  if (r.bad() || len > r.remaining()) return None;
  Reader p(Bytes{r.pos(), static_cast<usize>(len)});
  const u16 version = p.u16_();
  if (version < 2 || version > 5) return None;
  u8 address_size = u.address_size;
  if (version >= 5) {
    address_size = p.u8_();
    (void)p.u8_();  // segment selector size
  }
  const u64 header_len = read_offset(p, dwarf64);
  if (p.bad() || header_len > p.remaining()) return None;
  const usize program_at = p.offset() + static_cast<usize>(header_len);
  const u8 min_inst = p.u8_();
  // Maximum operations per instruction (VLIW only: one here) and the default of is_stmt
  // (every row counts, statement or not).
  if (version >= 4) (void)p.u8_();
  (void)p.u8_();
  const i8 line_base = static_cast<i8>(p.u8_());
  const u8 line_range = p.u8_();
  const u8 opcode_base = p.u8_();
  if (p.bad() || line_range == 0 || opcode_base == 0) return None;
  u8 std_lengths[256] = {};
  for (unsigned i = 1; i < opcode_base; ++i) std_lengths[i] = p.u8_();
  if (p.bad()) return None;

  Box<Lines> lines = Box<Lines>::make();
  Vec<Bytes> dirs;
  Unit lu = u;  // forms of the line header read with this unit's sizes
  lu.dwarf64 = dwarf64;
  lu.address_size = address_size;
  Resolver res{s, lu};

  struct FileEntry {
    Bytes name;
    u64 dir;
  };
  Vec<FileEntry> files;
  if (version < 5) {
    dirs.push(u.comp_dir);  // directory 0 is the compilation directory
    for (;;) {
      Bytes d = p.cstr();
      if (p.bad() || d.empty()) break;
      dirs.push(d);
    }
    files.push(FileEntry{u.name, 0});  // file 0 is the unit's primary file (not valid before v5)
    for (;;) {
      Bytes n = p.cstr();
      if (p.bad() || n.empty()) break;
      const u64 dir = p.uleb();
      (void)p.uleb();
      (void)p.uleb();
      files.push(FileEntry{n, dir});
    }
  } else {
    auto read_entries = [&](bool is_dirs) -> bool {
      const u8 format_count = p.u8_();
      u64 formats[2 * 256];
      for (unsigned i = 0; i < format_count; ++i) {
        formats[2 * i] = p.uleb();
        formats[2 * i + 1] = p.uleb();
      }
      const u64 count = p.uleb();
      if (p.bad() || count > p.remaining()) return false;
      for (u64 k = 0; k < count; ++k) {
        FileEntry fe{Bytes{}, 0};
        for (unsigned i = 0; i < format_count; ++i) {
          Value v;
          if (formats[2 * i + 1] > 0xffff || !read_value(p, static_cast<u16>(formats[2 * i + 1]), lu, 0, v)) return false;
          if (formats[2 * i] == 1) fe.name = res.string(v);          // DW_LNCT_path
          else if (formats[2 * i] == 2) fe.dir = v.u;                 // DW_LNCT_directory_index
        }
        if (is_dirs) dirs.push(fe.name);
        else files.push(fe);
      }
      return true;
    };
    if (!read_entries(true) || !read_entries(false)) return None;
  }
  // A hostile header could name one huge directory from very many files: the paths built are
  // capped in total, past which a file keeps its bare name.
  constexpr usize MAX_PATH_BYTES = usize{64} << 20;
  usize path_bytes = 0;
  for (const FileEntry& f : files) {
    if (path_bytes > MAX_PATH_BYTES) {
      lines->files.push(join(Bytes{}, f.name));
      continue;
    }
    Bytes dir = f.dir < dirs.len() ? dirs[static_cast<usize>(f.dir)] : Bytes{};
    Vec<u8> d;
    if (!is_absolute(dir) && !dir.empty() && !u.comp_dir.empty() && f.dir != 0) d = join(u.comp_dir, dir);
    else if (!dir.empty()) d = join(Bytes{}, dir);
    else d = join(Bytes{}, u.comp_dir);
    lines->files.push(join(Bytes{d.data(), d.len()}, f.name));
    path_bytes += lines->files.last()->len();
  }

  // The program.
  Reader prog(Bytes{r.pos() + program_at, static_cast<usize>(len - program_at)});
  if (program_at > len) return None;
  u64 address = 0;
  u32 file = 1, column = 0;
  i64 line = 1;
  usize seq_first = lines->rows.len();
  u64 seq_begin = 0;
  bool in_seq = false;
  auto emit = [&]() {
    if (!in_seq) {
      in_seq = true;
      seq_begin = address;
      seq_first = lines->rows.len();
    }
    lines->rows.push(LineRow{address, file, line > 0 && line < 0xffffffffLL ? static_cast<u32>(line) : 0, column});
  };
  auto end_sequence = [&]() {
    if (in_seq) {
      const usize n = lines->rows.len() - seq_first;
      // Code discarded by the linker keeps its addresses at 0.
      if ((seq_begin == 0 && !s.zero_is_code) || address <= seq_begin) {
        lines->rows.truncate(seq_first);
      } else {
        lines->rows.push(LineRow{address, file, 0, 0});
        lines->sequences.push(Sequence{seq_begin, address, static_cast<u32>(seq_first), static_cast<u32>(n + 1)});
      }
    }
    in_seq = false;
    address = 0;
    file = 1;
    line = 1;
    column = 0;
  };
  while (!prog.at_end()) {
    const u8 op = prog.u8_();
    if (prog.bad()) break;
    if (op >= opcode_base) {
      const u8 adj = static_cast<u8>(op - opcode_base);
      address += static_cast<u64>(adj / line_range) * min_inst;
      line += line_base + adj % line_range;
      emit();
      continue;
    }
    switch (op) {
      case 0: {  // extended
        const u64 n = prog.uleb();
        if (prog.bad() || n == 0 || n > prog.remaining()) {
          prog.fail();
          break;
        }
        Reader ext(prog.bytes(n));
        const u8 sub = ext.u8_();
        if (sub == 1) end_sequence();
        else if (sub == 2) address = ext.uint(static_cast<unsigned>(n - 1 > 8 ? 8 : n - 1));
        else if (sub == 3 && version < 5) {
          Bytes name = ext.cstr();
          const u64 dir = ext.uleb();
          Bytes d = dir < dirs.len() && path_bytes <= MAX_PATH_BYTES ? dirs[static_cast<usize>(dir)] : Bytes{};
          Vec<u8> dd = path_bytes <= MAX_PATH_BYTES ? join(u.comp_dir, d) : Vec<u8>();
          lines->files.push(join(Bytes{dd.data(), dd.len()}, name));
          path_bytes += lines->files.last()->len();
        }
        break;
      }
      case 1: emit(); break;                                          // copy
      case 2: address += prog.uleb() * min_inst; break;               // advance_pc
      case 3: line += prog.sleb(); break;                             // advance_line
      case 4: file = static_cast<u32>(prog.uleb()); break;            // set_file
      case 5: column = static_cast<u32>(prog.uleb()); break;          // set_column
      case 6: case 7: case 10: case 11: break;                        // flags
      case 8: address += static_cast<u64>((255 - opcode_base) / line_range) * min_inst; break;
      case 9: address += prog.u16_(); break;                          // fixed_advance_pc
      default:
        for (unsigned i = 0; i < std_lengths[op]; ++i) (void)prog.uleb();
        break;
    }
  }
  // Rows within a sequence by address (they normally are already).
  for (const Sequence& q : lines->sequences) {
    core::slice::Slice<LineRow> rows(lines->rows.data() + q.first_row, q.row_count);
    bool sorted = true;
    for (usize i = 1; i < rows.len(); ++i)
      if (rows[i].address < rows[i - 1].address) sorted = false;
    if (!sorted) ::keel::alloc::slice::stable_sort_by(rows, [](const LineRow& a, const LineRow& b) { return a.address < b.address; });
  }
  ::keel::alloc::slice::sort_by(lines->sequences, [](const Sequence& a, const Sequence& b) { return a.begin < b.begin; });
  return core::option::Some(::std::move(lines));
}

// The row for `address`: file, line and column; nothing when no sequence covers it.
const LineRow* find_row(const Lines& l, u64 address) {
  usize lo = 0, hi = l.sequences.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (l.sequences[mid].begin <= address) lo = mid + 1;
    else hi = mid;
  }
  for (usize k = lo, tries = 0; k > 0 && tries < 4; --k, ++tries) {
    const Sequence& q = l.sequences[k - 1];
    if (address >= q.end) continue;
    const LineRow* rows = l.rows.data() + q.first_row;
    usize a = 0, b = q.row_count;
    while (a < b) {
      usize mid = a + (b - a) / 2;
      if (rows[mid].address <= address) a = mid + 1;
      else b = mid;
    }
    if (a == 0) return nullptr;
    return &rows[a - 1];
  }
  return nullptr;
}

Bytes file_name(const Lines* l, u64 file) {
  if (!l || file >= l->files.len()) return Bytes{};
  const Vec<u8>& f = l->files[static_cast<usize>(file)];
  return Bytes{f.data(), f.len()};
}

}  // namespace

// ----- Functions -------------------------------------------------------------------------------

namespace {

// Where a reference attribute of an entry of `u` (a unit of `cx`) points: the context that holds
// the target and its offset there. False when it names nothing readable (another kind of value,
// or the supplementary file when there is none).
bool reference_target(Context& cx, const Unit& u, const Value& v, Context*& into, u64& off) {
  switch (v.kind) {
    case Value::UnitRef: into = &cx; off = u.offset + v.u; return true;
    case Value::InfoRef: into = &cx; off = v.u; return true;
    case Value::SupInfoRef: into = cx.sup(); off = v.u; return into != nullptr;
    default: return false;
  }
}

// The name of the entry at `.debug_info` offset `off` of `cx`, following abstract origins and
// declarations (into the supplementary file too); linkage names win over plain names.
Bytes name_at(Context& cx, u64 off, int hops) {
  if (hops >= MAX_REFERENCE_HOPS) return Bytes{};
  Unit* u = cx.unit_containing(off);
  if (!u || off < u->first_die) return Bytes{};
  Reader r(cx.sections().info.sub(off, u->end - off));
  Entry e;
  if (!read_entry(r, *u, e)) return Bytes{};
  Resolver res{cx.sections(), *u};
  Bytes linkage = res.string(e.linkage_v);
  if (!linkage.empty()) return linkage;
  Bytes name = res.string(e.name_v);
  const Value* next = e.has_origin ? &e.origin : e.has_spec ? &e.declaration : nullptr;
  Context* into = nullptr;
  u64 target = 0;
  if (!next || !reference_target(cx, *u, *next, into, target)) return name;
  // A declaration may carry the linkage name while the definition carries only the plain one.
  Bytes further = name_at(*into, target, hops + 1);
  return further.empty() ? name : further;
}

LazyName entry_name(Context& cx, const Unit& u, const Entry& e) {
  Resolver res{cx.sections(), u};
  Bytes linkage = res.string(e.linkage_v);
  if (!linkage.empty()) return LazyName{linkage, 0, false, nullptr};
  Bytes plain = res.string(e.name_v);
  const Value* next = e.has_origin ? &e.origin : e.has_spec ? &e.declaration : nullptr;
  if (next) {
    // The supplementary file is opened (its unit list read) only when a frame needs the name.
    if (next->kind == Value::SupInfoRef) return LazyName{plain, next->u, true, nullptr};
    Context* into = nullptr;
    u64 target = 0;
    if (reference_target(cx, u, *next, into, target)) return LazyName{plain, target, true, into};
  }
  return LazyName{plain, 0, false, nullptr};
}

// `main` is the context whose functions hold `n`; `n.in` null means its supplementary file.
Bytes name_of(Context& main, LazyName& n) {
  if (n.pending) {
    n.pending = false;
    Context* in = n.in ? n.in : main.sup();
    Bytes found = in ? name_at(*in, n.reference, 1) : Bytes{};
    if (!found.empty()) n.name = found;
  }
  return n.name;
}

// Collects the functions and inlined calls of a unit's entries, and of the partial units it
// imports (each walked once, to a bounded depth).
struct FunctionWalk {
  Functions& fs;
  Vec<Range> rs;
  struct Seen {
    const Context* cx;
    u64 offset;
  };
  Vec<Seen> imported;
  usize skipped = 0;  // imports not walked (seen before in this walk, or nested too deep)

  // Reads the entries of `u` (a unit of `cx`) from `from` to the end of the unit or of the
  // entry list it starts in. `fn`/`depth`: the function and inline depth the entries are in.
  // `file_unit`: the unit whose line table call files index (null for the walk's own unit).
  void entries(Context& cx, const Unit& u, u64 from, u64 base, i64 fn, u32 depth, int import_depth, Unit* file_unit) {
    if (from < u.first_die || from > u.end) return;
    Reader r(cx.sections().info.sub(from, u.end - from));
    Resolver res{cx.sections(), u};
    // The stack of open entries with children: for each, the function and inline depth it is in.
    struct Open {
      i64 function;  // -1: outside any function
      u32 depth;
    };
    Open stack[MAX_DEPTH];
    usize top = 0;
    i64 current_fn = fn;
    u32 current_depth = depth;
    Entry e;
    while (!r.at_end()) {
      if (!read_entry(r, u, e)) {
        if (r.bad()) break;
        // A null entry closes the innermost open entry.
        if (top == 0) break;
        --top;
        current_fn = top ? stack[top - 1].function : fn;
        current_depth = top ? stack[top - 1].depth : depth;
        continue;
      }
      i64 fn_here = current_fn;
      u32 depth_here = current_depth;
      if (e.tag == TAG_subprogram || e.tag == TAG_entry_point) {
        rs.clear();
        entry_ranges(res, e, base, rs);
        if (!rs.is_empty()) {
          const u32 index = static_cast<u32>(fs.list.len());
          fs.list.push(Function{entry_name(cx, u, e), 0, 0});
          for (const Range& x : rs) fs.ranges.push(FunctionRange{x.begin, x.end, index});
          fn_here = index;
          depth_here = 0;
        }
      } else if (e.tag == TAG_inlined_subroutine && current_fn >= 0) {
        rs.clear();
        entry_ranges(res, e, base, rs);
        if (!rs.is_empty()) {
          Inlined in{static_cast<u32>(current_fn), current_depth + 1, entry_name(cx, u, e),
                     static_cast<u32>(fs.inlined_ranges.len()), static_cast<u32>(rs.len()), e.call_file, e.call_line,
                     e.call_column, file_unit, file_unit ? &cx : nullptr};
          for (const Range& x : rs) fs.inlined_ranges.push(x);
          fs.inlined.push(in);
          depth_here = current_depth + 1;
        }
      } else if (e.tag == TAG_imported_unit && e.has_import) {
        import(cx, u, e.import, base, current_fn, current_depth, import_depth);
      }
      if (e.children) {
        if (top == MAX_DEPTH) break;
        stack[top++] = Open{fn_here, depth_here};
        current_fn = fn_here;
        current_depth = depth_here;
      }
    }
  }

  // The entries of the partial unit that an imported-unit entry of `u` names.
  void import(Context& cx, const Unit& u, const Value& v, u64 base, i64 fn, u32 depth, int import_depth) {
    if (import_depth >= MAX_IMPORT_DEPTH) {
      ++skipped;
      return;
    }
    Context* into = nullptr;
    u64 off = 0;
    if (!reference_target(cx, u, v, into, off)) return;
    Unit* pu = into->unit_containing(off);
    if (!pu || off < pu->first_die || (fn < 0 && pu->imports_no_code) || !pu->abbrevs->code) return;
    for (const Seen& s : imported)
      if (s.cx == into && s.offset == off) {
        ++skipped;
        return;
      }
    imported.push(Seen{into, off});
    // The imported unit's entry itself (a partial unit) holds the entries as its children.
    Reader r(into->sections().info.sub(off, pu->end - off));
    Entry head;
    if (!read_entry(r, *pu, head)) return;
    const u64 children = off + r.offset();
    if (!head.children) return;
    const usize had = fs.list.len() + fs.inlined.len(), skipped_before = skipped;
    entries(*into, *pu, children, pu->low_pc ? pu->low_pc : base, fn, depth, import_depth + 1, pu);
    if (fn < 0 && fs.list.len() + fs.inlined.len() == had && skipped == skipped_before) pu->imports_no_code = true;
  }
};

Option<Box<Functions>> parse_functions(Context& cx, const Unit& u) {
  Box<Functions> fs = Box<Functions>::make();
  FunctionWalk w{*fs, Vec<Range>(), Vec<FunctionWalk::Seen>()};
  w.entries(cx, u, u.first_die, u.low_pc, -1, 0, 0, nullptr);
  sort_ranges(fs->ranges);
  ::keel::alloc::slice::stable_sort_by(fs->inlined, [](const Inlined& a, const Inlined& b) { return a.function < b.function; });
  for (usize i = 0; i < fs->inlined.len();) {
    usize j = i;
    while (j < fs->inlined.len() && fs->inlined[j].function == fs->inlined[i].function) ++j;
    Function& f = fs->list[fs->inlined[i].function];
    f.first_inlined = static_cast<u32>(i);
    f.inlined_count = static_cast<u32>(j - i);
    i = j;
  }
  return core::option::Some(::std::move(fs));
}

// The line table of `u` (a unit of `cx`), parsed on first use; `fallback` when it has none.
const Lines* lines_of(Context& cx, Unit& u, const Lines* fallback) {
  if (!u.lines_tried) {
    u.lines_tried = true;
    u.lines = parse_lines(cx.sections(), u);
  }
  return u.lines.is_some() ? u.lines->get() : fallback;
}

bool covers(const Functions& fs, const Inlined& in, u64 address) {
  for (u32 i = 0; i < in.range_count; ++i) {
    const Range& x = fs.inlined_ranges[in.first_range + i];
    if (address >= x.begin && address < x.end) return true;
  }
  return false;
}

}  // namespace

void Context::load_split(Unit& u) {
  if (!split_loader_ || u.dwo_name.empty()) return;
  SplitSections ss;
  if (!split_loader_->load(u.dwo_name, u.comp_dir, u.dwo_id.is_some() ? *u.dwo_id : 0, &ss)) return;
  // Addresses and the GNU form's ranges stay in the image; everything else is the split unit's.
  Sections s;
  s.info = ss.info;
  s.abbrev = ss.abbrev;
  s.str = ss.str;
  s.str_offsets = ss.str_offsets;
  s.rnglists = ss.rnglists;
  s.ranges = s_.ranges;
  s.addr = s_.addr;
  s.zero_is_code = s_.zero_is_code;
  auto cx = make_split(s, u);
  if (cx.is_none()) return;
  u.split_unit = (*cx)->units_[0].get();
  u.split_cx = cx->get();
  splits_.push(::std::move(*cx));
}

usize Context::find_frames(u64 address, FrameFn f, void* cx) {
  // Candidate units: those whose ranges cover the address, then those that state none.
  Unit* candidates[8];
  usize n = 0;
  {
    usize lo = 0, hi = ranges_.len();
    while (lo < hi) {
      usize mid = lo + (hi - lo) / 2;
      if (ranges_[mid].begin <= address) lo = mid + 1;
      else hi = mid;
    }
    for (usize k = lo; k > 0 && n < 8; --k) {
      if (ranges_max_end_[k - 1] <= address) break;
      const UnitRange& x = ranges_[k - 1];
      if (address < x.end) {
        Unit* u = units_[x.unit].get();
        bool dup = false;
        for (usize i = 0; i < n; ++i) dup |= candidates[i] == u;
        if (!dup) candidates[n++] = u;
      }
    }
  }
  auto try_unit = [&](Unit& u, bool need_function) -> usize {
    if (!u.lines_tried) {
      u.lines_tried = true;
      u.lines = parse_lines(s_, u);
    }
    if (!u.functions_tried) {
      u.functions_tried = true;
      load_split(u);
      u.functions = u.split_unit ? parse_functions(*u.split_cx, *u.split_unit) : parse_functions(*this, u);
    }
    // A skeleton's functions and their names live in its split unit.
    Context& fcx = u.split_unit ? *u.split_cx : *this;
    const Lines* lines = u.lines.is_some() ? u.lines->get() : nullptr;
    Functions* fs = u.functions.is_some() ? u.functions->get() : nullptr;
    const LineRow* row = lines ? find_row(*lines, address) : nullptr;
    Function* fn = nullptr;
    if (fs) {
      usize lo = 0, hi = fs->ranges.len();
      while (lo < hi) {
        usize mid = lo + (hi - lo) / 2;
        if (fs->ranges[mid].begin <= address) lo = mid + 1;
        else hi = mid;
      }
      // The innermost (latest starting) function that covers the address.
      for (usize k = lo, tries = 0; k > 0 && tries < 16; --k, ++tries) {
        const FunctionRange& x = fs->ranges[k - 1];
        if (address < x.end) {
          fn = &fs->list[x.function];
          break;
        }
      }
    }
    if (!fn && (need_function || !row)) return 0;
    // The inlined calls that cover the address, outermost first.
    Inlined* chain[64];
    usize depth = 0;
    if (fn) {
      for (u32 i = 0; i < fn->inlined_count; ++i) {
        Inlined& in = fs->inlined[fn->first_inlined + i];
        if (!covers(*fs, in, address)) continue;
        if (in.depth == depth + 1 && depth < 64) chain[depth++] = &in;
        else if (in.depth <= depth && in.depth >= 1) {
          // A sibling at a depth already filled: keep the later (more specific) one.
          depth = in.depth;
          chain[depth - 1] = &in;
        }
      }
    }
    FoundFrame fr{};
    fr.name = depth ? name_of(fcx, chain[depth - 1]->name) : fn ? name_of(fcx, fn->name) : Bytes{};
    fr.outermost = depth == 0;
    if (row) {
      fr.file = file_name(lines, row->file);
      fr.line = row->line;
      fr.column = row->column;
    }
    f(cx, fr);
    usize reported = 1;
    for (usize k = depth; k > 0; --k) {
      const Inlined& in = *chain[k - 1];
      FoundFrame outer{};
      outer.name = k >= 2 ? name_of(fcx, chain[k - 2]->name) : name_of(fcx, fn->name);
      outer.file = file_name(in.file_unit ? lines_of(*in.file_cx, *in.file_unit, lines) : lines, in.call_file);
      outer.line = in.call_line;
      outer.column = in.call_column;
      outer.outermost = k == 1;
      f(cx, outer);
      ++reported;
    }
    return reported;
  };
  for (usize i = 0; i < n; ++i)
    if (usize k = try_unit(*candidates[i], n > 1 && i + 1 < n)) return k;
  for (u32 idx : no_ranges_)
    if (usize k = try_unit(*units_[idx], true)) return k;
  return 0;
}

}  // namespace keel::std::backtrace_keel::symbolize::dwarf
