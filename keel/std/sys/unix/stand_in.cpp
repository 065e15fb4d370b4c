/*
 * Maps the library's platform calls onto Linux and C library facilities: /proc links, statx,
 * FICLONE, copy_file_range and glibc's thread-exit hook. System calls go through the table in
 * libc::calls(), so a replaced entry takes effect here too. Failures come back as -1 with errno
 * set. The only state kept is the argument count and vector, stored while the object is loaded and
 * handed out by pointer afterwards.
 */
#include "keel/std/sys/unix/stand_in.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "keel/std/sys/unix/libc.hpp"

extern "C" int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso_symbol);
extern "C" void* __dso_handle;

namespace keel::std::sys::unix::stand_in {

int mach_timebase_info(mach_timebase_info_data_t* info) noexcept {
  info->numer = 1;
  info->denom = 1;
  return 0;
}

// The address of __dso_handle ties the registration to the object holding this code, which glibc
// keeps loaded until the destructor has run.
void tlv_atexit(void (*dtor)(void*), void* arg) noexcept { __cxa_thread_atexit_impl(dtor, arg, &__dso_handle); }

namespace {
// Constant-initialised, so no initialiser running after capture_args can reset what it stored.
int ARGC = 0;
char** ARGV = nullptr;

// glibc calls the functions of a loaded object's `.init_array` with (argc, argv, envp).
void capture_args(int argc, char** argv, char**) {
  ARGC = argc;
  ARGV = argv;
}
// Nothing refers to this pointer by name; without the used attribute the compiler could drop it
// and the arguments would never be captured.
[[gnu::used, gnu::section(".init_array")]] void (*const ARGS_INIT)(int, char**, char**) = &capture_args;
}  // namespace

int* NSGetArgc() noexcept { return &ARGC; }
char*** NSGetArgv() noexcept { return &ARGV; }
char*** NSGetEnviron() noexcept { return &environ; }

int NSGetExecutablePath(char* buf, u32* size) noexcept {
  char path[4096];
  ssize_t n = libc::calls().readlink("/proc/self/exe", path, sizeof path);
  // readlink neither terminates the path nor reports truncation, so a completely filled buffer
  // counts as too long.
  if (n < 0 || static_cast<usize>(n) >= sizeof path) {
    if (n >= 0) errno = ENAMETOOLONG;
    *size = 0;
    return -1;
  }
  // The extra byte is for the NUL: a 9-byte path needs 10, so a `*size` of 9 gives -1 and sets
  // `*size` to 10.
  u32 need = static_cast<u32>(n) + 1;
  if (buf == nullptr || *size < need) {
    *size = need;
    return -1;
  }
  __builtin_memcpy(buf, path, static_cast<usize>(n));
  buf[n] = 0;
  *size = need;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Files

int stat_file(int fd, const char* path, bool nofollow, FileStat* out) noexcept {
  struct statx sx;
  __builtin_memset(&sx, 0, sizeof sx);
  int flags = AT_STATX_SYNC_AS_STAT | (nofollow ? AT_SYMLINK_NOFOLLOW : 0);
  int r;
  // A null path selects the descriptor itself through AT_EMPTY_PATH; with a path, `fd` is ignored
  // and relative names start at the working directory.
  if (path == nullptr) {
    r = libc::calls().statx(fd, "", flags | AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx);
  } else {
    r = libc::calls().statx(AT_FDCWD, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx);
  }
  // `out` is written only after success, so a failed call leaves the caller's record as it was.
  if (r != 0) return -1;
  __builtin_memset(out, 0, sizeof *out);
  out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out->ino = sx.stx_ino;
  out->mode = sx.stx_mode;
  out->nlink = sx.stx_nlink;
  out->uid = sx.stx_uid;
  out->gid = sx.stx_gid;
  out->rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  out->size = static_cast<i64>(sx.stx_size);
  out->blocks = static_cast<i64>(sx.stx_blocks);
  out->blksize = sx.stx_blksize;
  out->atime = sx.stx_atime.tv_sec;
  out->atime_nsec = sx.stx_atime.tv_nsec;
  out->mtime = sx.stx_mtime.tv_sec;
  out->mtime_nsec = sx.stx_mtime.tv_nsec;
  out->ctime = sx.stx_ctime.tv_sec;
  out->ctime_nsec = sx.stx_ctime.tv_nsec;
  // The kernel says in stx_mask which fields it filled; without a birth time, both birth fields
  // stay at the zero set above.
  out->has_birthtime = (sx.stx_mask & STATX_BTIME) != 0;
  if (out->has_birthtime) {
    out->birthtime = sx.stx_btime.tv_sec;
    out->birthtime_nsec = sx.stx_btime.tv_nsec;
  }
  return 0;
}

int fcntl_getpath(int fd, char* buf) noexcept {
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(fd);
  // Digits come out lowest first and are copied back in reverse: 120 is stored as 0, 2, 1. The
  // do-while makes descriptor 0 yield one digit.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // 14 is the length of "/proc/self/fd/"; ten digits and the NUL end at 25 bytes, within `link`.
  usize at = 14;
  while (n > 0) link[at++] = digits[--n];
  link[at] = 0;
  ssize_t got = libc::calls().readlink(link, buf, 1024);
  if (got < 0) return -1;
  // A result of 1024 would leave no room for the NUL, so the longest path accepted is 1023 bytes.
  if (got >= 1024) {
    errno = ENAMETOOLONG;
    return -1;
  }
  buf[got] = 0;
  return 0;
}

int fcntl_fullfsync(int fd) noexcept { return libc::calls().fsync(fd); }

// The ioctl is issued on the destination, with the source descriptor as its argument.
int clone_file(int from, int to) noexcept { return libc::calls().ioctl(to, FICLONE, from); }

int copy_file_data(int from, int to, u64* copied) noexcept {
  *copied = 0;
  // The kernel's copy: no bytes through user space, holes and clones where the file system can.
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions, so the loop
    // below can resume exactly where this one stops.
    ssize_t n = libc::calls().copy_file_range(from, nullptr, to, nullptr, 1u << 30, 0);
    if (n == 0) return 0;
    if (n > 0) {
      *copied += static_cast<u64>(n);
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    // Not offered for this pair of files (or by this kernel): copy the rest by hand. Anything
    // else is a real failure.
    if (e == ENOSYS || e == EXDEV || e == EINVAL || e == EOPNOTSUPP || e == EPERM || e == EBADF) break;
    return -1;
  }
  static constexpr usize BUF = 128 * 1024;
  void* mem = libc::calls().malloc(BUF);
  if (mem == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  char* buf = static_cast<char*>(mem);
  int result = 0;
  for (;;) {
    ssize_t n = libc::calls().read(from, buf, BUF);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = -1;
      break;
    }
    ssize_t off = 0;
    // Handles short writes: if 131072 bytes were read and 100000 taken, the next write sends the
    // remaining 31072.
    while (off < n) {
      ssize_t w = libc::calls().write(to, buf + off, static_cast<usize>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        result = -1;
        break;
      }
      if (w == 0) {
        errno = EIO;  // a destination that takes nothing
        result = -1;
        break;
      }
      off += w;
      *copied += static_cast<u64>(w);
    }
    if (result != 0) break;
  }
  // Keeps the failing call's errno from being overwritten while the buffer is released.
  int saved = errno;
  libc::calls().free(mem);
  errno = saved;
  return result;
}

}  // namespace keel::std::sys::unix::stand_in
