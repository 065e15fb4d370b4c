/*
 * Names the code at an address of a Mach-O file, with source file and line where DWARF is found.
 * Building a mapping first picks the file that supplies the DWARF: a bundle with the image's UUID,
 * or else the image. Resolving then tries that DWARF, next the object file the debug map gives for
 * the address, last the symbol table, and stops at the first that yields something. Object files
 * load on first need, and the outcome is kept in slots indexed like the debug map's paths. Each
 * mapping owns its mapped bytes, and the tables are parsed in place over them.
 */
#include "keel/backtrace/symbolize/macho_mapping.hpp"

#include "keel/std/fs.hpp"

namespace keel::std::backtrace_keel::symbolize::macho_mapping {

using ::keel::alloc::boxed::Box;
using ::keel::alloc::vec::Vec;
using core::option::None;
using core::option::Option;
using core::option::Some;
using reader::Bytes;
using sys::unix::mmap::Mmap;

namespace {

core::slice::Slice<const u8> slice(Bytes b) { return core::slice::Slice<const u8>(b.p, b.n); }

void append(Vec<u8>& v, Bytes b) { v.extend_from_slice(core::slice::Slice<const u8>(b.p, b.n)); }
void append(Vec<u8>& v, const char* s) { append(v, Bytes{reinterpret_cast<const u8*>(s), __builtin_strlen(s)}); }

// `v` with a NUL after it, for the C interface (the NUL is not part of the length).
const char* c_path(Vec<u8>& v) {
  // The push may move the buffer, so data() is read only afterwards. The pop shortens the length
  // but leaves the NUL in storage; the pointer holds until `v` next changes.
  v.push(0);
  (void)v.pop();
  return reinterpret_cast<const char*>(v.data());
}

Option<Mmap> map_file(Vec<u8>& path) {
  // A path holding a NUL names nothing.
  if (__builtin_memchr(path.data(), 0, path.len())) return None;
  auto m = Mmap::map(c_path(path));
  if (m.is_err()) return None;
  return Some(::std::move(m).unwrap_unchecked());
}

// Two empty ranges are equal; the length test keeps memcmp away from pointers that may be null.
bool same(Bytes a, Bytes b) { return a.n == b.n && (a.n == 0 || __builtin_memcmp(a.p, b.p, a.n) == 0); }

dwarf::Sections sections_of(const macho::Object& o) {
  // Filled by position, so this order must follow the fields of dwarf::Sections.
  dwarf::Sections s{o.section(".debug_info"),     o.section(".debug_abbrev"),      o.section(".debug_line"),
                    o.section(".debug_str"),      o.section(".debug_line_str"),    o.section(".debug_ranges"),
                    o.section(".debug_rnglists"), o.section(".debug_str_offsets"), o.section(".debug_addr"),
                    o.is_object(),                Bytes{}};
  return s;
}

// The C-level name of a symbol-table name: Mach-O prefixes every C name with "_".
Bytes c_name(Bytes b) { return b.n > 1 && b.p[0] == '_' ? Bytes{b.p + 1, b.n - 1} : b; }

}  // namespace

// Slots hold raw pointers given up by into_raw, so each is put back into a Box to be freed.
Mapping::~Mapping() {
  for (Slot& s : object_mappings_)
    if (s.mapping) (void)Box<Mapping>::from_raw(s.mapping);
}

// Counts failed loads too, since `tried` is set whatever the outcome.
usize Mapping::objects_tried() const noexcept {
  usize n = 0;
  for (const Slot& s : object_mappings_) n += s.tried;
  return n;
}

Option<Box<Mapping>> Mapping::build(Mmap map, bool object) {
  Box<Mapping> m = Box<Mapping>::make();
  // The map moves to its final owner before any view of it is taken, so the parsed object refers
  // to bytes that live as long as `m`.
  m->map_ = ::std::move(map);
  Bytes data{m->map_.data(), m->map_.len()};
  Bytes image;
  auto h = macho::find_header(data, &image);
  if (h.is_none()) return None;
  // Callers loading a debug-map entry pass `object` as true, which refuses executables and other
  // file types.
  if (object && h->filetype != macho::MH_OBJECT) return None;
  auto o = macho::Object::parse(*h, image);
  if (o.is_none()) return None;
  m->object_ = ::std::move(*o);
  dwarf::Sections s = sections_of(m->object_);
  // Without .debug_info cx_ stays None, and frames_at then reports nothing, which sends resolve on
  // to the object files.
  if (!s.info.empty()) m->cx_ = dwarf::Context::make(s);
  m->object_mappings_.reserve(m->object_.object_paths().len());
  // One empty slot per path, so that an object index from the debug map can be used here directly.
  for (usize i = 0; i < m->object_.object_paths().len(); ++i) m->object_mappings_.push(Slot{});
  return Some(::std::move(m));
}

Option<Box<Mapping>> Mapping::make(const char* path) {
  if (!path || !*path) return None;
  Vec<u8> p;
  append(p, path);
  auto map = map_file(p);
  if (map.is_none()) return None;
  Bytes data{map->data(), map->len()};
  Bytes image;
  auto h = macho::find_header(data, &image);
  if (h.is_none()) return None;
  auto id = macho::uuid(*h, image);
  // A bundle beside the image: dir/NAME.dSYM/Contents/Resources/DWARF/FILE with the same UUID.
  usize slash = p.len();
  while (slash > 0 && p[slash - 1] != '/') --slash;
  // The bundle the toolchain writes, NAME.dSYM/Contents/Resources/DWARF/NAME beside the image,
  // is tried first: when its UUID matches, the two directory listings below are not needed.
  auto from_bundle = [&](Mmap dm) -> Option<Box<Mapping>> {
    Bytes ddata{dm.data(), dm.len()};
    Bytes dimage;
    auto dh = macho::find_header(ddata, &dimage);
    if (dh.is_none()) return None;
    auto did = macho::uuid(*dh, dimage);
    // A file without a UUID is refused just like one whose UUID differs.
    if (did.is_none() || !same(*did, *id)) return None;
    auto built = build(::std::move(dm), false);
    if (built.is_some()) (*built)->from_dsym_ = true;
    return built;
  };
  // Only entries named in UTF-8 are bundles (as in the listing below), the probed one included.
  if (id.is_some() && slash < p.len() && core::str::from_utf8(core::slice::Slice<const u8>(p.data() + slash, p.len() - slash)).is_ok()) {
    // For "/x/app" `slash` is 3, and the path becomes "/x/app.dSYM/Contents/Resources/DWARF/app".
    Vec<u8> fp;
    append(fp, Bytes{p.data(), p.len()});
    append(fp, ".dSYM/Contents/Resources/DWARF/");
    append(fp, Bytes{p.data() + slash, p.len() - slash});
    if (auto dm = map_file(fp); dm.is_some()) {
      if (auto built = from_bundle(::std::move(*dm)); built.is_some()) return built;
    }
  }
  if (id.is_some() && slash > 0) {
    Vec<u8> dir;
    // Drops the trailing slash, except for the root: "/x/app" gives "/x", while "/app" has `slash`
    // 1 and keeps "/".
    append(dir, Bytes{p.data(), slash - 1 == 0 ? 1 : slash - 1});
    auto rd = fs::read_dir(path::Path::from_bytes(core::slice::Slice<const u8>(dir.data(), dir.len())));
    if (rd.is_ok()) {
      auto entries = ::std::move(rd).unwrap_unchecked();
      for (auto e : entries) {
        // A listing error ends the search for bundles, and the image itself is used.
        if (e.is_err()) break;
        auto entry = ::std::move(e).unwrap_unchecked();
        auto name = entry.file_name_ref().as_bytes();
        Bytes nb{name.data(), name.len()};
        // The length test comes first, so the last five bytes are read only from names that have
        // them.
        if (nb.n < 5 || !same(Bytes{nb.p + nb.n - 5, 5}, Bytes{reinterpret_cast<const u8*>(".dSYM"), 5})) continue;
        if (core::str::from_utf8(name).is_err()) continue;
        Vec<u8> dwarf_dir;
        append(dwarf_dir, Bytes{p.data(), slash});
        append(dwarf_dir, nb);
        append(dwarf_dir, "/Contents/Resources/DWARF");
        auto files = fs::read_dir(path::Path::from_bytes(core::slice::Slice<const u8>(dwarf_dir.data(), dwarf_dir.len())));
        if (files.is_err()) continue;
        auto list = ::std::move(files).unwrap_unchecked();
        for (auto f : list) {
          if (f.is_err()) break;
          auto file = ::std::move(f).unwrap_unchecked();
          auto fname = file.file_name_ref().as_bytes();
          Vec<u8> fp;
          append(fp, Bytes{dwarf_dir.data(), dwarf_dir.len()});
          append(fp, "/");
          append(fp, Bytes{fname.data(), fname.len()});
          auto dm = map_file(fp);
          if (dm.is_none()) break;  // an unreadable file ends the search in this bundle
          if (auto built = from_bundle(::std::move(*dm)); built.is_some()) return built;
        }
      }
    }
  }
  // `id` is only a view, so the image's map is handed over once no more UUIDs are to be compared.
  return build(::std::move(*map), false);
}

Option<Box<Mapping>> Mapping::make_object(Bytes path) {
  Bytes archive, member;
  // "/x/lib.a(m.o)" splits into "/x/lib.a" and "m.o"; a path that does not split is mapped whole
  // as an object file.
  if (!macho::split_archive_member(path, &archive, &member)) {
    Vec<u8> p;
    append(p, path);
    auto m = map_file(p);
    if (m.is_none()) return None;
    return build(::std::move(*m), true);
  }
  Vec<u8> p;
  append(p, archive);
  auto m = map_file(p);
  if (m.is_none()) return None;
  auto data = macho::archive_member(Bytes{m->data(), m->len()}, member);
  if (data.is_none()) return None;
  // The member is parsed in place: the mapping keeps the whole archive mapped.
  Box<Mapping> out = Box<Mapping>::make();
  const Bytes whole{m->data(), m->len()};
  // The member is remembered as an offset, taken before the map moves, and its pointer is rebuilt
  // from the new owner. A member starting 200 bytes into the archive gives 200.
  const usize at = static_cast<usize>(data->p - whole.p);
  const usize len = data->n;
  out->map_ = ::std::move(*m);
  Bytes mdata{out->map_.data() + at, len};
  Bytes image;
  auto h = macho::find_header(mdata, &image);
  if (h.is_none() || h->filetype != macho::MH_OBJECT) return None;
  auto o = macho::Object::parse(*h, image);
  if (o.is_none()) return None;
  out->object_ = ::std::move(*o);
  dwarf::Sections s = sections_of(out->object_);
  if (!s.info.empty()) out->cx_ = dwarf::Context::make(s);
  return Some(::std::move(out));
}

// Looks up `address` in this file's own DWARF but puts `reported_address` into the symbols, as the
// two differ for object files. The result is the count from find_frames; zero tells resolve to try
// the next source.
usize Mapping::frames_at(u64 address, SymbolFn f, void* cx, u64 reported_address, bool names_from_symtab) {
  if (cx_.is_none()) return 0;
  struct K {
    SymbolFn f;
    void* cx;
    Mapping* m;
    u64 address;
    u64 reported;
    bool symtab;
  } k{f, cx, this, address, reported_address, names_from_symtab};
  return (*cx_)->find_frames(address, [&](const dwarf::FoundFrame& fr) {
    Symbol s;
    s.addr_ = static_cast<usize>(k.reported);
    if (!fr.name.empty()) {
      s.name_ = Some(slice(fr.name));
    } else if (k.symtab) {
      // Symbol-table names lose their leading underscore ("_main" becomes "main"); names from
      // DWARF are passed on as they are.
      if (auto n = k.m->object_.search_symtab(k.address); n.is_some()) s.name_ = Some(slice(c_name(*n)));
    }
    if (!fr.file.empty()) s.filename_ = Some(slice(fr.file));
    // Line or column 0 means unknown and is left unset.
    if (fr.line) s.lineno_ = Some(fr.line);
    if (fr.column) s.colno_ = Some(fr.column);
    k.f(k.cx, s);
  });
}

usize Mapping::resolve(u64 address, SymbolFn f, void* cx) {
  usize reported = frames_at(address, f, cx, address, true);
  if (reported) return reported;
  // The bound also covers mappings from an archive member, which have no slots.
  if (auto hit = object_.search_object_map(address); hit.is_some() && hit->object < object_mappings_.len()) {
    Slot& slot = object_mappings_[hit->object];
    if (!slot.tried) {
      // Set before loading, so a file that fails is not opened again for every later address.
      slot.tried = true;
      auto made = make_object(object_.object_paths()[hit->object]);
      if (made.is_some()) slot.mapping = made->into_raw();
    }
    if (slot.mapping) {
      Mapping& obj = *slot.mapping;
      // The function is matched by name because its address in the object file is not the one in
      // the linked image.
      if (auto at = obj.object_.address_of(hit->name); at.is_some()) {
        // Keeps the offset within the function: address 0x100000358 in a function at 0x100000350,
        // which the object file has at 0x20, gives 0x28.
        const u64 object_address = address - hit->address + *at;
        reported = obj.frames_at(object_address, f, cx, address, false);
        if (reported) return reported;
      }
    }
  }
  // Last resort: a name only, without file or line. The symbol is a local, so `f` must not keep a
  // reference to it.
  if (auto n = object_.search_symtab(address); n.is_some()) {
    Symbol s;
    s.addr_ = static_cast<usize>(address);
    s.name_ = Some(slice(c_name(*n)));
    f(cx, s);
    return 1;
  }
  return 0;
}

}  // namespace keel::std::backtrace_keel::symbolize::macho_mapping
