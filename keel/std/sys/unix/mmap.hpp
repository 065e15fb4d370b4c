// Read-only private mappings of whole files, for the readers of object files and debugging
// information: the bytes are paged in as they are touched, never read up front.
#pragma once

#include "keel/core/slice/slice.hpp"
#include "keel/std/io/error.hpp"

namespace keel::std::sys::unix::mmap {

// A mapped file: unmapped when dropped. An empty file maps to an empty (null) range.
class KEEL_EXPORT Mmap {
 public:
  Mmap() noexcept = default;
  Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_) {
    o.ptr_ = nullptr;
    o.len_ = 0;
  }
  Mmap& operator=(Mmap&& o) noexcept;
  ~Mmap();
  Mmap(const Mmap&) = delete;
  Mmap& operator=(const Mmap&) = delete;

  // Opens `path` (NUL-terminated) read-only and close-on-exec, takes its size from fstat and
  // maps it with PROT_READ / MAP_PRIVATE; the descriptor is closed before returning. An open
  // interrupted by a signal is retried; every other failure is returned (the descriptor is
  // closed on every path). Allocates nothing.
  static io::Result<Mmap> map(const char* path);

  core::slice::Slice<const u8> bytes() const noexcept { return core::slice::Slice<const u8>(ptr_, len_); }
  const u8* data() const noexcept { return ptr_; }
  usize len() const noexcept { return len_; }

 private:
  Mmap(const u8* p, usize n) noexcept : ptr_(p), len_(n) {}
  const u8* ptr_ = nullptr;
  usize len_ = 0;
};

}  // namespace keel::std::sys::unix::mmap
