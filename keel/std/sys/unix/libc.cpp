#include "keel/std/sys/unix/libc.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace keel::std::sys::unix::libc {

Calls CALLS{
    ::malloc, ::calloc, ::realloc, ::posix_memalign, ::free, ::read, ::write, ::readv, ::writev,
    ::pread,  ::pwrite, ::open,    ::close,          ::fcntl, ::exit, ::abort,
    ::dlsym,
};

}  // namespace keel::std::sys::unix::libc
