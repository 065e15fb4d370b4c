#include "keel/std/sys/unix/mmap.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::mmap {

Mmap& Mmap::operator=(Mmap&& o) noexcept {
  if (this != &o) {
    if (ptr_) (void)libc::calls().munmap(const_cast<u8*>(ptr_), len_);
    ptr_ = o.ptr_;
    len_ = o.len_;
    o.ptr_ = nullptr;
    o.len_ = 0;
  }
  return *this;
}

Mmap::~Mmap() {
  if (ptr_) (void)libc::calls().munmap(const_cast<u8*>(ptr_), len_);
}

io::Result<Mmap> Mmap::map(const char* path) {
  auto fd = cvt_r([&] { return libc::calls().open(path, O_RDONLY | O_CLOEXEC); });
  if (fd.is_err()) return core::result::Err(::std::move(fd).unwrap_err_unchecked());
  const int d = *fd;
  struct Closer {
    int fd;
    ~Closer() { (void)libc::calls().close(fd); }
  } closer{d};
  struct stat st;
  if (libc::calls().fstat(d, &st) != 0) return core::result::Err(io::Error::last_os_error());
  if (st.st_size <= 0) return core::result::Ok(Mmap());
  const usize len = static_cast<usize>(st.st_size);
  void* p = libc::calls().mmap(nullptr, len, PROT_READ, MAP_PRIVATE, d, 0);
  if (p == MAP_FAILED) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok(Mmap(static_cast<const u8*>(p), len));
}

}  // namespace keel::std::sys::unix::mmap
