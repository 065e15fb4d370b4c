// The panic entry points of the core layer. Every panic of every layer starts here: each builds
// the message, wraps it with its location into a `PanicInfo` and calls the panic handler
// `keel_begin_unwind`, which the std layer supplies. None of them returns.
#pragma once

#include "keel/core/fwd.hpp"
#include "keel/core/panic/location.hpp"

namespace keel::core::panicking {

using panic::location::Location;

// Panics with `text` as the whole message.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic(str::Str text, const Location& loc);
// Panics with a formatted message; `can_unwind` is true.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_fmt(const fmt::Arguments& message, const Location& loc);
// Panics with a message that must not unwind (`can_unwind` false).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_nounwind_fmt(const fmt::Arguments& message,
                                                           const Location& loc);
// "panic in a function that cannot unwind", not unwindable.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_no_unwind();
// "index out of bounds: the len is {} but the index is {}".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_bounds_check(usize index, usize len, const Location& loc);
// "{}" of a displayable text.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_str(str::Str text, const Location& loc);

}  // namespace keel::core::panicking

namespace keel::core::result {
// `text`, ": " and the debug form of the error (given as its value and formatting function).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void unwrap_failed(
    str::Str text, const void* error, fmt::FmtFn debug, const panic::location::Location& loc);
}  // namespace keel::core::result

namespace keel::core::option {
// Panics with `text`.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void expect_failed(str::Str text, const panic::location::Location& loc);
}  // namespace keel::core::option

namespace keel::core::slice::index {
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_start_index_len_fail(usize index, usize len,
                                                                    const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_end_index_len_fail(usize index, usize len,
                                                                  const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_index_order_fail(usize start, usize end,
                                                                const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_start_index_overflow_fail(const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_end_index_overflow_fail(const panic::location::Location& loc);
}  // namespace keel::core::slice::index
