/*
 * Turns a code address into symbols handed to a callback. resolve_unsynchronized finds the loaded
 * image whose segment covers the address, fetches that image's parsed form from a small
 * process-wide cache, then tries its DWARF frames, its symbol table and finally the bare image
 * path, stopping at the first that yields something. Mapping::make builds the parsed form from the
 * image file plus any separate debugging, supplementary and split files. Cached mappings name
 * their image by its index in the library list, so list and mappings have to be replaced together.
 */
#include "keel/backtrace/symbolize/symbolizer.hpp"

#include "keel/backtrace/symbolize.hpp"
#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::backtrace_keel::symbolize::symbolizer {

using ::keel::alloc::boxed::Box;
using ::keel::alloc::vec::Vec;
using core::option::None;
using core::option::Option;
using reader::Bytes;
namespace reader = symbolize::reader;

namespace {

struct CachedMapping {
  // Index into Cache::libraries, so it means nothing once that list is replaced;
  // resolve_unsynchronized clears the mappings before it lists the images again.
  usize library;
  Box<Mapping> mapping;
};

struct Cache {
  Vec<Library> libraries;
  Vec<CachedMapping> mappings;  // most recently used first, at most MAPPINGS_CACHE_SIZE
  usize built = 0;
};

Cache* MAPPINGS_CACHE = nullptr;

Cache& cache() {
  if (!MAPPINGS_CACHE) {
    Box<Cache> c = Box<Cache>::make();
    c->libraries = native_libraries();
    c->mappings.reserve(MAPPINGS_CACHE_SIZE);
    MAPPINGS_CACHE = c.into_raw();  // lives as long as the process
  }
  return *MAPPINGS_CACHE;
}

void count_image(void* cx, const char*, usize, const sys::unix::stand_in::ImageSegment*, usize) noexcept {
  ++*static_cast<usize*>(cx);
}

usize loaded_image_count() {
  usize n = 0;
  sys::unix::stand_in::dyld_images(&count_image, &n);
  return n;
}

struct Found {
  usize library;
  u64 image_address;
};

// Gives the index of the first image with a segment over `addr`, and the address with the load
// bias taken off, as the image's own tables state it. With bias 0x1000 and a segment at 0x200 of
// length 0x100, 0x1250 gives image address 0x250, while 0x1300 is one past the end and matches
// nothing.
Option<Found> find_library(const Vec<Library>& libs, usize addr) {
  for (usize i = 0; i < libs.len(); ++i) {
    const Library& lib = libs[i];
    for (const LibrarySegment& s : lib.segments) {
      const usize start = s.stated_virtual_memory_address + lib.bias;
      // Comparing the distance from `start` avoids computing `start + s.len`, which could
      // overflow. An address below `start` wraps to a large distance, and the second test rejects
      // it.
      if (addr - start < s.len && addr >= start) return core::option::Some(Found{i, static_cast<u64>(addr - lib.bias)});
    }
  }
  return None;
}

// Returns the parsed image for index `lib`, moved to the front, or null when it cannot be built.
// The cache keeps ownership, so the pointer holds until that entry is evicted or the cache is
// cleared; reordering the entries does not change it because each mapping is boxed.
Mapping* mapping_for_lib(Cache& c, usize lib) {
  for (usize i = 0; i < c.mappings.len(); ++i) {
    if (c.mappings[i].library != lib) continue;
    if (i != 0) {
      // With libraries 7, 3, 9 cached, a request for 9 leaves 9, 7, 3.
      CachedMapping m = c.mappings.remove(i);
      c.mappings.insert(0, ::std::move(m));
    }
    return c.mappings[0].mapping.get();
  }
  auto m = Mapping::make(reinterpret_cast<const char*>(c.libraries[lib].name.data()));
  if (m.is_none()) return nullptr;
  ++c.built;
  // The last entry is the least recently used. It goes only after the new image was built, so a
  // failed build costs no cached one.
  if (c.mappings.len() == MAPPINGS_CACHE_SIZE) (void)c.mappings.pop();
  c.mappings.insert(0, CachedMapping{lib, ::std::move(*m)});
  return c.mappings[0].mapping.get();
}

core::slice::Slice<const u8> slice(Bytes b) { return core::slice::Slice<const u8>(b.p, b.n); }

}  // namespace

Option<Box<Mapping>> Mapping::make(const char* path) { return make(path, debug_file::DEFAULT_DEBUG_DIRECTORY); }

Option<Box<Mapping>> Mapping::make(const char* path, const char* debug_dir) {
  if (!path || !*path) return None;
  auto map = sys::unix::mmap::Mmap::map(path);
  if (map.is_err()) return None;
  Box<Mapping> m = Box<Mapping>::make();
  m->map = ::std::move(map).unwrap_unchecked();
  auto obj = elf::Object::parse(Bytes{m->map.data(), m->map.len()});
  if (obj.is_none()) return None;
  m->object = ::std::move(*obj);
  // Taken now because `m->object` may be replaced below by the debugging file's object. It points
  // into `map`, so that file stays mapped even then.
  if (auto id = debug_file::build_id(m->object); id.is_some()) m->build_id = *id;
  // A supplementary file named relative to where the link is: the separate debugging file's
  // directory when the information comes from one.
  Vec<u8> debug_path;
  if (!m->object.has_section(".debug_info")) {
    Option<elf::Object> dobj;
    auto dbg = debug_file::find(Bytes{reinterpret_cast<const u8*>(path), __builtin_strlen(path)}, m->object, debug_dir,
                                &debug_path, &dobj);
    if (dbg.is_some()) {
      if (dobj.is_none()) dobj = elf::Object::parse(Bytes{dbg->data(), dbg->len()});
      if (dobj.is_some()) {
        m->debug_map = ::std::move(*dbg);
        // The file's full symbol table serves where the image kept only its dynamic one.
        m->object = ::std::move(*dobj);
      } else {
        // An unparsable debugging file is dropped; the empty path sends the supplementary search
        // below back to the image's own location.
        debug_path.clear();
      }
    }
  }
  const elf::Object& o = m->object;
  Stash& st = m->stash;
  dwarf::Sections s{o.section(st, ".debug_info"),     o.section(st, ".debug_abbrev"),
                    o.section(st, ".debug_line"),     o.section(st, ".debug_str"),
                    o.section(st, ".debug_line_str"), o.section(st, ".debug_ranges"),
                    o.section(st, ".debug_rnglists"), o.section(st, ".debug_str_offsets"),
                    o.section(st, ".debug_addr"),     false,
                    Bytes{}};
  if (!s.info.empty()) {
    dwarf::SupSections ss{};
    const Bytes image_path{reinterpret_cast<const u8*>(path), __builtin_strlen(path)};
    Option<elf::Object> sup;
    // Beside the separate debugging file first, then beside the image.
    auto alt = debug_path.is_empty()
                   ? debug_file::find_alt(image_path, o, debug_dir, &sup)
                   : debug_file::find_alt(Bytes{debug_path.data(), debug_path.len()}, o, debug_dir, &sup, image_path);
    if (alt.is_some()) {
      if (sup.is_none()) sup = elf::Object::parse(Bytes{alt->data(), alt->len()});
      if (sup.is_some()) {
        // Has to be in `s` before the context is made from it; the other supplementary sections
        // follow through set_supplementary.
        s.sup_str = sup->section(st, ".debug_str");
        ss = dwarf::SupSections{sup->section(st, ".debug_info"), sup->section(st, ".debug_abbrev"),
                                sup->section(st, ".debug_line"), sup->section(st, ".debug_line_str")};
        m->sup_map = ::std::move(*alt);  // the bytes stay where they are mapped
      }
    }
    m->cx = dwarf::Context::make(s);
    if (m->cx.is_some()) {
      (*m->cx)->set_supplementary(ss);
      // A package is looked for beside the program's real path, not beside /proc/self/exe.
      char exe[4096];
      u32 size = sizeof exe;
      const bool self = __builtin_strcmp(path, "/proc/self/exe") == 0 &&
                        sys::unix::stand_in::NSGetExecutablePath(exe, &size) == 0;
      const char* at = self ? exe : path;
      // The mapping owns the split files and the context gets a plain pointer to them, which stays
      // good because they are boxed.
      m->split = core::option::Some(Box<split::Files>::make(Bytes{reinterpret_cast<const u8*>(at), __builtin_strlen(at)}));
      (*m->cx)->set_split_loader(m->split->get());
    }
  }
  return core::option::Some(::std::move(m));
}

namespace {
struct ImagesCx {
  Vec<Library>* out;
};
// Adds one image to the list. All room is reserved before anything is pushed, so an image that
// does not fit is left out whole rather than listed half filled.
void on_image(void* p, const char* name, usize bias, const sys::unix::stand_in::ImageSegment* segs, usize n) noexcept {
  // Runs under the loader's lock: nothing here may unwind, so only fallible reservations.
  auto& out = *static_cast<ImagesCx*>(p)->out;
  Library lib;
  const usize len = __builtin_strlen(name);
  if (lib.name.try_reserve_exact(len + 1).is_err() || lib.segments.try_reserve_exact(n).is_err() ||
      out.try_reserve(1).is_err())
    return;
  for (usize i = 0; i < len; ++i) lib.name.push(static_cast<u8>(name[i]));
  lib.name.push(0);
  for (usize i = 0; i < n; ++i) lib.segments.push(LibrarySegment{segs[i].stated_virtual_memory_address, segs[i].len});
  lib.bias = bias;
  out.push(::std::move(lib));
}
}  // namespace

Vec<Library> native_libraries() {
  Vec<Library> out;
  ImagesCx cx{&out};
  sys::unix::stand_in::dyld_images(&on_image, &cx);
  return out;
}

CacheStats cache_stats() noexcept {
  if (!MAPPINGS_CACHE) return CacheStats{0, 0, 0};
  return CacheStats{MAPPINGS_CACHE->libraries.len(), MAPPINGS_CACHE->mappings.len(), MAPPINGS_CACHE->built};
}

usize cached_libraries(usize* out, usize cap) noexcept {
  if (!MAPPINGS_CACHE) return 0;
  usize n = 0;
  for (const CachedMapping& m : MAPPINGS_CACHE->mappings)
    if (n < cap) out[n++] = m.library;
  return n;
}

}  // namespace keel::std::backtrace_keel::symbolize::symbolizer

namespace keel::std::backtrace_keel::symbolize {

using symbolizer::Cache;

// Calls `f` once per frame found, or once for a symbol-table name or the bare module, or not at
// all when no image holds the address.
void resolve_unsynchronized(usize addr, SymbolFn f, void* cx) {
  // A return address points after its call: 1 less lies inside the call instruction.
  const usize what = addr == 0 ? 0 : addr - 1;
  Cache& c = symbolizer::cache();
  auto found = symbolizer::find_library(c.libraries, what);
  if (found.is_none()) {
    // A library loaded since the list was taken: list the images again.
    if (symbolizer::loaded_image_count() != c.libraries.len()) {
      // Old indices could point at different images in the new list.
      c.mappings.clear();
      c.libraries = symbolizer::native_libraries();
      found = symbolizer::find_library(c.libraries, what);
    }
    if (found.is_none()) return;
  }
  const usize lib = found->library;
  const u64 image_address = found->image_address;
  symbolizer::Mapping* m = symbolizer::mapping_for_lib(c, lib);
  auto module_only = [&] {
    const auto& name = c.libraries[lib].name;
    Symbol s;
    s.addr_ = addr;
    s.module_ = core::option::Some(core::slice::Slice<const u8>(name.data(), name.len() ? name.len() - 1 : 0));
    // Uses the address as given, not the one lowered by 1 for the lookup.
    s.module_offset_ = addr - c.libraries[lib].bias;
    if (m && !m->build_id.empty()) s.build_id_ = core::option::Some(symbolizer::slice(m->build_id));
    f(cx, s);
  };
  if (!m) {
    module_only();
    return;
  }
  usize reported = 0;
  if (m->cx.is_some()) {
    struct Cx {
      SymbolFn f;
      void* cx;
      symbolizer::Mapping* m;
      u64 image_address;
      usize addr;
    } k{f, cx, m, image_address, addr};
    reported = (*m->cx)->find_frames(image_address, [&](const dwarf::FoundFrame& fr) {
      Symbol s;
      s.addr_ = k.addr;
      // The debugging information names some functions only by their plain name ("run"); the
      // symbol table has the qualified, mangled one for the function the address is in.
      const bool mangled = fr.name.starts_with("_Z");
      core::option::Option<symbolizer::reader::Bytes> from_symtab;
      // Inlined frames share the address of the function around them, so the symbol table would
      // give them that function's name. It is asked only for an outermost frame without a mangled
      // name, or a frame with no name at all.
      if (fr.name.empty() || (fr.outermost && !mangled)) from_symtab = k.m->object.search_symtab(k.image_address);
      // A mangled table name wins, then the debugging name, then an unmangled table name: "run"
      // with "_ZN1a3runEv" in the table reports the latter.
      if (from_symtab.is_some() && from_symtab->starts_with("_Z")) s.name_ = core::option::Some(symbolizer::slice(*from_symtab));
      else if (!fr.name.empty()) s.name_ = core::option::Some(symbolizer::slice(fr.name));
      else if (from_symtab.is_some()) s.name_ = core::option::Some(symbolizer::slice(*from_symtab));
      if (!fr.file.empty()) s.filename_ = core::option::Some(symbolizer::slice(fr.file));
      if (fr.line) s.lineno_ = core::option::Some(fr.line);
      if (fr.column) s.colno_ = core::option::Some(fr.column);
      k.f(k.cx, s);
    });
  }
  if (reported) return;
  // The object map (images linked from object files that keep the debugging information):
  // ELF images have none.
  (void)m->object.search_object_map(image_address);
  if (auto n = m->object.search_symtab(image_address); n.is_some()) {
    Symbol s;
    s.addr_ = addr;
    s.name_ = core::option::Some(symbolizer::slice(*n));
    f(cx, s);
    return;
  }
  module_only();
}

}  // namespace keel::std::backtrace_keel::symbolize
