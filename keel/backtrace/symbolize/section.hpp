// A section of debugging information as the DWARF reader sees it: bytes that are there already
// (in the mapped file), or a compressed section that is inflated the first time its bytes are
// asked for, once, into memory its mapping's stash owns. The section's stated length is known
// without inflating it.
//
// The compressed sections of one stash that fit in `Arena::MAX` together share one block (each at
// the place it was given when registered); the block of a stash that is dropped is kept for the
// process (one block, the latest) and taken by the next stash whose sections fit in it. Repeated
// cold reads thus inflate into memory that is already mapped and faulted in, and do not make the
// heap grow and shrink around a few hundred kilobytes each time. A section that does not fit gets
// a buffer of its own.
//
// Like the rest of a parsed image, nothing here is synchronised: callers serialise (the
// backtrace lock). Only the kept block is shared, and it is handed over atomically: stashes of
// several threads take and leave it at the same time safely. Asking for the bytes never panics and never throws: the buffer is reserved
// fallibly, and a section that cannot be had (no memory, damaged data, no decompressor) is
// served as empty from then on.
#pragma once

#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/reader.hpp"

namespace keel::std::backtrace_keel::symbolize {

// The shared block of a stash's compressed sections: `need` bytes, made (or taken from the kept
// one) when the first of them is inflated.
struct Arena {
  // The most a stash's sections share, and so the most memory kept for the process.
  static constexpr usize MAX = usize{1} << 20;
  usize need = 0;
  u8* base = nullptr;  // null until made, and when it could not be had
  bool tried = false;

  Arena() noexcept = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // Gives the block to the process (freeing the block kept before).
  KEEL_EXPORT ~Arena();
  // The block, made or taken on the first call; null when none could be had.
  KEEL_EXPORT u8* get() noexcept;
  // Where a section of `size` bytes goes in the block, or NO_SLOT when it does not fit (or the
  // block is made already: sections registered after that get buffers of their own).
  static constexpr usize NO_SLOT = ~usize{0};
  usize place(u64 size) noexcept {
    const u64 room = (size + 15) & ~u64{15};
    if (tried || size == 0 || size > MAX || room > MAX - need) return NO_SLOT;
    const usize at = need;
    need += static_cast<usize>(room);
    return at;
  }
};

// A compressed section not yet inflated (or inflated once, successfully or not).
struct Deferred {
  enum Kind : u32 { Zlib = 1, Zstd = 2 };
  reader::Bytes name;  // the section's name, as the file spells it
  reader::Bytes raw;   // the compressed stream
  u64 size;            // the stated length once inflated
  u32 kind;
  bool tried = false;
  reader::Bytes out;
  Arena* arena = nullptr;       // the stash's shared block, where the bytes go when `at` is a slot
  usize at = Arena::NO_SLOT;
  ::keel::alloc::vec::Vec<u8> buf;  // else here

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
