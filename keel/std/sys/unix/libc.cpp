#include "keel/std/sys/unix/libc.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <pwd.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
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
    ::signal, ::pthread_setname_np, ::bzero,
    static_cast<const void* (*)(const void*, int, usize)>(::memchr),
    ::dlsym,
    ::__xpg_strerror_r, ::ioctl,
    ::readlink, ::getcwd, ::chdir, ::getenv, ::setenv, ::unsetenv, ::getuid, ::getpwuid_r, ::sysconf,
    ::fstat, ::mmap, ::munmap, ::dl_iterate_phdr,
};

}  // namespace keel::std::sys::unix::libc
