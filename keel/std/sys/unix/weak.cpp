/*
 * Looks symbols up through the `libc::calls()` table, using the default global search scope.
 */
#include "keel/std/sys/unix/weak.hpp"

#include <dlfcn.h>

#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::weak {

void* fetch(const char* name) noexcept { return libc::calls().dlsym(RTLD_DEFAULT, name); }

}  // namespace keel::std::sys::unix::weak
