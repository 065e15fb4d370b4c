#include "keel/std/sys/unix/stand_in.hpp"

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

void tlv_atexit(void (*dtor)(void*), void* arg) noexcept { __cxa_thread_atexit_impl(dtor, arg, &__dso_handle); }

namespace {
int ARGC = 0;
char** ARGV = nullptr;

// glibc calls the functions of a loaded object's `.init_array` with (argc, argv, envp).
void capture_args(int argc, char** argv, char**) {
  ARGC = argc;
  ARGV = argv;
}
[[gnu::used, gnu::section(".init_array")]] void (*const ARGS_INIT)(int, char**, char**) = &capture_args;
}  // namespace

int* NSGetArgc() noexcept { return &ARGC; }
char*** NSGetArgv() noexcept { return &ARGV; }
char*** NSGetEnviron() noexcept { return &environ; }

int NSGetExecutablePath(char* buf, u32* size) noexcept {
  char path[4096];
  ssize_t n = libc::calls().readlink("/proc/self/exe", path, sizeof path);
  if (n < 0 || static_cast<usize>(n) >= sizeof path) {
    if (n >= 0) errno = ENAMETOOLONG;
    *size = 0;
    return -1;
  }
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

namespace {
// The lowest address and the size of `t`'s stack; false when the thread library cannot say.
bool stack_of(pthread_t t, void** low, usize* size) noexcept {
  pthread_attr_t attr;
  if (libc::calls().pthread_getattr_np(t, &attr) != 0) return false;
  bool ok = libc::calls().pthread_attr_getstack(&attr, low, size) == 0;
  (void)libc::calls().pthread_attr_destroy(&attr);
  return ok;
}
}  // namespace

void* pthread_get_stackaddr_np(pthread_t t) noexcept {
  void* low;
  usize size;
  if (!stack_of(t, &low, &size)) return nullptr;
  return static_cast<char*>(low) + size;
}

usize pthread_get_stacksize_np(pthread_t t) noexcept {
  void* low;
  usize size;
  return stack_of(t, &low, &size) ? size : 0;
}

}  // namespace keel::std::sys::unix::stand_in
