// The resolver's caches: the list of loaded images, the most recently used parsed images, and
// the lookup of an address in them. All of it runs under the backtrace lock; nothing here is
// synchronised on its own.
//
// Images are listed once, when the cache is created; an address that falls into no listed image
// lists them again if the number of loaded images changed since (a library loaded later with
// `dlopen`). At most `MAPPINGS_CACHE_SIZE` parsed images are kept, most recently used first; a
// failed image is not remembered and is tried again next time.
#pragma once

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/debug_file.hpp"
#include "keel/backtrace/symbolize/dwarf.hpp"
#include "keel/backtrace/symbolize/elf.hpp"
#include "keel/backtrace/symbolize/split.hpp"
#include "keel/backtrace/symbolize/stash.hpp"
#include "keel/std/sys/unix/mmap.hpp"

namespace keel::std::backtrace_keel::symbolize::symbolizer {

inline constexpr usize MAPPINGS_CACHE_SIZE = 4;

struct LibrarySegment {
  usize stated_virtual_memory_address;
  usize len;
};

struct Library {
  ::keel::alloc::vec::Vec<u8> name;  // the image's path, NUL-terminated
  ::keel::alloc::vec::Vec<LibrarySegment> segments;
  usize bias;
};

using Stash = symbolize::Stash;

// One parsed image: the mapped file, the object over it and its DWARF context (absent when
// the image has no debugging information: its symbol table still names functions).
struct KEEL_EXPORT Mapping {
  sys::unix::mmap::Mmap map;
  sys::unix::mmap::Mmap debug_map;  // a separate debugging file, when one was found
  sys::unix::mmap::Mmap sup_map;    // dwz's supplementary file, when the information names one
  reader::Bytes build_id;           // the image's own build ID (in `map`), empty when it has none
  Stash stash;
  elf::Object object;
  // Where the split units of skeleton units are found (`.dwo` files, a `.dwp` package).
  core::option::Option<::keel::alloc::boxed::Box<split::Files>> split;
  core::option::Option<::keel::alloc::boxed::Box<dwarf::Context>> cx;

  // Maps and parses the image at `path` (NUL-terminated); nothing if it cannot be read or is
  // not an object file this reader knows. An image without debugging information has it taken
  // from its separate debugging file (build ID under `debug_dir`, or `.gnu_debuglink`), whose
  // symbol table then serves too.
  static core::option::Option<::keel::alloc::boxed::Box<Mapping>> make(const char* path);
  static core::option::Option<::keel::alloc::boxed::Box<Mapping>> make(const char* path, const char* debug_dir);
};

// The images loaded now, in load order.
KEEL_EXPORT ::keel::alloc::vec::Vec<Library> native_libraries();

struct CacheStats {
  usize libraries;
  usize mappings;
  usize mappings_built;  // how many times an image was parsed
};
// For tests: what the process-wide cache holds now (call with the backtrace lock held).
KEEL_EXPORT CacheStats cache_stats() noexcept;
// For tests: the library indices of the cached mappings, most recently used first.
KEEL_EXPORT usize cached_libraries(usize* out, usize cap) noexcept;

}  // namespace keel::std::backtrace_keel::symbolize::symbolizer
