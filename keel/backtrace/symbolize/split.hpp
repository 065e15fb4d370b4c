// Split DWARF: the files that hold the split units of an image's skeleton units. A package
// beside the image (`<image>.dwp`) is looked in first, by the unit's id in its
// `.debug_cu_index` (version 2 of the GNU extension, or 5); then the unit's own `.dwo` file,
// at its stated name when absolute, else under the skeleton's compilation directory. A file
// whose unit has another id (a stale build) is not used.
//
// Files are mapped the first time a unit needs them and kept as long as the loader; a file
// that cannot be opened is remembered and not tried again. Every offset and size a package
// states is checked against its sections: a damaged index or contribution gives no unit, never
// a read outside the file. Not thread-safe (callers serialise).
#pragma once

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/dwarf.hpp"
#include "keel/backtrace/symbolize/elf.hpp"
#include "keel/backtrace/symbolize/stash.hpp"
#include "keel/core/option/option.hpp"
#include "keel/std/sys/unix/mmap.hpp"

namespace keel::std::backtrace_keel::symbolize::split {

using reader::Bytes;

// The sections a package's index gives contributions for, as this reader numbers them.
enum Column : u8 { INFO, ABBREV, LINE, STR_OFFSETS, RNGLISTS, LOCLISTS, COLUMN_COUNT };

struct Contribution {
  u64 offset = 0;
  u64 size = 0;
  bool present = false;
};

// A package's unit index (`.debug_cu_index`), read in place.
class KEEL_EXPORT UnitIndex {
 public:
  // Checks the header and that every table it states fits in `data`; nothing otherwise (also
  // for a slot count that is not a power of two, or fewer slots than units).
  static core::option::Option<UnitIndex> parse(Bytes data) noexcept;
  // The contributions of the unit with `id`, by column (those the index has no column for are
  // not present); false when no slot holds `id`.
  bool find(u64 id, Contribution (&out)[COLUMN_COUNT]) const noexcept;

  u32 version() const noexcept { return version_; }
  u32 unit_count() const noexcept { return units_; }

 private:
  Bytes data_;
  u32 version_ = 0, columns_ = 0, units_ = 0, slots_ = 0;
};

class KEEL_EXPORT Files final : public dwarf::SplitLoader {
 public:
  // `image_path` without NUL: the package is looked for at `<image_path>.dwp`.
  explicit Files(Bytes image_path);
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() = default;

  bool load(Bytes name, Bytes comp_dir, u64 id, dwarf::SplitSections* out) override;

  // For tests: how many files were opened (package and `.dwo` files, found or not).
  usize files_tried() const noexcept { return tried_.len(); }

 private:
  struct Opened {
    ::keel::alloc::vec::Vec<u8> path;
    sys::unix::mmap::Mmap map;
    core::option::Option<elf::Object> object;
  };
  struct Package {
    sys::unix::mmap::Mmap map;
    elf::Object object;
    UnitIndex index;
    Bytes info, abbrev, str, str_offsets, rnglists;
  };
  bool from_package(u64 id, dwarf::SplitSections* out);
  const Opened& open(::keel::alloc::vec::Vec<u8> path);

  ::keel::alloc::vec::Vec<u8> image_path_;
  bool package_tried_ = false;
  core::option::Option<::keel::alloc::boxed::Box<Package>> package_;
  ::keel::alloc::vec::Vec<::keel::alloc::boxed::Box<Opened>> tried_;
  Stash stash_;
};

}  // namespace keel::std::backtrace_keel::symbolize::split
