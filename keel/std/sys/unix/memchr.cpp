/*
 * Searches bytes for the platform layer, turning the C library's pointer result into an index
 * going forward and handing backward searches to the core routine.
 */
#include "keel/std/sys/unix/memchr.hpp"

#include "keel/core/slice/memchr.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::memchr {

core::option::Option<usize> memchr(u8 needle, core::slice::Slice<const u8> haystack) noexcept {
  // An empty slice returns early, so its data pointer never reaches the C call.
  if (haystack.is_empty()) return core::option::None;
  const void* p = libc::calls().memchr(haystack.data(), needle, haystack.len());
  if (p == nullptr) return core::option::None;
  return static_cast<usize>(static_cast<const u8*>(p) - haystack.data());
}

core::option::Option<usize> memrchr(u8 needle, core::slice::Slice<const u8> haystack) noexcept {
  return core::slice::memchr::memrchr(needle, haystack);
}

}  // namespace keel::std::sys::unix::memchr
