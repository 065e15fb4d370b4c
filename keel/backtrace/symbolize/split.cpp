/*
 * Finds the sections of a split unit for its skeleton. `Files::load` asks `from_package` first,
 * which looks the unit's id up in the package's `UnitIndex` and cuts the package sections to that
 * unit's contributions; when that gives nothing, it builds the path of the `.dwo` file and takes
 * its sections whole. Both ways go through `open`, which remembers each path with its outcome.
 * Section ranges point into memory held by `tried_` or `stash_`, so they are good only while the
 * `Files` lives.
 */
#include "keel/backtrace/symbolize/split.hpp"

namespace keel::std::backtrace_keel::symbolize::split {

using ::keel::alloc::boxed::Box;
using ::keel::alloc::vec::Vec;
using core::option::None;
using core::option::Option;
using core::option::Some;
using reader::Reader;

namespace {

constexpr u64 HEADER_SIZE = 16;
// Bounds the table size computed in `parse`: with 32-bit counts and at most 64 columns the sum
// stays far below the 64-bit limit.
constexpr u32 MAX_COLUMNS = 64;

u64 read_at(Bytes b, u64 off, unsigned width) noexcept {
  Reader r(b.sub(off, width));
  return r.uint(width);  // 0 when outside (the tables were checked to fit at parse)
}

// The column a section identifier names; COLUMN_COUNT for those this reader does not use.
Column column_of(u32 version, u32 id) noexcept {
  switch (id) {
    case 1: return INFO;
    case 3: return ABBREV;
    case 4: return LINE;
    case 5: return LOCLISTS;  // DW_SECT_LOC of version 2: a location list all the same
    case 6: return STR_OFFSETS;
    case 8: return version >= 5 ? RNGLISTS : COLUMN_COUNT;  // version 2: macros
    default: return COLUMN_COUNT;
  }
}

void append(Vec<u8>& v, Bytes b) { v.extend_from_slice(core::slice::Slice<const u8>(b.p, b.n)); }

// Two empty paths are equal without a `memcmp`, which must not be given null pointers even for
// length 0.
bool same(const Vec<u8>& a, const Vec<u8>& b) {
  return a.len() == b.len() && (a.is_empty() || __builtin_memcmp(a.data(), b.data(), a.len()) == 0);
}

// `whole` cut to contribution `c`; `whole` itself when the index gives none for its column.
bool cut(Bytes whole, const Contribution& c, Bytes* out) noexcept {
  if (!c.present) {
    *out = whole;
    return true;
  }
  bool ok = false;
  *out = whole.sub(c.offset, c.size, &ok);
  return ok;
}

}  // namespace

Option<UnitIndex> UnitIndex::parse(Bytes data) noexcept {
  Reader r(data);
  // One 32-bit read serves both layouts: 0x00010005 passes as version 5 because only its low half
  // counts, while 0x00010002 is refused because a version 2 must fill the whole word.
  const u32 v = r.u32_();
  UnitIndex x;
  x.data_ = data;
  // Version 5 is a 2-byte version and 2 bytes of padding; the GNU extension a 4-byte 2.
  if ((v & 0xffff) == 5) x.version_ = 5;
  else if (v == 2) x.version_ = 2;
  else return None;
  x.columns_ = r.u32_();
  x.units_ = r.u32_();
  x.slots_ = r.u32_();
  if (r.bad()) return None;
  // A slot count of 0 passes the first test, and then only with 0 units: an empty index is valid
  // and `find` answers false for it. The power of two is what lets `find` use `slots_ - 1` as a
  // mask.
  if ((x.slots_ & (x.slots_ - 1)) != 0 || x.units_ > x.slots_) return None;
  if (x.units_ > 0 && (x.columns_ == 0 || x.columns_ > MAX_COLUMNS)) return None;
  // Hash table (8-byte ids, 4-byte rows), then the column row and the offset and size tables.
  const u64 slots = x.slots_, units = x.units_, cols = x.units_ > 0 ? x.columns_ : 0;
  // With 4 slots, 2 units and 3 columns: 16 + 48 + 12 + 48 = 124 bytes.
  const u64 need = HEADER_SIZE + slots * 12 + cols * 4 + 2 * units * cols * 4;
  if (need > data.n) return None;
  return Some(x);
}

bool UnitIndex::find(u64 id, Contribution (&out)[COLUMN_COUNT]) const noexcept {
  for (Contribution& c : out) c = Contribution{};
  if (slots_ == 0 || units_ == 0) return false;
  const u64 mask = slots_ - 1;
  u64 h = id & mask;
  // With 8 slots and id 0x300000005, `h` starts at 5 and the step is 3, so the probes go 5, 0, 3,
  // 6, 1, 4, 7, 2.
  const u64 step = ((id >> 32) & mask) | 1;
  const u64 rows_at = HEADER_SIZE + u64{slots_} * 8;
  u32 row = 0;
  // Double hashing visits every slot of a power-of-two table once (the step is odd).
  for (u64 probe = 0; probe < slots_; ++probe, h = (h + step) & mask) {
    const u64 sig = read_at(data_, HEADER_SIZE + h * 8, 8);
    const u32 index = static_cast<u32>(read_at(data_, rows_at + h * 4, 4));
    if (sig == id && index != 0) {
      row = index;
      break;
    }
    if (sig == 0 && index == 0) return false;  // an empty slot ends the chain
  }
  // Rows count from 1, since 0 marks an unused slot. A row above `units_` would read beyond its
  // table.
  if (row == 0 || row > units_) return false;
  const u64 cols_at = rows_at + u64{slots_} * 4;
  const u64 offsets_at = cols_at + u64{columns_} * 4 + u64{row - 1} * columns_ * 4;
  // The size table follows all `units_` rows of offsets. With 4 slots, 2 units, 3 columns and row
  // 2, the column row is at 64, the offsets at 88 and the sizes at 112, ending at 124 as `parse`
  // computed.
  const u64 sizes_at = cols_at + u64{columns_} * 4 + (u64{units_} + row - 1) * columns_ * 4;
  for (u32 k = 0; k < columns_; ++k) {
    const Column c = column_of(version_, static_cast<u32>(read_at(data_, cols_at + u64{k} * 4, 4)));
    if (c == COLUMN_COUNT) continue;
    out[c] = Contribution{read_at(data_, offsets_at + u64{k} * 4, 4), read_at(data_, sizes_at + u64{k} * 4, 4), true};
  }
  return out[INFO].present;
}

Files::Files(Bytes image_path) {
  image_path_.reserve_exact(image_path.n);
  append(image_path_, image_path);
}

const Files::Opened& Files::open(Vec<u8> path) {
  // Failed paths are found here too, with `object` none, which is what keeps them from being tried
  // again.
  for (const Box<Opened>& o : tried_)
    if (same(o->path, path)) return *o;
  Box<Opened> o = Box<Opened>::make();
  // A path with a NUL inside would be cut short by the system call and name another file, so it is
  // recorded as failed without a try.
  if (!path.is_empty() && !__builtin_memchr(path.data(), 0, path.len())) {
    path.push(0);
    auto m = sys::unix::mmap::Mmap::map(reinterpret_cast<const char*>(path.data()));
    (void)path.pop();
    if (m.is_ok()) {
      o->map = ::std::move(m).unwrap_unchecked();
      o->object = elf::Object::parse(Bytes{o->map.data(), o->map.len()});
    }
  }
  o->path = ::std::move(path);
  tried_.push(::std::move(o));
  // The box keeps the entry at its address when `tried_` grows, so references from earlier calls
  // stay good.
  return **tried_.last();
}

bool Files::from_package(u64 id, dwarf::SplitSections* out) {
  if (!package_tried_) {
    // Set before the attempt, so that an absent or damaged package is not looked for again for the
    // next unit.
    package_tried_ = true;
    Vec<u8> path;
    path.reserve_exact(image_path_.len() + 4 + 1);  // and the NUL `open` adds
    append(path, Bytes{image_path_.data(), image_path_.len()});
    append(path, Bytes{reinterpret_cast<const u8*>(".dwp"), 4});
    const Opened& f = open(::std::move(path));
    if (f.object.is_some()) {
      const elf::Object& o = *f.object;
      auto index = UnitIndex::parse(o.section(stash_, ".debug_cu_index"));
      if (index.is_some()) {
        Box<Package> p = Box<Package>::make();
        p->index = *index;
        p->info = o.section(stash_, ".debug_info.dwo");
        p->abbrev = o.section(stash_, ".debug_abbrev.dwo");
        p->str = o.section(stash_, ".debug_str.dwo");
        p->str_offsets = o.section(stash_, ".debug_str_offsets.dwo");
        p->rnglists = o.section(stash_, ".debug_rnglists.dwo");
        package_ = Some(::std::move(p));
      }
    }
  }
  if (package_.is_none()) return false;
  const Package& p = **package_;
  Contribution c[COLUMN_COUNT];
  if (!p.index.find(id, c)) return false;
  dwarf::SplitSections s;
  // The string section is not cut: the index has no column for it, and the package's units share
  // it.
  s.str = p.str;
  if (!cut(p.info, c[INFO], &s.info) || !cut(p.abbrev, c[ABBREV], &s.abbrev) ||
      !cut(p.str_offsets, c[STR_OFFSETS], &s.str_offsets) || !cut(p.rnglists, c[RNGLISTS], &s.rnglists))
    return false;
  *out = s;
  return true;
}

bool Files::load(Bytes name, Bytes comp_dir, u64 id, dwarf::SplitSections* out) {
  if (from_package(id, out)) return true;
  if (name.empty()) return false;
  Vec<u8> path;
  // `name.p[0]` may be read because an empty name has returned above.
  const bool under = name.p[0] != '/' && !comp_dir.empty();
  // For "/src" and "p.dwo" this is 4 + 1 + 5 + 1 = 11 bytes.
  path.reserve_exact((under ? comp_dir.n + 1 : 0) + name.n + 1);  // and the NUL `open` adds
  if (under) {
    append(path, comp_dir);
    if (comp_dir.p[comp_dir.n - 1] != '/') path.push('/');
  }
  append(path, name);
  const Opened& f = open(::std::move(path));
  if (f.object.is_none()) return false;
  const elf::Object& o = *f.object;
  dwarf::SplitSections s;
  s.info = o.section(stash_, ".debug_info.dwo");
  s.abbrev = o.section(stash_, ".debug_abbrev.dwo");
  s.str = o.section(stash_, ".debug_str.dwo");
  s.str_offsets = o.section(stash_, ".debug_str_offsets.dwo");
  s.rnglists = o.section(stash_, ".debug_rnglists.dwo");
  if (s.info.empty()) return false;
  *out = s;
  return true;
}

}  // namespace keel::std::backtrace_keel::symbolize::split
