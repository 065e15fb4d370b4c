// Stand-ins for the platform interfaces the rest of the library is written against but that
// this operating system does not have. Each behaves as the rest of keel expects of it; this is
// the only place that knows how.
#pragma once

#include <time.h>

#include "keel/core/primitive.hpp"

namespace keel::std::sys::unix::stand_in {

// The machine's absolute time in ticks: here the monotonic clock in nanoseconds.
inline u64 mach_absolute_time() noexcept {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
}

struct mach_timebase_info_data_t {
  u32 numer;
  u32 denom;
};
// The tick-to-nanosecond ratio: 1/1 for the clock above. Returns 0 (success).
KEEL_EXPORT int mach_timebase_info(mach_timebase_info_data_t* info) noexcept;

// Arranges for `dtor(arg)` to run when the calling thread ends (for the main thread, at
// process exit).
KEEL_EXPORT void tlv_atexit(void (*dtor)(void*), void* arg) noexcept;

// The process's argument count and vector, as the C library handed them to the program's
// initialisers at load time (argc 0 and a null vector if it did not).
KEEL_EXPORT int* NSGetArgc() noexcept;
KEEL_EXPORT char*** NSGetArgv() noexcept;
// The process's environment array (the C library's `environ`).
KEEL_EXPORT char*** NSGetEnviron() noexcept;
// The path of the running executable (from /proc/self/exe) with its NUL into `buf` of `*size`
// bytes: 0 on success; -1 with `*size` set to the size needed when `buf` is null or too small;
// -1 with `*size` set to 0 (and errno from readlink) when the path cannot be read.
KEEL_EXPORT int NSGetExecutablePath(char* buf, u32* size) noexcept;

// ---------------------------------------------------------------------------------------------
// Files

// The status record of a file, with its birth time (`stat$INODE64` and friends). Filled by
// `statx`; `has_birthtime` is false where the file system keeps no birth time.
struct FileStat {
  u64 dev, ino;
  u32 mode;
  u64 nlink;
  u32 uid, gid;
  u64 rdev;
  i64 size, blocks;
  i64 blksize;
  i64 atime, atime_nsec, mtime, mtime_nsec, ctime, ctime_nsec, birthtime, birthtime_nsec;
  bool has_birthtime;
};
// stat (`fd` < 0 and a path), lstat (`nofollow`) or fstat (a descriptor and a null path):
// 0, or -1 with errno set.
KEEL_EXPORT int stat_file(int fd, const char* path, bool nofollow, FileStat* out) noexcept;

// `fcntl(fd, F_GETPATH, buf)`: the path of an open descriptor (from /proc/self/fd), NUL-terminated
// in the 1024 bytes of `buf`; -1 with errno set when it cannot be read or does not fit.
KEEL_EXPORT int fcntl_getpath(int fd, char* buf) noexcept;
// `fcntl(fd, F_FULLFSYNC)`: here fsync, which already asks the device to flush its cache.
KEEL_EXPORT int fcntl_fullfsync(int fd) noexcept;

// The clone of `from`'s data into the open, empty or truncated `to` (`ioctl(FICLONE)`):
// 0, or -1 with errno (ENOTSUP, EXDEV, EINVAL, ENOTTY, ... where the file system cannot).
KEEL_EXPORT int clone_file(int from, int to) noexcept;
// `fcopyfile` of the data: `copy_file_range` from the current offsets while the kernel takes it,
// then a read/write loop for the rest. `*copied` counts every byte written, also on failure.
// 0, or -1 with errno set.
KEEL_EXPORT int copy_file_data(int from, int to, u64* copied) noexcept;

}  // namespace keel::std::sys::unix::stand_in
