// Read-only views of whole files, for the readers of object files and debugging information.
// Large files are mapped (the bytes are paged in as they are touched, never read up front);
// small ones are read into one heap block, which costs one read instead of a mapping, its
// page faults and its unmapping.
#pragma once

#include "keel/core/slice/slice.hpp"
#include "keel/std/io/error.hpp"

namespace keel::std::sys::unix::mmap {

// A mapped (or, when small, read) file: unmapped or freed when dropped. An empty file maps to an
// empty (null) range.
class KEEL_EXPORT Mmap {
 public:
  // Files up to this size are read into the heap rather than mapped.
  static constexpr usize READ_LIMIT = usize{64} << 10;

  Mmap() noexcept = default;
  Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_), heap_size_(o.heap_size_) {
    o.ptr_ = nullptr;
    o.len_ = 0;
    o.heap_size_ = 0;
  }
  Mmap& operator=(Mmap&& o) noexcept;
  ~Mmap();
  Mmap(const Mmap&) = delete;
  Mmap& operator=(const Mmap&) = delete;

  // Opens `path` (NUL-terminated) read-only and close-on-exec and takes its size from fstat.
  // A file of at most READ_LIMIT bytes is read with pread into one heap block (an interrupted
  // read is retried, short reads continue where they stopped; a file that shrank since fstat
  // gives the bytes it still has; when the block cannot be allocated the file is mapped
  // instead). A larger file is mapped with PROT_READ / MAP_PRIVATE. The descriptor is closed
  // before returning. An open interrupted by a signal is retried; every other failure is
  // returned (the descriptor is closed on every path). Allocates only the block of a small file.
  static io::Result<Mmap> map(const char* path);

  core::slice::Slice<const u8> bytes() const noexcept { return core::slice::Slice<const u8>(ptr_, len_); }
  const u8* data() const noexcept { return ptr_; }
  usize len() const noexcept { return len_; }
  // Whether the bytes were read into the heap rather than mapped.
  bool is_read() const noexcept { return heap_size_ != 0; }

 private:
  Mmap(const u8* p, usize n, usize heap_size) noexcept : ptr_(p), len_(n), heap_size_(heap_size) {}
  void release() noexcept;
  const u8* ptr_ = nullptr;
  usize len_ = 0;
  usize heap_size_ = 0;  // the size of the heap block holding the bytes; 0 when mapped
};

}  // namespace keel::std::sys::unix::mmap
