/*
 * Pins the layout of the two slice types to struct iovec at compile time, and holds their
 * out-of-line parts: the panic that both advance methods share and the debug output, where both
 * types go through one byte-list helper.
 */
#include "keel/std/sys/unix/io.hpp"

#include <cstddef>
#include <sys/uio.h>


namespace keel::std::sys::unix::io {

// Size and alignment alone would still hold with the two fields swapped, so the offsets are
// checked too; otherwise readv would take a length for an address.
static_assert(sizeof(IoSlice) == sizeof(struct iovec) && alignof(IoSlice) == alignof(struct iovec));
static_assert(offsetof(IoSlice, iov_base) == offsetof(struct iovec, iov_base));
static_assert(offsetof(IoSlice, iov_len) == offsetof(struct iovec, iov_len));
static_assert(sizeof(IoSliceMut) == sizeof(struct iovec) && alignof(IoSliceMut) == alignof(struct iovec));
static_assert(offsetof(IoSliceMut, iov_base) == offsetof(struct iovec, iov_base));
static_assert(offsetof(IoSliceMut, iov_len) == offsetof(struct iovec, iov_len));

namespace detail {
void advance_failed() {
  core::panicking::panic(core::str::Str("advancing IoSlice beyond its length"),
                         KEEL_LOC_HERE("library/std/src/sys/unix/io"));
}
}  // namespace detail

}  // namespace keel::std::sys::unix::io

namespace keel::core::fmt {
namespace {
// Each byte becomes its own entry, so an empty area gives a list without entries.
Result bytes_list(slice::Slice<const u8> bytes, Formatter& f) {
  auto l = f.debug_list();
  for (const u8& b : bytes) l.entry(b);
  return l.finish();
}
}  // namespace
Result Debug<::keel::std::sys::unix::io::IoSliceMut>::fmt(const ::keel::std::sys::unix::io::IoSliceMut& s,
                                                          Formatter& f) {
  return bytes_list(s.as_slice(), f);
}
Result Debug<::keel::std::sys::unix::io::IoSlice>::fmt(const ::keel::std::sys::unix::io::IoSlice& s, Formatter& f) {
  return bytes_list(s.as_slice(), f);
}
}  // namespace keel::core::fmt
