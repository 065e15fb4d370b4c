// The object-file side of symbol resolution for ELF images (executables and shared libraries of
// this platform): sections by name and the symbol table. The interface (`parse`, `section`,
// `search_symtab`, `search_object_map`) is the one every object-file reader of the resolver
// offers, so that another format's reader can sit beside this one.
//
// Only 64-bit little-endian images are read. Every offset and size is checked against the file:
// a damaged or hostile file gives fewer sections or symbols, never a read out of bounds.
// Compressed sections (SHF_COMPRESSED with zlib or zstd, and the legacy ".zdebug_" ones) are
// registered with a stash on request and inflated into it when their bytes are first read.
#pragma once

#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/reader.hpp"
#include "keel/backtrace/symbolize/stash.hpp"
#include "keel/core/option/option.hpp"

namespace keel::std::backtrace_keel::symbolize::elf {

using reader::Bytes;

// A symbol; its name is read from the string table only when asked for (`Object::name_of`),
// so that parsing a large table does not page in all of its names.
struct Sym {
  u64 name_offset;
  u64 address;
  u64 size;
  bool function;  // code (STT_FUNC, STT_GNU_IFUNC), not data
};

struct SectionHeader {
  Bytes name;
  u32 type;
  u64 flags;
  u64 offset;
  u64 size;
};

class KEEL_EXPORT Object {
 public:
  // Reads the headers, the section table and the symbols of `data`; nothing if `data` is not a
  // 64-bit little-endian ELF file with a readable section table. Allocates the section and
  // symbol lists.
  static core::option::Option<Object> parse(Bytes data);

  // The bytes of the section named `name` (".debug_info"): empty when there is none, when it
  // occupies no file bytes (SHT_NOBITS), is compressed, or lies outside the file.
  Bytes section(const char* name) const noexcept;
  // The same, with a compressed section served through `stash` (SHF_COMPRESSED with zlib or
  // zstd; for a ".debug_" name, also the legacy ".zdebug_" section): nothing is inflated here;
  // the section inflates when its bytes are first read, once. A compressed section that does
  // not inflate to its stated size, or whose stated size is beyond what its data can hold, is
  // served as empty. Allocates the stash's record of the section (and, when read, its bytes).
  Section section(Stash& stash, const char* name) const;
  // Whether a section named `name` (or, for a ".debug_" name, its ".zdebug_" form) with file
  // bytes is there, compressed or not.
  bool has_section(const char* name) const noexcept;

  // The name of the symbol that covers `address` (a stated address of this image): an exact
  // match, else the nearest symbol below it, provided the address lies within that symbol's size
  // when it has one. Nothing below the first symbol.
  core::option::Option<Bytes> search_symtab(u64 address) const noexcept;

  // ELF images carry no map of the object files they were linked from: always nothing.
  core::option::Option<Bytes> search_object_map(u64) const noexcept { return core::option::None; }

  const ::keel::alloc::vec::Vec<Sym>& syms() const noexcept { return syms_; }
  // The symbol's name (empty when its offset is outside the string table or unterminated).
  Bytes name_of(const Sym& s) const noexcept { return reader::cstr_at(strtab_, s.name_offset); }
  Bytes data() const noexcept { return data_; }

 private:
  core::option::Option<Bytes> named(const Sym& s) const noexcept;
  Bytes data_;
  ::keel::alloc::vec::Vec<SectionHeader> sections_;
  ::keel::alloc::vec::Vec<Sym> syms_;  // sorted by address
  Bytes strtab_;
};

}  // namespace keel::std::backtrace_keel::symbolize::elf
