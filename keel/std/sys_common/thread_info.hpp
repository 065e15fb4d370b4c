// The per-thread record: the calling thread's `Thread` handle and its stack guard range.
#pragma once

#include "keel/std/thread/mod.hpp"

namespace keel::std::sys_common::thread_info {

using core::option::Option;

// The address range [start, end) of a guard page.
struct GuardRange {
  usize start;
  usize end;
};

// A new reference to the calling thread's `Thread`; a thread the library did not start gets an
// unnamed one with a fresh id on first use. Nothing once the record has been destroyed.
KEEL_EXPORT Option<::keel::std::thread::Thread> current_thread();
// The guard range registered for the calling thread, if any.
KEEL_EXPORT Option<GuardRange> stack_guard();
// The calling thread's registered `Thread`, without creating a record and without panicking:
// nothing when none is registered, the slot is destroyed or the record is borrowed. For the
// panic report, which must not fail while it reports.
KEEL_EXPORT Option<::keel::std::thread::Thread> current_thread_if_registered() noexcept;
// Registers the calling thread's record; the slot must be empty (a fatal runtime error
// otherwise).
KEEL_EXPORT void set(Option<GuardRange> stack_guard, ::keel::std::thread::Thread thread);

}  // namespace keel::std::sys_common::thread_info
