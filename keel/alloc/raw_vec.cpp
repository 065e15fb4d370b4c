/*
 * Holds the part of buffer growth that does not depend on the element type. RawVec<T> works out
 * the byte size and gets its block from finish_grow; its panicking forms pass a failure to
 * handle_reserve_error, which panics on overflow and otherwise reports the layout that could not
 * be allocated.
 */
#include "keel/alloc/raw_vec.hpp"

namespace keel::alloc::raw_vec {

void capacity_overflow() {
  core::panicking::panic(core::str::Str("capacity overflow"), KEEL_LOC("library/alloc/src/raw_vec", 518, 5));
}

core::result::Result<void*, TryReserveError> finish_grow(bool size_ok, usize new_size, usize align,
                                                         CurrentMemory current) noexcept {
  if (!size_ok) return core::result::Err(TryReserveError{TryReserveErrorKind::capacity_overflow()});
  void* p;
  if (current.size != 0) {
    p = __keel_realloc(current.ptr, current.size, align, new_size);
  } else if (new_size == 0) {
    // Nothing to allocate: the alignment serves as a non-null, aligned address that must not be
    // freed.
    return core::result::Ok(reinterpret_cast<void*>(align));
  } else {
    p = __keel_alloc(new_size, align);
  }
  if (!p)
    return core::result::Err(
        TryReserveError{TryReserveErrorKind::alloc_error(Layout::from_size_align_unchecked(new_size, align))});
  return core::result::Ok(p);
}

void handle_reserve_error(const TryReserveError& e) {
  if (e.kind_.tag == TryReserveErrorKind::CapacityOverflow) capacity_overflow();
  alloc::handle_alloc_error(e.kind_.layout);
}

}  // namespace keel::alloc::raw_vec
