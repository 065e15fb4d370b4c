#include "keel/std/sys/unix/stand_in.hpp"

#include <link.h>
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

}  // namespace keel::std::sys::unix::stand_in

namespace keel::std::sys::unix::stand_in {

namespace {
struct ImagesCx {
  ImageFn f;
  void* cx;
  bool first;
};

int on_image(struct dl_phdr_info* info, usize, void* p) noexcept {
  auto& c = *static_cast<ImagesCx*>(p);
  ImageSegment segs[32];
  usize n = 0;
  for (usize i = 0; i < info->dlpi_phnum && n < 32; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) segs[n++] = ImageSegment{static_cast<usize>(ph.p_vaddr), static_cast<usize>(ph.p_memsz)};
  }
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  // The main program comes first, with an empty name.
  char exe[4096];
  if (c.first && name[0] == 0) {
    u32 size = sizeof exe;
    if (NSGetExecutablePath(exe, &size) == 0) name = exe;
  }
  c.first = false;
  c.f(c.cx, name, static_cast<usize>(info->dlpi_addr), segs, n);
  return 0;
}
}  // namespace

void dyld_images(ImageFn f, void* cx) noexcept {
  ImagesCx c{f, cx, true};
  (void)libc::calls().dl_iterate_phdr(&on_image, &c);
}

}  // namespace keel::std::sys::unix::stand_in
