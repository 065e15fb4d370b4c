// The thread's error number, the system's message for an error number, and the mapping of
// error numbers to `::keel::std::io::ErrorKind` (by the symbolic names of this platform's C library).
#pragma once

#include "keel/alloc/string.hpp"
#include "keel/std/io/error.hpp"

namespace keel::std::sys::unix {

// The kind of an OS error number; every number without a kind of its own (zero, negatives,
// numbers the table does not name) is `Uncategorized`. Never fails, never allocates.
KEEL_EXPORT ::keel::std::io::ErrorKind decode_error_kind(i32 errno_code) noexcept;

namespace os {

// The calling thread's errno. Read it right after the failing call, on the same thread.
KEEL_EXPORT i32 errno_() noexcept;
inline i32 errno_value() noexcept { return errno_(); }

// The system's message for `errno_code`, as a new String of exactly its length. Panics with
// "strerror_r failure" if the C library reports a negative result (glibc never does). Text that
// is not UTF-8 (a message translated into a legacy locale encoding) has each invalid sequence
// replaced by U+FFFD instead of failing.
KEEL_EXPORT ::keel::alloc::string::String error_string(i32 errno_code);

}  // namespace os
}  // namespace keel::std::sys::unix
