#include "keel/std/sys/unix/stand_in.hpp"

#include <time.h>

extern "C" int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso_symbol);
extern "C" void* __dso_handle;

namespace keel::std::sys::unix::stand_in {

int mach_timebase_info(mach_timebase_info_data_t* info) noexcept {
  info->numer = 1;
  info->denom = 1;
  return 0;
}

void tlv_atexit(void (*dtor)(void*), void* arg) noexcept { __cxa_thread_atexit_impl(dtor, arg, &__dso_handle); }

}  // namespace keel::std::sys::unix::stand_in
