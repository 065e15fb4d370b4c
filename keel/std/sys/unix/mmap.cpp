/*
 * Loads a whole file as a read-only view, either in a heap block or as a mapping, and gives it
 * back the matching way. The heap size chooses between the two: nonzero means a block to free,
 * zero a mapping to unmap.
 */
#include "keel/std/sys/unix/mmap.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "keel/alloc/alloc.hpp"
#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::mmap {

// Leaves the fields as they were, so a caller must overwrite them or be ending the object's life.
void Mmap::release() noexcept {
  if (!ptr_) return;
  if (heap_size_) __keel_dealloc(const_cast<u8*>(ptr_), heap_size_, 1);
  else (void)libc::calls().munmap(const_cast<u8*>(ptr_), len_);
}

Mmap& Mmap::operator=(Mmap&& o) noexcept {
  if (this != &o) {
    release();
    ptr_ = o.ptr_;
    len_ = o.len_;
    heap_size_ = o.heap_size_;
    o.ptr_ = nullptr;
    o.len_ = 0;
    o.heap_size_ = 0;
  }
  return *this;
}

Mmap::~Mmap() { release(); }

io::Result<Mmap> Mmap::map(const char* path) {
  auto fd = cvt_r([&] { return libc::calls().open(path, O_RDONLY | O_CLOEXEC); });
  if (fd.is_err()) return core::result::Err(::std::move(fd).unwrap_err_unchecked());
  const int d = *fd;
  // Closes the descriptor on every return below; a mapping stays valid after its descriptor is
  // closed.
  struct Closer {
    int fd;
    ~Closer() { (void)libc::calls().close(fd); }
  } closer{d};
  struct stat st;
  if (libc::calls().fstat(d, &st) != 0) return core::result::Err(io::Error::last_os_error());
  // A mapping of length zero is an error, so an empty file gets the null view here.
  if (st.st_size <= 0) return core::result::Ok(Mmap());
  const usize len = static_cast<usize>(st.st_size);
  if (len <= READ_LIMIT) {
    if (u8* buf = static_cast<u8*>(__keel_alloc(len, 1))) {
      usize got = 0;
      while (got < len) {
        auto n = cvt_r([&] { return libc::calls().pread(d, buf + got, len - got, static_cast<off_t>(got)); });
        if (n.is_err()) {
          __keel_dealloc(buf, len, 1);
          return core::result::Err(::std::move(n).unwrap_err_unchecked());
        }
        if (*n == 0) break;  // shorter now than fstat said
        got += static_cast<usize>(*n);
      }
      if (got == 0) {
        __keel_dealloc(buf, len, 1);
        return core::result::Ok(Mmap());
      }
      // Length and block size can differ: a file of 20000 bytes at fstat that yields 1000 keeps
      // length 1000 but must be freed as 20000.
      return core::result::Ok(Mmap(buf, got, len));
    }
  }
  void* p = libc::calls().mmap(nullptr, len, PROT_READ, MAP_PRIVATE, d, 0);
  if (p == MAP_FAILED) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok(Mmap(static_cast<const u8*>(p), len, 0));
}

}  // namespace keel::std::sys::unix::mmap
