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

}  // namespace keel::std::sys::unix::stand_in

namespace keel::std::sys::unix::stand_in {

// The loaded-image list (what the `_dyld_image_*` calls give elsewhere). One loadable segment of
// an image, at the address its headers state (before the load bias is added).
struct ImageSegment {
  usize stated_virtual_memory_address;
  usize len;
};
// Called once per image loaded now, in load order, with the image's path (the executable's own
// path for the main program; may be empty for an image without a file), its load bias and its
// loadable segments. It runs with the dynamic loader's lock held: it must not unwind, load or
// unload libraries.
using ImageFn = void (*)(void* cx, const char* name, usize bias, const ImageSegment* segments, usize count) noexcept;
// Walks the images through `dl_iterate_phdr`. Images with more than 32 loadable segments report
// the first 32.
KEEL_EXPORT void dyld_images(ImageFn f, void* cx) noexcept;

}  // namespace keel::std::sys::unix::stand_in
