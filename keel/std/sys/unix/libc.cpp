/*
 * Defines the one mutable table of C library functions that the platform layer calls through. Each
 * entry starts as the address of the real function, apart from futex, which points at a small
 * local wrapper around the raw system call. Callers fetch the table by reference on each use, so a
 * replaced entry takes effect at the next call, in every thread.
 */
#include "keel/std/sys/unix/libc.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>

// The XSI strerror_r (returns an int). glibc declares it only without _GNU_SOURCE.
extern "C" int __xpg_strerror_r(int, char*, size_t) noexcept;

namespace keel::std::sys::unix::libc {

namespace {
// glibc offers no futex function, hence the raw call; syscall() turns a kernel error into -1 with
// errno set, which is what futex_wait tests for.
long futex_syscall(u32* word, int op, u32 val, const struct timespec* timeout, u32* word2, u32 val3) {
  return ::syscall(SYS_futex, word, op, val, timeout, word2, val3);
}
}  // namespace

// The entries are matched to the fields of Calls by position alone, so a new field needs its
// address at the same place here. The compiler catches a slip only where the signatures differ:
// chown and lchown could trade places unnoticed. Addresses left off the end would become null
// pointers. The cast on memchr picks the const overload that C++ headers may declare beside the
// non-const one.
Calls CALLS{
    ::malloc, ::calloc, ::realloc, ::posix_memalign, ::free, ::read, ::write, ::readv, ::writev,
    ::pread,  ::pwrite, ::open,    ::close,          ::fcntl, ::exit, ::abort,
    ::signal, ::pthread_setname_np, ::bzero,
    static_cast<const void* (*)(const void*, int, usize)>(::memchr),
    ::dlsym,
    ::__xpg_strerror_r, ::ioctl,
    ::readlink, ::getcwd, ::chdir, ::getenv, ::setenv, ::unsetenv, ::getuid, ::getpwuid_r, ::sysconf,
    ::socket, ::socketpair, ::bind, ::listen, ::accept4, ::connect, ::send, ::sendto, ::sendmsg, ::recv,
    ::recvfrom, ::shutdown, ::getsockopt, ::setsockopt, ::getsockname, ::getpeername, ::poll,
    ::getaddrinfo, ::freeaddrinfo, ::gai_strerror,
    ::gettimeofday, ::nanosleep, ::pthread_create, ::pthread_join, ::pthread_cond_timedwait,
    // files and metadata
    ::statx, ::lseek, ::ftruncate, ::fsync, ::fchmod, ::futimens, ::futimes,
    // directories and trees
    ::opendir, ::fdopendir, ::readdir, ::closedir, ::dirfd, ::mkdir, ::rmdir, ::unlink, ::rename, ::link, ::linkat,
    ::symlink, ::realpath, ::chmod, ::chown, ::lchown, ::fchown, ::chroot, ::openat, ::unlinkat, ::copy_file_range,
    ::sigaction, ::sigaltstack, ::mmap, ::mprotect, ::munmap,
    ::pthread_getattr_np, ::pthread_attr_getstack, ::pthread_attr_destroy,
    ::fstat, ::dl_iterate_phdr,
    // child processes
    ::posix_spawnp, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy,
    ::posix_spawn_file_actions_adddup2, ::posix_spawnattr_init, ::posix_spawnattr_destroy,
    ::posix_spawnattr_setpgroup, ::posix_spawnattr_setsigmask, ::posix_spawnattr_setsigdefault,
    ::posix_spawnattr_setflags, ::sigemptyset, ::sigaddset, ::pthread_sigmask, ::fork, ::execvp,
    ::waitpid, ::kill, ::pipe2, ::dup2, ::setuid, ::setgid, ::setgroups, ::setpgid, ::getpid,
    ::getppid, ::_exit,
    // futex
    futex_syscall,
};

}  // namespace keel::std::sys::unix::libc
