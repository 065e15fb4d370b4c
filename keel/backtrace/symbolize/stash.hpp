// An arena for buffers a parsed image needs beyond its mapped file (inflated compressed
// sections): every buffer lives as long as the stash, which lives as long as its mapping.
#pragma once

#include "keel/alloc/vec.hpp"

namespace keel::std::backtrace_keel::symbolize {

class Stash {
 public:
  // A zeroed buffer of `n` bytes (allocation failure is the allocation-error handler's).
  u8* allocate(usize n) {
    buffers_.push(::keel::alloc::vec::Vec<u8>::from_elem(0, n));
    return buffers_.last()->data();
  }
  // An uninitialised buffer of `n` bytes, or null when it cannot be had (sizes stated by a
  // file are not trusted to fit in memory).
  u8* try_allocate(usize n) {
    ::keel::alloc::vec::Vec<u8> v;
    if (n == 0 || v.try_reserve_exact(n).is_err()) return nullptr;
    v.set_len(n);
    u8* p = v.data();
    buffers_.push(::std::move(v));
    return p;
  }

 private:
  ::keel::alloc::vec::Vec<::keel::alloc::vec::Vec<u8>> buffers_;
};

}  // namespace keel::std::backtrace_keel::symbolize
