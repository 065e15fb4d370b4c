/*
 * Ties a condition variable to the first mutex it waits with, through one atomic compare-and-swap.
 */
#include "keel/std/sys_common/condvar.hpp"

#include "keel/core/panicking.hpp"
#include "keel/core/str/str.hpp"

namespace keel::std::sys_common::condvar::check {

void SameMutexCheck::verify(const MovableMutex& mutex) const {
  void* addr = mutex.raw();
  void* expected = nullptr;
  if (addr_.compare_exchange_strong(expected, addr, ::std::memory_order_seq_cst)) return;
  // A failed exchange stores the bound address in `expected`, so waiting again with the same mutex
  // passes.
  if (expected != addr)
    core::panicking::panic(core::str::Str("attempted to use a condition variable with two mutexes"),
                           KEEL_LOC_HERE("library/std/src/sys_common/condvar/check"));
}

}  // namespace keel::std::sys_common::condvar::check
