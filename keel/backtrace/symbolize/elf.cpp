#include "keel/backtrace/symbolize/elf.hpp"

#include <bit>

#include "keel/alloc/slice_sort.hpp"
#include "keel/backtrace/symbolize/decompress.hpp"

namespace keel::std::backtrace_keel::symbolize::elf {

using core::option::None;
using core::option::Option;
using reader::Reader;

namespace {
constexpr u32 SHT_SYMTAB = 2;
constexpr u32 SHT_NOBITS = 8;
constexpr u32 SHT_DYNSYM = 11;
constexpr u64 SHF_COMPRESSED = 0x800;
constexpr u8 STT_OBJECT = 1;
constexpr u8 STT_FUNC = 2;
constexpr u8 STT_GNU_IFUNC = 10;
constexpr u16 SHN_UNDEF = 0;
constexpr u16 SHN_LORESERVE = 0xff00;

// Little-endian fields at `p`, which the caller has checked to be inside the file.
static_assert(::std::endian::native == ::std::endian::little, "ELF fields are loaded in place");
u16 le16(const u8* p) noexcept {
  u16 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
u32 le32(const u8* p) noexcept {
  u32 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
u64 le64(const u8* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

Option<Object> Object::parse(Bytes data) {
  Reader h(data);
  Bytes ident = h.bytes(16);
  if (h.bad() || ident.p[0] != 0x7f || ident.p[1] != 'E' || ident.p[2] != 'L' || ident.p[3] != 'F') return None;
  if (ident.p[4] != 2 /* 64-bit */ || ident.p[5] != 1 /* little-endian */) return None;
  (void)h.u16_();  // type
  (void)h.u16_();  // machine
  (void)h.u32_();  // version
  (void)h.u64_();  // entry
  (void)h.u64_();  // program headers
  const u64 shoff = h.u64_();
  (void)h.u32_();  // flags
  (void)h.u16_();  // header size
  (void)h.u16_();  // program header entry size
  (void)h.u16_();  // program header count
  const u16 shentsize = h.u16_();
  u64 shnum = h.u16_();
  u64 shstrndx = h.u16_();
  if (h.bad() || shoff == 0 || shentsize < 64) return None;
  // Large counts live in the first section header.
  Bytes first = data.sub(shoff, 64);
  if (first.empty()) return None;
  {
    Reader f(first);
    f.skip(32);
    const u64 size0 = f.u64_();
    f.skip(4);
    const u32 link0 = f.u32_();
    if (shnum == 0) shnum = size0;
    if (shstrndx == 0xffff) shstrndx = link0;
  }
  bool ok = true;
  Bytes table = data.sub(shoff, shnum * static_cast<u64>(shentsize), &ok);
  if (!ok || shnum > (1u << 24)) return None;

  struct Raw {
    u32 name, type, link;
    u64 flags, offset, size, entsize;
  };
  // The table was checked to lie inside the file: each 64-byte header is read in place.
  auto raw = [&](u64 i) {
    const u8* h = table.p + i * shentsize;
    Raw s;
    s.name = le32(h);
    s.type = le32(h + 4);
    s.flags = le64(h + 8);
    s.offset = le64(h + 24);
    s.size = le64(h + 32);
    s.link = le32(h + 40);
    s.entsize = le64(h + 56);
    return s;
  };
  Bytes shstr;
  if (shstrndx < shnum) {
    Raw s = raw(shstrndx);
    if (s.type != SHT_NOBITS) shstr = data.sub(s.offset, s.size);
  }

  Object o;
  o.data_ = data;
  o.sections_.reserve(static_cast<usize>(shnum));
  u64 symtab = ~u64{0}, dynsym = ~u64{0};
  for (u64 i = 0; i < shnum; ++i) {
    Raw s = raw(i);
    o.sections_.push(SectionHeader{reader::cstr_at(shstr, s.name), s.type, s.flags, s.offset, s.size});
    if (s.type == SHT_SYMTAB && symtab == ~u64{0}) symtab = i;
    if (s.type == SHT_DYNSYM && dynsym == ~u64{0}) dynsym = i;
  }
  // The full symbol table if there is one, else the dynamic one.
  const u64 which = symtab != ~u64{0} ? symtab : dynsym;
  if (which != ~u64{0}) {
    Raw s = raw(which);
    Bytes syms = data.sub(s.offset, s.size);
    Bytes strs;
    if (s.link < shnum) {
      Raw t = raw(s.link);
      if (t.type != SHT_NOBITS) strs = data.sub(t.offset, t.size);
    }
    o.strtab_ = strs;
    const u64 ent = s.entsize >= 24 ? s.entsize : 24;
    const u64 count = syms.n / ent;
    // At most one entry a symbol; a table too large to reserve for grows as it is filled.
    (void)o.syms_.try_reserve_exact(static_cast<usize>(count));
    for (u64 i = 0; i < count; ++i) {
      // Elf64_Sym: name, info, other, section index, value, size (inside `syms`: ent >= 24).
      const u8* e = syms.p + i * ent;
      const u32 name = le32(e);
      const u8 info = e[4];
      const u16 shndx = le16(e + 6);
      const u64 value = le64(e + 8);
      const u64 size = le64(e + 16);
      const u8 type = info & 0xf;
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC) continue;
      // Absolute symbols (the version names of a library's dynamic table, at 0) are no places
      // in the image.
      if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE || value == 0) continue;
      if (name == 0 || name >= strs.n) continue;
      o.syms_.push(Sym{name, value, size, type != STT_OBJECT});
    }
    ::keel::alloc::slice::sort_by(o.syms_, [](const Sym& a, const Sym& b) {
      return a.address < b.address || (a.address == b.address && a.size > b.size);
    });
  }
  return core::option::Some(::std::move(o));
}

namespace {
// Whether the section's name is the `n` bytes at `name`: the lengths first, so that a lookup
// measures its name once rather than once a section.
bool named_as(const SectionHeader& s, const char* name, usize n) noexcept {
  return s.name.n == n && (n == 0 || __builtin_memcmp(s.name.p, name, n) == 0);
}
// Whether the section is the legacy ".zdebug_x" form of ".debug_x" (`name`, `n` bytes).
bool zdebug_of(const SectionHeader& s, const char* name, usize n) noexcept {
  return s.name.n == n + 1 && s.name.starts_with(".zdebug_") && __builtin_memcmp(s.name.p + 2, name + 1, n - 1) == 0;
}
}  // namespace

Bytes Object::section(const char* name) const noexcept {
  const usize n = __builtin_strlen(name);
  for (const SectionHeader& s : sections_) {
    if (!named_as(s, name, n)) continue;
    if (s.type == SHT_NOBITS || (s.flags & SHF_COMPRESSED)) return Bytes{};
    return data_.sub(s.offset, s.size);
  }
  return Bytes{};
}

namespace {
constexpr u32 ELFCOMPRESS_ZLIB = 1;
constexpr u32 ELFCOMPRESS_ZSTD = 2;
// The most a compressed byte expands to: zlib's limit is about 1032; zstd's frames of debugging
// information stay far below this bound. Larger stated sizes are damage, not data.
constexpr u64 MAX_RATIO = 1u << 15;

// The compressed section `name` (stream `in`, stated size `size`), registered with `stash` to be
// inflated when its bytes are first read. Sizes no stream of this length can give, kinds this
// build cannot inflate and empty streams are served as empty at once.
Section deferred(Stash& stash, Bytes name, u32 kind, Bytes in, u64 size) {
  if (size == 0 || in.empty() || size / MAX_RATIO > in.n) return Section{};
  if (size > (u64{1} << 40)) return Section{};
  if (!(kind == ELFCOMPRESS_ZLIB && decompress::have_zlib()) && !(kind == ELFCOMPRESS_ZSTD && decompress::have_zstd()))
    return Section{};
  return stash.defer(name, in, size, kind == ELFCOMPRESS_ZLIB ? Deferred::Zlib : Deferred::Zstd);
}
}  // namespace

Section Object::section(Stash& stash, const char* name) const {
  const usize n = __builtin_strlen(name);
  for (const SectionHeader& s : sections_) {
    if (!named_as(s, name, n)) continue;
    if (s.type == SHT_NOBITS) return Section{};
    Bytes raw = data_.sub(s.offset, s.size);
    if (!(s.flags & SHF_COMPRESSED)) return Section(raw);
    // Elf64_Chdr: type, reserved, size, alignment.
    Reader r(raw);
    const u32 kind = r.u32_();
    (void)r.u32_();
    const u64 size = r.u64_();
    (void)r.u64_();
    if (r.bad()) return Section{};
    return deferred(stash, s.name, kind, raw.from(24), size);
  }
  // ".debug_x" stored the old way as ".zdebug_x": "ZLIB", the size (big-endian), a zlib stream.
  if (n > 7 && __builtin_strncmp(name, ".debug_", 7) == 0) {
    for (const SectionHeader& s : sections_) {
      if (!zdebug_of(s, name, n)) continue;
      if (s.type == SHT_NOBITS) return Section{};
      Bytes raw = data_.sub(s.offset, s.size);
      if (raw.n < 12 || !raw.starts_with("ZLIB")) return Section{};
      u64 size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | raw.p[4 + i];
      return deferred(stash, s.name, ELFCOMPRESS_ZLIB, raw.from(12), size);
    }
  }
  return Section{};
}

bool Object::has_section(const char* name) const noexcept {
  const usize n = __builtin_strlen(name);
  const bool debug = n > 7 && __builtin_strncmp(name, ".debug_", 7) == 0;
  for (const SectionHeader& s : sections_) {
    if (s.type == SHT_NOBITS || s.size == 0) continue;
    if (named_as(s, name, n) || (debug && zdebug_of(s, name, n))) return true;
  }
  return false;
}

Option<Bytes> Object::named(const Sym& s) const noexcept {
  Bytes n = name_of(s);
  if (n.empty()) return None;
  return core::option::Some(n);
}

Option<Bytes> Object::search_symtab(u64 address) const noexcept {
  // The last symbol at or below the address.
  usize lo = 0, hi = syms_.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (syms_[mid].address <= address) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return None;
  // Among the symbols at that address, the sort put the widest first.
  usize i = lo - 1;
  const u64 at = syms_[i].address;
  while (i > 0 && syms_[i - 1].address == at) --i;
  const Sym& s = syms_[i];
  if (s.size != 0 && address - s.address >= s.size) {
    // Past the end of the nearest symbol: another one further below may still cover it
    // (a large function with a small symbol nested at its start is rare; check a few).
    for (usize k = i, tries = 0; k > 0 && tries < 8; --k, ++tries) {
      const Sym& t = syms_[k - 1];
      if (t.size != 0 && address - t.address < t.size) return named(t);
    }
    return None;
  }
  return named(s);
}

}  // namespace keel::std::backtrace_keel::symbolize::elf
