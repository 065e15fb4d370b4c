// The panic entry points of the core layer. Every panic of every layer starts here: each builds
// the message, wraps it with its location into a `PanicInfo` and calls the panic handler
// `keel_begin_unwind`, which the std layer supplies. None of them returns. The location is the
// caller's unless stated.
//
// Assertions with their operand forms (`assert_eq`, `KEEL_ASSERT`, ...) are in
// keel/core/panic/assert.hpp.
#pragma once

#include "keel/core/fwd.hpp"
#include "keel/core/panic/location.hpp"

namespace keel::core::fmt {
struct DebugRef;
}

namespace keel::core::panicking {

using panic::location::Location;

// Panics with `text` as the whole message (a one-piece message).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic(str::Str text, const Location& loc);
// Panics with a formatted message; `can_unwind` is true.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_fmt(const fmt::Arguments& message, const Location& loc);
// Panics with a message that must not unwind (`can_unwind` false).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_nounwind_fmt(const fmt::Arguments& message,
                                                           const Location& loc);
// "panic in a function that cannot unwind", at library/core/src/panicking:106:58, not
// unwindable. For code that unwinding reaches where it must not pass.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_no_unwind();
// "index out of bounds: the len is {} but the index is {}".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_bounds_check(usize index, usize len, const Location& loc);
// "{}" of a text.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void panic_str(str::Str text, const Location& loc);
// The message of constant evaluation: its text when it is constant, else the formatted message.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void const_panic_fmt(const fmt::Arguments& message, const Location& loc);

// The kind of a failed assertion, with its operator: `Eq` "==", `Ne` "!=", `Match` "matches".
enum class AssertKind : u8 { Eq, Ne, Match };

// "assertion failed: `(left OP right)`\n  left: `L`,\n right: `R`" with the debug forms of
// the operands, followed by "`: " and the message when there is one (the last piece is then
// "`: " instead of "`").
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void assert_failed_inner(AssertKind kind, const fmt::DebugRef& left,
                                                            const fmt::DebugRef& right,
                                                            const fmt::Arguments* message, const Location& loc);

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
// A range whose start exceeds the length: "range start index {} out of range for slice of
// length {}" (run time), "slice start index is out of range for slice" (constant evaluation).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_start_index_len_fail(usize index, usize len,
                                                                    const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_start_index_len_fail_rt(usize index, usize len,
                                                                       const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_start_index_len_fail_ct(usize index, usize len,
                                                                       const panic::location::Location& loc);
// A range whose end exceeds the length: "range end index {} out of range for slice of length
// {}" / "slice end index is out of range for slice".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_end_index_len_fail(usize index, usize len,
                                                                  const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_end_index_len_fail_rt(usize index, usize len,
                                                                     const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_end_index_len_fail_ct(usize index, usize len,
                                                                     const panic::location::Location& loc);
// A range whose start exceeds its end: "slice index starts at {} but ends at {}" / "slice index
// start is larger than end".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_index_order_fail(usize start, usize end,
                                                                const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_index_order_fail_rt(usize start, usize end,
                                                                   const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_index_order_fail_ct(usize start, usize end,
                                                                   const panic::location::Location& loc);
// An inclusive range starting (ending) at the largest usize.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_start_index_overflow_fail(const panic::location::Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_end_index_overflow_fail(const panic::location::Location& loc);
}  // namespace keel::core::slice::index
