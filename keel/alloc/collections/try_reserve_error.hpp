// `TryReserveError`: why a fallible reservation failed: the computed capacity overflowed (or
// exceeded 2^63 - 1 bytes), or the allocator returned null for the requested layout.
#pragma once

#include "keel/core/alloc/layout.hpp"

namespace keel::alloc::collections {

struct TryReserveErrorKind {
  enum Tag : u8 { CapacityOverflow, AllocError };
  Tag tag;
  core::alloc::Layout layout;  // AllocError only

  static TryReserveErrorKind capacity_overflow() noexcept {
    return {CapacityOverflow, core::alloc::Layout::from_size_align_unchecked(0, 1)};
  }
  static TryReserveErrorKind alloc_error(core::alloc::Layout l) noexcept { return {AllocError, l}; }
  friend bool operator==(const TryReserveErrorKind& a, const TryReserveErrorKind& b) noexcept {
    return a.tag == b.tag && (a.tag == CapacityOverflow || a.layout == b.layout);
  }
};

struct TryReserveError {
  TryReserveErrorKind kind_;
  const TryReserveErrorKind& kind() const noexcept { return kind_; }
  friend bool operator==(const TryReserveError& a, const TryReserveError& b) noexcept { return a.kind_ == b.kind_; }
};

}  // namespace keel::alloc::collections

namespace keel::core::fmt {
template <> struct Display<::keel::alloc::collections::TryReserveError> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::collections::TryReserveError& e, Formatter& f);
};
}  // namespace keel::core::fmt
