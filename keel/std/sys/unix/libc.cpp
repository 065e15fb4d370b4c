#include "keel/std/sys/unix/libc.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The XSI strerror_r (returns an int). glibc declares it only without _GNU_SOURCE.
extern "C" int __xpg_strerror_r(int, char*, size_t) noexcept;

namespace keel::std::sys::unix::libc {

Calls CALLS{
    ::malloc, ::calloc, ::realloc, ::posix_memalign, ::free, ::read, ::write, ::readv, ::writev,
    ::pread,  ::pwrite, ::open,    ::close,          ::fcntl, ::exit, ::abort,
    static_cast<const void* (*)(const void*, int, usize)>(::memchr),
    ::__xpg_strerror_r, ::ioctl,
};

}  // namespace keel::std::sys::unix::libc
