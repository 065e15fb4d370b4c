// The object-file side of symbol resolution for Mach-O files: thin and universal (fat) files,
// load commands, segments and sections, the symbol table (LC_SYMTAB), the image UUID (LC_UUID),
// the debug map that an executable linked from object files carries in its symbol table
// (N_SO / N_OSO / N_FUN entries), and members of static archives ("lib.a(member.o)").
//
// The interface (`parse`, `section`, `search_symtab`, `search_object_map`) is the one the ELF
// reader offers. Only little-endian files are read (an image in the other byte order is
// refused). Every offset, size and count is checked against the data: a damaged or hostile file
// gives fewer sections or symbols, never a read out of bounds; every loop is bounded by the
// input. Nothing here panics on bad input.
#pragma once

#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/reader.hpp"
#include "keel/core/option/option.hpp"

namespace keel::std::backtrace_keel::symbolize::macho {

using reader::Bytes;

inline constexpr u32 MH_MAGIC = 0xfeedface;
inline constexpr u32 MH_CIGAM = 0xcefaedfe;
inline constexpr u32 MH_MAGIC_64 = 0xfeedfacf;
inline constexpr u32 MH_CIGAM_64 = 0xcffaedfe;
inline constexpr u32 FAT_MAGIC = 0xcafebabe;
inline constexpr u32 FAT_CIGAM = 0xbebafeca;
inline constexpr u32 FAT_MAGIC_64 = 0xcafebabf;
inline constexpr u32 FAT_CIGAM_64 = 0xbfbafeca;
inline constexpr u32 CPU_TYPE_X86_64 = 0x01000007;
inline constexpr u32 MH_OBJECT = 1;

struct Header {
  u32 magic;
  u32 cputype;
  u32 filetype;
  u32 ncmds;
  u32 sizeofcmds;
  bool is64;
};

// The Mach-O image inside `data` (a thin file is itself; a universal file gives its x86-64
// slice) and its header; nothing for any other magic, a universal file without an x86-64 slice,
// a slice outside the data, or a header in the other byte order.
KEEL_EXPORT core::option::Option<Header> find_header(Bytes data, Bytes* image) noexcept;

// The 16 bytes of the image's LC_UUID command, if it has one.
KEEL_EXPORT core::option::Option<Bytes> uuid(const Header& h, Bytes image) noexcept;

struct Section {
  Bytes name;  // up to 16 bytes, without the NUL padding
  u32 flags;
  u64 offset;
  u64 size;
};

struct Sym {
  Bytes name;
  u64 address;
};

// One function of the debug map: its stated address range in the image and the object file
// (index into `object_paths()`) whose debugging information describes it.
struct MapEntry {
  u64 address;
  u64 size;
  Bytes name;
  u32 object;
};

struct MapHit {
  u32 object;       // index into `object_paths()`
  Bytes name;       // the function's symbol name, as the object file's symbol table has it
  u64 address;      // the function's stated address in the image
};

class KEEL_EXPORT Object {
 public:
  // Reads the load commands and the symbol table of the image `image` with header `h` (from
  // `find_header`). Allocates the section, symbol and object-map lists. Nothing if the load
  // commands do not fit the image.
  static core::option::Option<Object> parse(const Header& h, Bytes image);

  // The bytes of the DWARF section `name`: a section of the "__DWARF" segment (of the unnamed
  // segment in an object file) whose name equals `name`, or, for a name beginning with ".",
  // whose name is "__" and the rest (".debug_info" finds "__debug_info"). Empty for zero-fill
  // sections, for a section outside the file and for one that is not there.
  Bytes section(const char* name) const noexcept;

  // The symbol at or just below `address` (images: symbols sorted by address); nothing below
  // the first one. Object files (sorted by name) answer nothing.
  core::option::Option<Bytes> search_symtab(u64 address) const noexcept;

  // The debug-map function whose range holds `address`; nothing outside every range.
  core::option::Option<MapHit> search_object_map(u64 address) const noexcept;

  // Object files: the address of the symbol named exactly `name` (binary search by name).
  core::option::Option<u64> address_of(Bytes name) const noexcept;

  bool is_object() const noexcept { return is_object_; }
  bool syms_sort_by_name() const noexcept { return is_object_; }
  const ::keel::alloc::vec::Vec<Sym>& syms() const noexcept { return syms_; }
  const ::keel::alloc::vec::Vec<Section>& sections() const noexcept { return sections_; }
  const ::keel::alloc::vec::Vec<Bytes>& object_paths() const noexcept { return object_paths_; }
  const ::keel::alloc::vec::Vec<MapEntry>& object_map() const noexcept { return object_map_; }

 private:
  Bytes data_;
  bool is_object_ = false;
  ::keel::alloc::vec::Vec<Section> sections_;  // of the DWARF segment
  ::keel::alloc::vec::Vec<Sym> syms_;
  ::keel::alloc::vec::Vec<Bytes> object_paths_;
  ::keel::alloc::vec::Vec<MapEntry> object_map_;  // sorted by address
};

// Splits "lib.a(member.o)" into the archive path and the member name; nothing for a path that
// does not end with ")" or has no "(".
KEEL_EXPORT bool split_archive_member(Bytes path, Bytes* archive, Bytes* member) noexcept;

// The data of the first member named exactly `member` in the static archive `archive` (BSD
// "#1/N" and GNU "name/" and "/offset" names); nothing when there is no such member or the
// archive is damaged.
KEEL_EXPORT core::option::Option<Bytes> archive_member(Bytes archive, Bytes member) noexcept;

}  // namespace keel::std::backtrace_keel::symbolize::macho
