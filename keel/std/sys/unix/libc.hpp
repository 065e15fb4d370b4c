// The one seam to the C library. Every C library call of the platform layer goes through the
// table `libc::calls()`, so that a test can swap an entry to inject EINTR, ENOSPC, a short
// write or a failing allocator, and put the real function back afterwards (`ScopedCall`).
// Beside it: `errno` access and the EINTR-retry helper.
#pragma once

#include <cerrno>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <signal.h>
#include <spawn.h>

#include "keel/core/primitive.hpp"

struct stat;
struct passwd;
struct sockaddr;
struct msghdr;
struct addrinfo;
struct pollfd;
struct timeval;
struct timespec;
struct statx;
struct __dirstream;
struct dirent;
struct sigaction;
struct dl_phdr_info;

namespace keel::std::sys::unix::libc {

struct Calls {
  // memory
  void* (*malloc)(usize);
  void* (*calloc)(usize, usize);
  void* (*realloc)(void*, usize);
  int (*posix_memalign)(void**, usize, usize);
  void (*free)(void*);
  // descriptors
  ssize_t (*read)(int, void*, usize);
  ssize_t (*write)(int, const void*, usize);
  ssize_t (*readv)(int, const struct iovec*, int);
  ssize_t (*writev)(int, const struct iovec*, int);
  ssize_t (*pread)(int, void*, usize, off_t);
  ssize_t (*pwrite)(int, const void*, usize, off_t);
  int (*open)(const char*, int, ...);
  int (*close)(int);
  int (*fcntl)(int, int, ...);
  // process
  void (*exit)(int);
  void (*abort)();
  // signals, threads, memory routines
  void (*(*signal)(int, void (*)(int)))(int);
  int (*pthread_setname_np)(unsigned long, const char*);
  void (*bzero)(void*, usize);
  // memory and string routines
  const void* (*memchr)(const void*, int, usize);
  // run-time lookup
  void* (*dlsym)(void*, const char*);
  // errors and descriptor control
  int (*strerror_r)(int, char*, usize);  // the int-returning (XSI) form
  int (*ioctl)(int, unsigned long, ...);
  // environment, directories, users
  ssize_t (*readlink)(const char*, char*, usize);
  char* (*getcwd)(char*, usize);
  int (*chdir)(const char*);
  char* (*getenv)(const char*);
  int (*setenv)(const char*, const char*, int);
  int (*unsetenv)(const char*);
  unsigned (*getuid)();
  int (*getpwuid_r)(unsigned, struct passwd*, char*, usize, struct passwd**);
  long (*sysconf)(int);
  // sockets and name lookup
  int (*socket)(int, int, int);
  int (*socketpair)(int, int, int, int*);
  int (*bind)(int, const struct sockaddr*, unsigned);
  int (*listen)(int, int);
  int (*accept4)(int, struct sockaddr*, unsigned*, int);
  int (*connect)(int, const struct sockaddr*, unsigned);
  ssize_t (*send)(int, const void*, usize, int);
  ssize_t (*sendto)(int, const void*, usize, int, const struct sockaddr*, unsigned);
  ssize_t (*sendmsg)(int, const struct msghdr*, int);
  ssize_t (*recv)(int, void*, usize, int);
  ssize_t (*recvfrom)(int, void*, usize, int, struct sockaddr*, unsigned*);
  int (*shutdown)(int, int);
  int (*getsockopt)(int, int, int, void*, unsigned*);
  int (*setsockopt)(int, int, int, const void*, unsigned);
  int (*getsockname)(int, struct sockaddr*, unsigned*);
  int (*getpeername)(int, struct sockaddr*, unsigned*);
  int (*poll)(struct pollfd*, unsigned long, int);
  int (*getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  void (*freeaddrinfo)(struct addrinfo*);
  const char* (*gai_strerror)(int);
  // clocks and threads
  int (*gettimeofday)(struct timeval*, void*);
  int (*nanosleep)(const struct timespec*, struct timespec*);
  int (*pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  int (*pthread_join)(pthread_t, void**);
  int (*pthread_cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
  // files and metadata
  int (*statx)(int, const char*, int, unsigned, struct statx*);
  off_t (*lseek)(int, off_t, int);
  int (*ftruncate)(int, off_t);
  int (*fsync)(int);
  int (*fchmod)(int, unsigned);
  int (*futimens)(int, const struct timespec*);
  int (*futimes)(int, const struct timeval*);
  // directories and trees
  struct __dirstream* (*opendir)(const char*);
  struct __dirstream* (*fdopendir)(int);
  struct dirent* (*readdir)(struct __dirstream*);
  int (*closedir)(struct __dirstream*);
  int (*dirfd)(struct __dirstream*);
  int (*mkdir)(const char*, unsigned);
  int (*rmdir)(const char*);
  int (*unlink)(const char*);
  int (*rename)(const char*, const char*);
  int (*link)(const char*, const char*);
  int (*linkat)(int, const char*, int, const char*, int);
  int (*symlink)(const char*, const char*);
  char* (*realpath)(const char*, char*);
  int (*chmod)(const char*, unsigned);
  int (*chown)(const char*, unsigned, unsigned);
  int (*lchown)(const char*, unsigned, unsigned);
  int (*fchown)(int, unsigned, unsigned);
  int (*chroot)(const char*);
  int (*openat)(int, const char*, int, ...);
  int (*unlinkat)(int, const char*, int);
  ssize_t (*copy_file_range)(int, off_t*, int, off_t*, usize, unsigned);
  // stack guard: signal actions, alternate signal stacks, mappings, a thread's stack
  int (*sigaction)(int, const struct sigaction*, struct sigaction*);
  int (*sigaltstack)(const stack_t*, stack_t*);
  void* (*mmap)(void*, usize, int, int, int, off_t);
  int (*mprotect)(void*, usize, int);
  int (*munmap)(void*, usize);
  int (*pthread_getattr_np)(unsigned long, pthread_attr_t*);
  int (*pthread_attr_getstack)(const pthread_attr_t*, void**, usize*);
  int (*pthread_attr_destroy)(pthread_attr_t*);
  // backtraces: read-only file mappings (with mmap and munmap above) and the list of loaded images
  int (*fstat)(int, struct stat*);
  int (*dl_iterate_phdr)(int (*)(struct dl_phdr_info*, usize, void*), void*);
  // child processes
  int (*posix_spawnp)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                      char* const*, char* const*);
  int (*posix_spawn_file_actions_init)(posix_spawn_file_actions_t*);
  int (*posix_spawn_file_actions_destroy)(posix_spawn_file_actions_t*);
  int (*posix_spawn_file_actions_adddup2)(posix_spawn_file_actions_t*, int, int);
  int (*posix_spawnattr_init)(posix_spawnattr_t*);
  int (*posix_spawnattr_destroy)(posix_spawnattr_t*);
  int (*posix_spawnattr_setpgroup)(posix_spawnattr_t*, pid_t);
  int (*posix_spawnattr_setsigmask)(posix_spawnattr_t*, const sigset_t*);
  int (*posix_spawnattr_setsigdefault)(posix_spawnattr_t*, const sigset_t*);
  int (*posix_spawnattr_setflags)(posix_spawnattr_t*, short);
  int (*sigemptyset)(sigset_t*);
  int (*sigaddset)(sigset_t*, int);
  int (*pthread_sigmask)(int, const sigset_t*, sigset_t*);
  pid_t (*fork)();
  int (*execvp)(const char*, char* const*);
  pid_t (*waitpid)(pid_t, int*, int);
  int (*kill)(pid_t, int);
  int (*pipe2)(int*, int);
  int (*dup2)(int, int);
  int (*setuid)(uid_t);
  int (*setgid)(gid_t);
  int (*setgroups)(usize, const gid_t*);
  int (*setpgid)(pid_t, pid_t);
  pid_t (*getpid)();
  pid_t (*getppid)();
  void (*_exit)(int);
  // the futex system call (word, operation, value, timeout, second word, third value): -1 and errno on failure
  long (*futex)(u32*, int, u32, const struct timespec*, u32*, u32);
};

// The live table, filled at load time. Mutating it is for tests only and is not synchronised.
KEEL_EXPORT extern Calls CALLS;
inline Calls& calls() noexcept { return CALLS; }

inline int errno_value() noexcept { return errno; }
inline void set_errno(int e) noexcept { errno = e; }

// Runs `f` until it does not fail with EINTR; returns its last result.
template <class F>
auto retry_eintr(F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Replaces one entry of the table for the life of this object.
template <class Fn>
class ScopedCall {
 public:
  ScopedCall(Fn& slot, Fn replacement) noexcept : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~ScopedCall() { slot_ = saved_; }
  ScopedCall(const ScopedCall&) = delete;
  ScopedCall& operator=(const ScopedCall&) = delete;

 private:
  Fn& slot_;
  Fn saved_;
};

}  // namespace keel::std::sys::unix::libc
