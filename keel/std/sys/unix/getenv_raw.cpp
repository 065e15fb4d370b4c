/*
 * Wraps getenv: an unset variable gives None, while one set to nothing gives a slice of length 0.
 */
#include "keel/std/sys/unix/getenv_raw.hpp"

#include <stdlib.h>
#include <string.h>

namespace keel::std::sys::unix::os {

core::option::Option<core::slice::Slice<const u8>> getenv_raw(const char* name) noexcept {
  const char* v = ::getenv(name);
  if (!v) return core::option::None;
  return core::slice::Slice<const u8>(reinterpret_cast<const u8*>(v), ::strlen(v));
}

}  // namespace keel::std::sys::unix::os
