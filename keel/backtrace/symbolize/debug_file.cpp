/*
 * Builds candidate paths as byte vectors, maps the file at each one, and hands back the first
 * mapping whose contents prove that it belongs to the image. Both searches go through by_build_id,
 * which turns an ID into a path and then compares the ID stored in the file found there. Names
 * taken from link sections are tried in several directories instead, and the file is checked by
 * CRC, build ID or checksum. A candidate that fails is dropped and the search moves on. A parsed
 * object refers into its mapping, so the two must be kept together.
 */
#include "keel/backtrace/symbolize/debug_file.hpp"

#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/crc32.hpp"

namespace keel::std::backtrace_keel::symbolize::debug_file {

using ::keel::alloc::vec::Vec;
using core::option::None;
using core::option::Option;
using core::option::Some;
using reader::Bytes;
using reader::Reader;
using sys::unix::mmap::Mmap;

namespace {
void append(Vec<u8>& v, Bytes b) { v.extend_from_slice(core::slice::Slice<const u8>(b.p, b.n)); }
void append(Vec<u8>& v, const char* s) { append(v, Bytes{reinterpret_cast<const u8*>(s), __builtin_strlen(s)}); }

// Lends `path` a NUL for the system call and takes it off again, so on success and failure alike
// the caller gets its path back unchanged and can move it into `found_at`. A path with a NUL
// inside is refused, because the call would see only the part before it.
Option<Mmap> map(Vec<u8>& path) {
  if (path.is_empty() || __builtin_memchr(path.data(), 0, path.len())) return None;
  path.push(0);
  auto m = Mmap::map(reinterpret_cast<const char*>(path.data()));
  (void)path.pop();
  if (m.is_err()) return None;
  return Some(::std::move(m).unwrap_unchecked());
}

// The length test comes first so that memcmp stays within both views, and two empty views are
// equal without passing memcmp a pointer that may be null.
bool same(Bytes a, Bytes b) { return a.n == b.n && (a.n == 0 || __builtin_memcmp(a.p, b.p, a.n) == 0); }

// `v` must be 0 to 15; callers pass one half of a byte. 11 gives 'a' + 1, which is 'b'.
char hex(u8 v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10); }
}  // namespace

u32 crc32(Bytes data, u32 crc) noexcept { return symbolize::crc32::crc32(data, crc); }

// Walks the notes in order and returns the first match as a view, not a copy. A note that the
// reader cannot finish ends the walk with None.
Option<Bytes> build_id(const elf::Object& o) noexcept {
  Bytes notes = o.section(".note.gnu.build-id");
  Reader r(notes);
  while (!r.at_end()) {
    const u32 namesz = r.u32_(), descsz = r.u32_(), type = r.u32_();
    Bytes name = r.bytes((namesz + 3) & ~u64{3});
    Bytes desc = r.bytes((descsz + 3) & ~u64{3});
    if (r.bad()) return None;
    // The four bytes compared include the NUL that ends "GNU".
    if (type == 3 /* NT_GNU_BUILD_ID */ && namesz == 4 && __builtin_memcmp(name.p, "GNU", 4) == 0 && descsz > 0)
      return Some(Bytes{desc.p, descsz});
  }
  return None;
}

// `name` and `crc` are written only on success; on false they keep their old values.
bool debuglink(const elf::Object& o, Bytes* name, u32* crc) noexcept {
  Bytes s = o.section(".gnu_debuglink");
  Reader r(s);
  Bytes n = r.cstr();
  if (r.bad() || n.empty()) return false;
  // The CRC follows the name's NUL, at the next multiple of 4.
  const u64 at = (n.n + 1 + 3) & ~u64{3};
  // A 7-byte name has its NUL at offset 7 and its CRC at (7 + 4) & ~3 = 8; an 8-byte name has its
  // NUL at 8 and its CRC at 12.
  Bytes c = s.sub(at, 4);
  if (c.empty()) return false;
  *name = n;
  *crc = u32{c.p[0]} | (u32{c.p[1]} << 8) | (u32{c.p[2]} << 16) | (u32{c.p[3]} << 24);
  return true;
}

namespace {
// The file at DEBUG/.build-id/ab/cdef....debug whose own build ID is `id`.
Option<Mmap> by_build_id(Bytes want, const char* debug_dir, Vec<u8>* found_at, Option<elf::Object>* parsed) {
  const Option<Bytes> id = Some(want);
  // The first byte names the subdirectory and the rest the file, so an ID needs two bytes at
  // least. A null or empty `debug_dir` turns this search off.
  if (id->n >= 2 && debug_dir && *debug_dir) {
    const usize dn = __builtin_strlen(debug_dir);
    // For a 20-byte ID the block is dn + 11 + 3 + 38 + 6 + 1 = dn + 59 bytes.
    Vec<u8> p;
    // "DEBUG/.build-id/ab/" + the rest in hex + ".debug" + the NUL that `map` adds.
    p.reserve_exact(dn + 11 + 3 + 2 * (id->n - 1) + 6 + 1);
    append(p, Bytes{reinterpret_cast<const u8*>(debug_dir), dn});
    append(p, "/.build-id/");
    p.push(static_cast<u8>(hex(id->p[0] >> 4)));
    p.push(static_cast<u8>(hex(id->p[0] & 15)));
    p.push('/');
    for (usize i = 1; i < id->n; ++i) {
      p.push(static_cast<u8>(hex(id->p[i] >> 4)));
      p.push(static_cast<u8>(hex(id->p[i] & 15)));
    }
    append(p, ".debug");
    if (auto m = map(p); m.is_some()) {
      auto o = elf::Object::parse(Bytes{m->data(), m->len()});
      if (o.is_some()) {
        auto their = build_id(*o);
        // The path alone proves nothing, as a file of another build may lie there.
        if (their.is_some() && same(*their, *id)) {
          if (found_at) *found_at = ::std::move(p);
          if (parsed) *parsed = ::std::move(o);
          return m;
        }
      }
    }
  }
  return None;
}
}  // namespace

Option<Mmap> find(Bytes image_path, const elf::Object& image, const char* debug_dir, Vec<u8>* found_at,
                  Option<elf::Object>* parsed) {
  // 1. By build ID.
  if (auto id = build_id(image); id.is_some()) {
    if (auto m = by_build_id(*id, debug_dir, found_at, parsed); m.is_some()) return m;
  }
  // 2. By the debug link.
  Bytes name;
  u32 crc = 0;
  // A name with a slash could lead out of the three directories tried below.
  if (!debuglink(image, &name, &crc) || __builtin_memchr(name.p, '/', name.n)) return None;
  usize slash = image_path.n;
  while (slash > 0 && image_path.p[slash - 1] != '/') --slash;
  const Bytes dir{image_path.p, slash};  // with its final "/", or empty
  const usize dn = debug_dir ? __builtin_strlen(debug_dir) : 0;
  // For /opt/app/prog linked to prog.debug these are /opt/app/prog.debug,
  // /opt/app/.debug/prog.debug and, under `debug_dir`, opt/app/prog.debug.
  for (int where = 0; where < 3; ++where) {
    // Under the debug directory, by the image's absolute directory.
    if (where == 2 && (dn == 0 || dir.n == 0 || dir.p[0] != '/')) continue;
    Vec<u8> p;
    // Each candidate is built in one block, with room for the NUL that `map` adds.
    p.reserve_exact((where == 2 ? dn : 0) + dir.n + (where == 1 ? 7 : 0) + name.n + 1);
    if (where == 2) append(p, Bytes{reinterpret_cast<const u8*>(debug_dir), dn});
    append(p, dir);
    if (where == 1) append(p, ".debug/");
    append(p, name);
    // The image itself is no debugging file of its own.
    if (same(Bytes{p.data(), p.len()}, image_path)) continue;
    auto m = map(p);
    if (m.is_none()) continue;
    if (crc32(Bytes{m->data(), m->len()}) == crc) {
      if (found_at) *found_at = ::std::move(p);
      return m;
    }
  }
  return None;
}

namespace {
// The standard form of the link (`.debug_sup`, what `dwz -5` writes): version 5, whether this is
// the supplementary file itself, the other file's name, and a checksum both files record.
struct Sup {
  bool is_supplementary;
  Bytes name, checksum;
};
// The fields are read in the order they are stored, and `bad` is tested once after the last. An
// empty name passes here: find_alt refuses it in the linking file but ignores it in the
// supplementary one.
Option<Sup> debug_sup(const elf::Object& o) {
  Reader r(o.section(".debug_sup"));
  const u16 version = r.u16_();
  const u8 is_sup = r.u8_();
  Bytes name = r.cstr();
  const u64 n = r.uleb();
  Bytes checksum = r.bytes(n);
  if (r.bad() || version != 5 || is_sup > 1 || checksum.empty()) return None;
  return Some(Sup{is_sup == 1, name, checksum});
}
}  // namespace

Option<Mmap> find_alt(Bytes image_path, const elf::Object& o, const char* debug_dir, Option<elf::Object>* parsed,
                      Bytes also_beside) {
  Bytes s = o.section(".gnu_debugaltlink");
  Reader r(s);
  Bytes name = r.cstr();
  // The build ID has no length field; it is whatever follows the name's NUL up to the end of the
  // section.
  Bytes id = r.bad() ? Bytes{} : s.from(name.n + 1);
  bool standard = false;
  if (name.empty() || id.empty()) {
    auto sup = debug_sup(o);
    if (sup.is_none() || sup->is_supplementary || sup->name.empty()) return None;
    name = sup->name;
    id = sup->checksum;
    standard = true;
  }
  // Applies the test that fits the link in use, chosen by `standard`, which must be settled before
  // the first call. `parsed` is written only for a file that passes.
  auto matches = [&](Mmap& m) {
    auto alt = elf::Object::parse(Bytes{m.data(), m.len()});
    if (alt.is_none()) return false;
    bool ok;
    if (standard) {
      auto their = debug_sup(*alt);
      ok = their.is_some() && their->is_supplementary && same(their->checksum, id);
    } else {
      auto their = build_id(*alt);
      ok = their.is_some() && same(*their, id);
    }
    if (ok && parsed) *parsed = ::std::move(alt);
    return ok;
  };
  auto dir_of = [](Bytes path) {
    usize slash = path.n;
    while (slash > 0 && path.p[slash - 1] != '/') --slash;
    return Bytes{path.p, slash};  // with its final "/", or empty
  };
  // An absolute name ignores `dir`. Reading name.p[0] is valid because empty names were refused
  // above.
  auto beside = [&](Bytes dir) -> Option<Mmap> {
    Vec<u8> p;
    p.reserve_exact((name.p[0] != '/' ? dir.n : 0) + name.n + 1);  // and the NUL `map` adds
    if (name.p[0] != '/') append(p, dir);
    append(p, name);
    if (auto m = map(p); m.is_some() && matches(*m)) return m;
    return None;
  };
  // With `also_beside` left at its default the length is 0, so dir_of does not read through the
  // pointer and `other` is empty.
  const Bytes dir = dir_of(image_path), other = dir_of(also_beside);
  if (auto m = beside(dir); m.is_some()) return m;
  // The checksum of a standard link is not a build ID, so it cannot form a .build-id path.
  if (!standard) {
    if (auto m = by_build_id(id, debug_dir, nullptr, parsed); m.is_some()) return m;
  }
  // An absolute name, or an equal directory, would only repeat the path that `beside(dir)` has
  // already tried.
  if (name.p[0] != '/' && !also_beside.empty() && !same(dir, other)) return beside(other);
  return None;
}

}  // namespace keel::std::backtrace_keel::symbolize::debug_file
