/*
 * Reads Mach-O images in place and answers lookups on them: a section's bytes, the symbol or
 * debug-map function at an address, and, in an object file, the address of a name. find_header
 * comes first, since the header and image it yields are what uuid and Object::parse take. Parsing
 * walks the load commands once, noting the sections and where the symbol table lies, then reads
 * the symbol entries and sorts the lists; the binary searches depend on that order. Names point
 * into the bytes passed in, so those must outlive the results. Separate helpers split an
 * "archive(member)" path and find a member's data.
 */
#include "keel/backtrace/symbolize/macho.hpp"

#include "keel/alloc/slice_sort.hpp"

namespace keel::std::backtrace_keel::symbolize::macho {

using core::option::None;
using core::option::Option;
using core::option::Some;
using reader::Reader;

namespace {
constexpr u32 LC_SEGMENT_64 = 0x19;
constexpr u32 LC_SYMTAB = 0x2;
constexpr u32 LC_UUID = 0x1b;
constexpr u32 S_ZEROFILL = 0x1;
constexpr u32 S_GB_ZEROFILL = 0xc;
constexpr u32 S_THREAD_LOCAL_ZEROFILL = 0x12;
// A mask, not a value: an entry with one of these bits set is a debugging entry, and its whole
// type byte is then compared with N_FUN, N_SO or N_OSO.
constexpr u8 N_STAB = 0xe0;
constexpr u8 N_TYPE = 0x0e;
constexpr u8 N_FUN = 0x24;
constexpr u8 N_SO = 0x64;
constexpr u8 N_OSO = 0x66;

// Each byte is widened to u32 before the shift; promoted to int instead, a first byte of 0x80 or
// more would be shifted into the sign bit.
u32 be32(const u8* p) noexcept {
  return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]};
}
u64 be64(const u8* p) noexcept { return (u64{be32(p)} << 32) | be32(p + 4); }
// Little-endian fields (the only byte order read) at `p`, which the caller has bounds-checked.
u32 le32(const u8* p) noexcept {
  u32 v;
  // The copy allows `p` at any alignment, which file offsets do not guarantee.
  __builtin_memcpy(&v, p, 4);
  return v;
}
u64 le64(const u8* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

// A fixed 16-byte name without its NUL padding.
Bytes name16(Bytes b) noexcept {
  usize n = 0;
  while (n < b.n && b.p[n] != 0) ++n;
  return Bytes{b.p, n};
}

// Orders by unsigned bytes, then by length, so "foo" comes before "foobar". Sorting an object
// file's symbols and searching them in `address_of` must both use this order.
int cmp_bytes(Bytes a, Bytes b) noexcept {
  const usize n = a.n < b.n ? a.n : b.n;
  int c = n ? __builtin_memcmp(a.p, b.p, n) : 0;
  if (c != 0) return c;
  return a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
}

// Walks the load commands; `f(cmd, body)` gets each command whole. Stops at the first command
// that does not fit.
template <class F>
void each_command(const Header& h, Bytes image, F&& f) {
  // The 64-bit header has one more 4-byte field than the 32-bit one; the commands follow directly.
  const u64 hsize = h.is64 ? 32 : 28;
  Bytes cmds = image.sub(hsize, h.sizeofcmds);
  if (cmds.empty()) return;
  Reader r(cmds);
  for (u32 i = 0; i < h.ncmds && !r.at_end(); ++i) {
    Bytes at = cmds.from(r.offset());
    Reader c(at);
    const u32 cmd = c.u32_();
    const u32 size = c.u32_();
    // The size counts the 8 bytes of command and size themselves. Refusing less also keeps the
    // walk moving: a size of 0 would hand out the same command again until the count ran out.
    if (c.bad() || size < 8 || size > at.n) return;
    f(cmd, at.sub(0, size));
    r.skip(size);
  }
}
}  // namespace

Option<Header> find_header(Bytes data, Bytes* image) noexcept {
  Reader r(data);
  u32 magic = r.u32_();
  if (r.bad()) return None;
  Bytes img = data;
  // Both spellings are accepted because the word depends on the order it is read in: the file
  // bytes ca fe ba be, read as little-endian, give FAT_CIGAM.
  if (magic == FAT_MAGIC || magic == FAT_CIGAM || magic == FAT_MAGIC_64 || magic == FAT_CIGAM_64) {
    // The fat header and its records are big-endian whatever the host.
    const bool wide = magic == FAT_MAGIC_64 || magic == FAT_CIGAM_64;
    const u64 rec = wide ? 32 : 20;
    Bytes hdr = data.sub(0, 8);
    if (hdr.empty()) return None;
    const u32 n = be32(hdr.p + 4);
    bool found = false;
    for (u64 i = 0; i < n; ++i) {
      Bytes a = data.sub(8 + i * rec, rec);
      // The stated count is not trusted: the first record outside the data ends the search,
      // however large `n` is.
      if (a.empty()) return None;
      if (be32(a.p) != CPU_TYPE_X86_64) continue;
      const u64 off = wide ? be64(a.p + 8) : be32(a.p + 8);
      const u64 size = wide ? be64(a.p + 16) : be32(a.p + 12);
      bool ok = false;
      img = data.sub(off, size, &ok);
      if (!ok) return None;
      found = true;
      break;
    }
    if (!found) return None;
    Reader m(img);
    // The slice's own magic replaces the fat one, so the check below applies to thin and universal
    // files alike, and a universal file nested in a slice is refused.
    magic = m.u32_();
    if (m.bad()) return None;
  }
  if (magic != MH_MAGIC && magic != MH_MAGIC_64) return None;  // unknown, or the other byte order
  Header h{};
  h.magic = magic;
  h.is64 = magic == MH_MAGIC_64;
  Reader m(img);
  (void)m.u32_();
  h.cputype = m.u32_();
  (void)m.u32_();  // cpusubtype
  h.filetype = m.u32_();
  h.ncmds = m.u32_();
  h.sizeofcmds = m.u32_();
  if (m.bad()) return None;
  // Written only on success; a caller that needs just the header may pass null.
  if (image) *image = img;
  return Some(h);
}

Option<Bytes> uuid(const Header& h, Bytes image) noexcept {
  Option<Bytes> out;
  each_command(h, image, [&](u32 cmd, Bytes c) {
    // 8 bytes of command and size, then the 16 of the UUID. The first such command wins.
    if (cmd == LC_UUID && out.is_none() && c.n >= 24) out = Some(c.sub(8, 16));
  });
  return out;
}

Option<Object> Object::parse(const Header& h, Bytes image) {
  Object o;
  o.data_ = image;
  o.is_object_ = h.filetype == MH_OBJECT;
  Bytes symtab;
  bool have_symtab = false;
  u64 symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
  // An empty range can mean "outside the image" or "no commands at all", and only the second is
  // acceptable. `each_command` returns silently in both cases, so the difference has to be settled
  // here.
  bool commands_fit = !image.sub(h.is64 ? 32 : 28, h.sizeofcmds).empty() || h.sizeofcmds == 0;
  if (!commands_fit) return None;
  each_command(h, image, [&](u32 cmd, Bytes c) {
    if (cmd == LC_SEGMENT_64 && c.n >= 72) {
      Bytes seg = name16(c.sub(8, 16));
      if (!(seg.eq("__DWARF") || (o.is_object_ && seg.n == 0))) return;
      Reader r(c.sub(64, 8));
      const u32 nsects = r.u32_();
      ::keel::alloc::vec::Vec<Section> secs;
      for (u64 i = 0; i < nsects; ++i) {
        // Section records of 80 bytes follow the 72-byte segment command, so the second starts at
        // 152. A count larger than the command holds ends at the first record that does not fit.
        Bytes s = c.sub(72 + i * 80, 80);
        if (s.empty()) break;
        Reader sr(s);
        Section sec{};
        sec.name = name16(sr.bytes(16));
        sr.skip(16);     // segment name
        (void)sr.u64_();  // addr
        sec.size = sr.u64_();
        sec.offset = sr.u32_();
        sr.skip(12);  // align, reloff, nreloc
        sec.flags = sr.u32_();
        secs.push(sec);
      }
      o.sections_ = ::std::move(secs);  // the last such segment wins
    } else if (cmd == LC_SYMTAB && c.n >= 24) {
      Reader r(c.from(8));
      symoff = r.u32_();
      nsyms = r.u32_();
      stroff = r.u32_();
      strsize = r.u32_();
      have_symtab = true;
    }
  });
  (void)symtab;
  if (have_symtab) {
    const u64 entsize = h.is64 ? 16 : 12;
    Bytes strtab = image.sub(stroff, strsize);
    // A count larger than the file allows is cut to what fits.
    const u64 fit = symoff <= image.n ? (image.n - symoff) / entsize : 0;
    // With 40 bytes left after `symoff` and 16-byte entries, at most 2 entries are read.
    if (nsyms > fit) nsyms = fit;
    Bytes table = image.sub(symoff, nsyms * entsize);
    constexpr u32 NO_OBJECT = ~u32{0};
    u32 object = NO_OBJECT;  // the object file the entries now being read came from
    Bytes fn_name;
    u64 fn_addr = 0;
    bool in_fn = false;
    // The loop reads fields without further checks, so a table shorter than its entries must give
    // none.
    if (table.n < nsyms * entsize) nsyms = 0;
    for (u64 i = 0; i < nsyms; ++i) {
      // Every entry lies inside `table` (checked above): its fields are read in place.
      const u8* e = table.p + i * entsize;
      const u32 strx = le32(e);
      const u8 type = e[4];
      const u64 value = h.is64 ? le64(e + 8) : le32(e + 8);
      Bytes name = reader::cstr_at(strtab, strx);
      if (type & N_STAB) {
        if (o.is_object_) continue;
        if (type == N_OSO) {
          // Taken before the push, so it is the index the new path is about to get.
          object = static_cast<u32>(o.object_paths_.len());
          o.object_paths_.push(name);
          in_fn = false;
        } else if (type == N_SO && name.empty()) {
          object = NO_OBJECT;  // end of a compilation unit
          in_fn = false;
        } else if (type == N_FUN && object != NO_OBJECT) {
          // A function is a pair of entries: the named one gives its address, the nameless one
          // after it gives its size in the value field. "_f" at 0x1000 followed by a nameless 0x40
          // becomes the range 0x1000 to 0x103f. Functions outside an object file's entries are
          // ignored, as they would have no path to refer to.
          if (!name.empty()) {
            fn_name = name;
            fn_addr = value;
            in_fn = true;
          } else if (in_fn) {
            o.object_map_.push(MapEntry{fn_addr, value, fn_name, object});
            in_fn = false;
          }
        }
        continue;
      }
      // Type bits of zero mean an undefined symbol, which has no address in this file.
      if (name.empty() || (type & N_TYPE) == 0) continue;
      o.syms_.push(Sym{name, value});
    }
  }
  // The sort key fixes which lookups can work: `address_of` needs names in order, `search_symtab`
  // needs addresses, and each refuses the other kind of file.
  if (o.is_object_) {
    ::keel::alloc::slice::sort_by(o.syms_, [](const Sym& a, const Sym& b) { return cmp_bytes(a.name, b.name) < 0; });
  } else {
    ::keel::alloc::slice::sort_by(o.syms_, [](const Sym& a, const Sym& b) { return a.address < b.address; });
    ::keel::alloc::slice::sort_by(o.object_map_,
                                  [](const MapEntry& a, const MapEntry& b) { return a.address < b.address; });
  }
  return Some(::std::move(o));
}

Bytes Object::section(const char* name) const noexcept {
  Bytes want{reinterpret_cast<const u8*>(name), __builtin_strlen(name)};
  for (const Section& s : sections_) {
    bool match = s.name.n == want.n && __builtin_memcmp(s.name.p, want.p, want.n) == 0;
    if (!match && want.n > 1 && want.p[0] == '.' && s.name.starts_with("__")) {
      Bytes rest_want{want.p + 1, want.n - 1};
      // Without their prefixes, ".debug_line" and "__debug_line" both leave "debug_line".
      Bytes rest{s.name.p + 2, s.name.n - 2};
      match = rest.n == rest_want.n && __builtin_memcmp(rest.p, rest_want.p, rest.n) == 0;
      // A name that fills all 16 bytes was cut by the file format ("__debug_str_offs" for
      // ".debug_str_offsets"): it matches the name it is the start of.
      if (!match && s.name.n == 16 && rest.n < rest_want.n) match = __builtin_memcmp(rest.p, rest_want.p, rest.n) == 0;
    }
    if (!match) continue;
    // The low byte of the flags is the section type. Zero-fill sections have no bytes in the file,
    // so their offset must not be followed.
    const u32 type = s.flags & 0xff;
    if (type == S_ZEROFILL || type == S_GB_ZEROFILL || type == S_THREAD_LOCAL_ZEROFILL) return Bytes{};
    return data_.sub(s.offset, s.size);
  }
  return Bytes{};
}

Option<Bytes> Object::search_symtab(u64 address) const noexcept {
  if (is_object_ || syms_.is_empty()) return None;
  // The first symbol above `address`; the one before it covers the address.
  usize lo = 0, hi = syms_.len();
  while (lo < hi) {
    const usize mid = lo + (hi - lo) / 2;
    if (syms_[mid].address <= address) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return None;
  // These symbols carry no size, so the last one answers for every address above it, however far.
  return Some(syms_[lo - 1].name);
}

Option<MapHit> Object::search_object_map(u64 address) const noexcept {
  usize lo = 0, hi = object_map_.len();
  while (lo < hi) {
    const usize mid = lo + (hi - lo) / 2;
    if (object_map_[mid].address <= address) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return None;
  const MapEntry& e = object_map_[lo - 1];
  // Subtracting cannot wrap, since the entry is at or below `address`, whereas adding address and
  // size could. An entry of size 0 never matches.
  if (address - e.address >= e.size) return None;
  return Some(MapHit{e.object, e.name, e.address});
}

Option<u64> Object::address_of(Bytes name) const noexcept {
  if (!is_object_) return None;
  usize lo = 0, hi = syms_.len();
  while (lo < hi) {
    const usize mid = lo + (hi - lo) / 2;
    const int c = cmp_bytes(syms_[mid].name, name);
    // When several symbols share the name, whichever the search meets first is returned.
    if (c == 0) return Some(syms_[mid].address);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return None;
}

bool split_archive_member(Bytes path, Bytes* archive, Bytes* member) noexcept {
  if (path.n < 3 || path.p[path.n - 1] != ')') return false;
  const void* open = __builtin_memchr(path.p, '(', path.n);
  if (!open) return false;
  // For "lib.a(x.o)", `at` is 5 and the member is 10 - 5 - 2 = 3 bytes long, leaving out both
  // parentheses.
  const usize at = static_cast<usize>(static_cast<const u8*>(open) - path.p);
  *archive = Bytes{path.p, at};
  *member = Bytes{path.p + at + 1, path.n - at - 2};
  return at > 0;
}

namespace {
// A decimal field of an archive header (space-padded); false if it holds anything else.
bool decimal(Bytes f, u64* out) noexcept {
  u64 v = 0;
  bool any = false;
  for (usize i = 0; i < f.n; ++i) {
    const u8 c = f.p[i];
    if (c == ' ') break;
    // The bound on `v` is tested before multiplying, so that v * 10 + 9 still fits in 64 bits.
    if (c < '0' || c > '9' || v > (~u64{0} - 9) / 10) return false;
    v = v * 10 + (c - '0');
    any = true;
  }
  *out = v;
  // A blank field is not read as zero: at least one digit is required.
  return any;
}
}  // namespace

Option<Bytes> archive_member(Bytes archive, Bytes member) noexcept {
  if (!archive.starts_with("!<arch>\n")) return None;
  Bytes names;  // the GNU long-name table
  u64 off = 8;
  while (off < archive.n) {
    Bytes hdr = archive.sub(off, 60);
    if (hdr.empty() || hdr.p[58] != '`' || hdr.p[59] != '\n') return None;
    u64 size = 0;
    if (!decimal(hdr.sub(48, 10), &size)) return None;
    bool ok = false;
    Bytes body = archive.sub(off + 60, size, &ok);
    if (!ok) return None;
    Bytes raw = hdr.sub(0, 16);
    Bytes name;
    Bytes data = body;
    u64 len = 0;
    if (raw.starts_with("#1/") && decimal(raw.sub(3, 13), &len)) {
      // BSD: the name is the first `len` bytes of the body, padded with NULs.
      if (len > body.n) return None;
      // Despite its name, `name16` takes a range of any length; here it only cuts the name at its
      // first NUL.
      name = name16(Bytes{body.p, static_cast<usize>(len)});
      data = body.from(len);
    } else if (raw.starts_with("// ")) {
      // Kept for the members that follow: an "/offset" name met before this table stays empty and
      // cannot match.
      names = body;
    } else if (raw.p[0] == '/' && raw.n > 1 && raw.p[1] >= '0' && raw.p[1] <= '9' && decimal(raw.sub(1, 15), &len)) {
      // GNU: "/offset" into the long-name table, the name ended by "/\n".
      if (len < names.n) {
        usize e = static_cast<usize>(len);
        while (e < names.n && names.p[e] != '/' && names.p[e] != '\n') ++e;
        name = Bytes{names.p + len, e - static_cast<usize>(len)};
      }
    } else if (!raw.starts_with("/ ") && !raw.starts_with("__.SYMDEF")) {
      // A short name ends at "/" or at the padding: "foo.o/" gives "foo.o".
      usize e = 0;
      while (e < 16 && raw.p[e] != '/' && raw.p[e] != ' ') ++e;
      name = Bytes{raw.p, e};
    }
    if (!name.empty() && name.n == member.n && __builtin_memcmp(name.p, member.p, name.n) == 0) return Some(data);
    // Members start at even offsets, so an odd body is followed by one padding byte: a size of 5
    // advances by 66.
    off += 60 + size + (size & 1);
  }
  return None;
}

}  // namespace keel::std::backtrace_keel::symbolize::macho
