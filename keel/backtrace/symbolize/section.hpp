// A section of debugging information as the DWARF reader sees it: bytes that are there already
// (in the mapped file), or a compressed section that is inflated the first time its bytes are
// asked for, once, into a buffer its mapping's stash owns. The section's stated length is known
// without inflating it.
//
// Like the rest of a parsed image, nothing here is synchronised: callers serialise (the
// backtrace lock). Asking for the bytes never panics and never throws: the buffer is reserved
// fallibly, and a section that cannot be had (no memory, damaged data, no decompressor) is
// served as empty from then on.
#pragma once

#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/reader.hpp"

namespace keel::std::backtrace_keel::symbolize {

// A compressed section not yet inflated (or inflated once, successfully or not).
struct Deferred {
  enum Kind : u32 { Zlib = 1, Zstd = 2 };
  reader::Bytes name;  // the section's name, as the file spells it
  reader::Bytes raw;   // the compressed stream
  u64 size;            // the stated length once inflated
  u32 kind;
  bool tried = false;
  reader::Bytes out;
  ::keel::alloc::vec::Vec<u8> buf;

  // The inflated bytes: inflates on the first call, then returns what that gave.
  KEEL_EXPORT reader::Bytes get() noexcept;
};

class Section {
 public:
  Section() noexcept = default;
  Section(reader::Bytes b) noexcept : n(b.n), ready_(b) {}  // NOLINT: bytes are a section
  explicit Section(Deferred* d) noexcept : n(static_cast<usize>(d->size)), deferred_(d) {}

  // The bytes (inflating a compressed section on first use).
  reader::Bytes bytes() const noexcept { return deferred_ ? deferred_->get() : ready_; }
  operator reader::Bytes() const noexcept { return bytes(); }  // NOLINT: reads as its bytes

  bool empty() const noexcept { return bytes().empty(); }
  reader::Bytes sub(u64 off, u64 len, bool* ok = nullptr) const noexcept { return bytes().sub(off, len, ok); }
  reader::Bytes from(u64 off) const noexcept { return bytes().from(off); }
  bool eq(const char* s) const noexcept { return bytes().eq(s); }
  bool starts_with(const char* s) const noexcept { return bytes().starts_with(s); }

  // Whether the bytes are there without inflating anything now.
  bool loaded() const noexcept { return !deferred_ || deferred_->tried; }

  // The stated length (for a compressed section not yet inflated, the length it will have; one
  // that then fails to inflate serves no bytes).
  usize n = 0;

 private:
  reader::Bytes ready_;
  Deferred* deferred_ = nullptr;
};

}  // namespace keel::std::backtrace_keel::symbolize
