// glibc's thread-exit hook stands in for the per-thread destructor list of the platform: each
// registered destructor runs when its thread exits, in reverse order of registration.
#include "keel/std/sys/unix/thread_local_dtor.hpp"

extern "C" int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso_symbol);
extern "C" void* __dso_handle;

namespace keel::std::sys::unix::thread_local_dtor {

void register_dtor(void* t, void (*dtor)(void*)) noexcept { __cxa_thread_atexit_impl(dtor, t, &__dso_handle); }

}  // namespace keel::std::sys::unix::thread_local_dtor
