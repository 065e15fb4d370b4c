// `IoSlice` and `IoSliceMut`: one memory area of a vectored read or write, laid out exactly as
// the platform's `struct iovec` (base address, then length), so that an array of them goes to
// `readv`/`writev` as it is.
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::std::sys::unix::io {

using core::slice::Slice;

namespace detail {
// "advancing IoSlice beyond its length".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void advance_failed();
}  // namespace detail

// A read-only area.
struct IoSlice {
  const void* iov_base;
  usize iov_len;

  IoSlice() noexcept : iov_base(""), iov_len(0) {}
  IoSlice(Slice<const u8> s) noexcept : iov_base(s.data()), iov_len(s.len()) {}
  usize len() const noexcept { return iov_len; }
  bool is_empty() const noexcept { return iov_len == 0; }
  Slice<const u8> as_slice() const noexcept { return Slice<const u8>(static_cast<const u8*>(iov_base), iov_len); }
  // Moves the start forward by `n`; panics when `n` exceeds the length.
  void advance(usize n) {
    if (n > iov_len) detail::advance_failed();
    iov_base = static_cast<const u8*>(iov_base) + n;
    iov_len -= n;
  }
};

// A writable area.
struct IoSliceMut {
  void* iov_base;
  usize iov_len;

  IoSliceMut() noexcept : iov_base(const_cast<char*>("")), iov_len(0) {}
  IoSliceMut(Slice<u8> s) noexcept : iov_base(s.data()), iov_len(s.len()) {}
  usize len() const noexcept { return iov_len; }
  bool is_empty() const noexcept { return iov_len == 0; }
  Slice<u8> as_mut_slice() const noexcept { return Slice<u8>(static_cast<u8*>(iov_base), iov_len); }
  Slice<const u8> as_slice() const noexcept { return Slice<const u8>(static_cast<const u8*>(iov_base), iov_len); }
  void advance(usize n) {
    if (n > iov_len) detail::advance_failed();
    iov_base = static_cast<u8*>(iov_base) + n;
    iov_len -= n;
  }
};

}  // namespace keel::std::sys::unix::io

namespace keel::core::fmt {
// The list of the area's bytes.
template <> struct Debug<::keel::std::sys::unix::io::IoSliceMut> {
  KEEL_EXPORT static Result fmt(const ::keel::std::sys::unix::io::IoSliceMut& s, Formatter& f);
};
template <> struct Debug<::keel::std::sys::unix::io::IoSlice> {
  KEEL_EXPORT static Result fmt(const ::keel::std::sys::unix::io::IoSlice& s, Formatter& f);
};
}  // namespace keel::core::fmt
