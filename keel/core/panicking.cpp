/*
 * Turns each kind of failed check into a message and hands it to the panic handler. Plain texts
 * pass through `one_piece` and ready-made `Arguments` go to `begin`, where a `PanicInfo` is built
 * on the stack and given to `keel_begin_unwind`, which never returns. Checks for options, results
 * and slices only choose the wording and forward to the functions in `panicking`. The `Display`
 * forms at the end write out the location and the whole panic.
 */
#include "keel/core/panicking.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/panic/panic_info.hpp"

namespace keel::core {

using fmt::ArgumentV1;
using fmt::Arguments;
using panic::location::Location;
using str::Str;

namespace panic::panic_info {
namespace {
// Has static storage, so a reference to it stays valid however long a `PanicInfo` is in use.
const NoPayload NO_PAYLOAD{};
}
any::AnyRef no_payload() noexcept { return any::AnyRef::of(NO_PAYLOAD); }
}  // namespace panic::panic_info

namespace {
// Both inlined, so that each entry point is one frame between its caller and the hook, and the
// unwinder's two walks pass one frame of it, not three.
__attribute__((always_inline)) KEEL_NORETURN inline void begin(const Arguments& message, const Location& loc, bool can_unwind) {
  // Holds pointers to the caller's message and location, and itself lives in this frame, so none
  // of it may be used after the stack has been unwound past here.
  panic::panic_info::PanicInfo info{panic::panic_info::no_payload(), &message, &loc, can_unwind};
  keel_begin_unwind(&info);
}

__attribute__((always_inline)) KEEL_NORETURN inline void one_piece(Str text, const Location& loc, bool can_unwind) {
  // The text becomes a literal piece with no arguments, so braces in it are not read as
  // placeholders.
  const Str pieces[1] = {text};
  begin(Arguments::new_const(slice::Slice<const Str>(pieces, 1)), loc, can_unwind);
}
}  // namespace

namespace panicking {

void panic(Str text, const Location& loc) { one_piece(text, loc, true); }

// Passes the text as an argument and not as the format string, so a `{}` inside it is printed as
// it stands.
void panic_str(Str text, const Location& loc) { panic_at(loc, "{}", text); }

void panic_fmt(const Arguments& message, const Location& loc) { begin(message, loc, true); }

// Differs from `panic_fmt` only in the false `can_unwind` that the handler receives.
void panic_nounwind_fmt(const Arguments& message, const Location& loc) { begin(message, loc, false); }

void panic_no_unwind() {
  // Takes no location from the caller, so a fixed one is reported.
  one_piece(Str("panic in a function that cannot unwind"), KEEL_LOC("library/core/src/panicking", 106, 58), false);
}

void panic_bounds_check(usize index, usize len, const Location& loc) {
  // The text names the length first, the reverse of the parameter order: index 5 with len 3 reads
  // "the len is 3 but the index is 5".
  panic_at(loc, "index out of bounds: the len is {} but the index is {}", len, index);
}

void const_panic_fmt(const Arguments& message, const Location& loc) {
  // `panic_str` doesn't return, so the line below is reached only when the message has no plain
  // text to offer.
  if (auto text = message.as_str(); text.is_some()) panic_str(*text, loc);
  panic_fmt(message, loc);
}

void assert_failed_inner(AssertKind kind, const fmt::DebugRef& left, const fmt::DebugRef& right,
                         const Arguments* message, const Location& loc) {
  const Str op = kind == AssertKind::Eq ? Str("==") : kind == AssertKind::Ne ? Str("!=") : Str("matches");
  // Pieces and arguments alternate, starting with a piece. For 1 and 2 under `Eq` this reads
  // "assertion failed: `(left == right)`", then "left: `1`," and "right: `2`" on lines of their
  // own. The fourth piece closes the last quote and adds a colon only if a message follows.
  const Str pieces[5] = {Str("assertion failed: `(left "), Str(" right)`\n  left: `"), Str("`,\n right: `"),
                         Str(message ? "`: " : "`"), Str()};
  // The operands come with their type already erased, as a value pointer and its format function,
  // so this one function serves all operand types.
  const ArgumentV1 args[4] = {ArgumentV1::new_display(op), ArgumentV1{left.value, left.fmt},
                              ArgumentV1{right.value, right.fmt},
                              message ? ArgumentV1::new_display(*message) : ArgumentV1{}};
  // Four pieces are used either way; without a message the fourth argument is an unset filler and
  // must stay out of the slice.
  const usize n = message ? 4 : 3;
  panic_fmt(Arguments::new_v1(slice::Slice<const Str>(pieces, 4), slice::Slice<const ArgumentV1>(args, n)), loc);
}

}  // namespace panicking

namespace result {
// `debug` must be the format function for the type `error` points to, as nothing here can check
// it. The output is the text, a colon and the error.
void unwrap_failed(Str text, const void* error, fmt::FmtFn debug, const Location& loc) {
  const Str pieces[2] = {Str(""), Str(": ")};
  const ArgumentV1 args[2] = {ArgumentV1::new_display(text), ArgumentV1{error, debug}};
  panicking::panic_fmt(Arguments::new_v1(slice::Slice<const Str>(pieces, 2), slice::Slice<const ArgumentV1>(args, 2)),
                       loc);
}
}  // namespace result

namespace option {
// `text` comes from the caller of `expect`, hence `panic_str`, which prints it unchanged.
void expect_failed(Str text, const Location& loc) { panicking::panic_str(text, loc); }
namespace detail {
void unwrap_none(const Location& loc) {
  panicking::panic(Str("called `Option::unwrap()` on a `None` value"), loc);
}
}  // namespace detail
}  // namespace option

namespace slice::index {

// Of the three forms, this one forwards to `_rt`, which prints the numbers, while `_ct` ignores
// them and panics with a fixed text. The end and order checks below follow the same pattern.
void slice_start_index_len_fail(usize index, usize len, const Location& loc) {
  slice_start_index_len_fail_rt(index, len, loc);
}
void slice_start_index_len_fail_rt(usize index, usize len, const Location& loc) {
  panicking::panic_at(loc, "range start index {} out of range for slice of length {}", index, len);
}
void slice_start_index_len_fail_ct(usize, usize, const Location& loc) {
  panicking::panic(Str("slice start index is out of range for slice"), loc);
}
void slice_end_index_len_fail(usize index, usize len, const Location& loc) {
  slice_end_index_len_fail_rt(index, len, loc);
}
void slice_end_index_len_fail_rt(usize index, usize len, const Location& loc) {
  panicking::panic_at(loc, "range end index {} out of range for slice of length {}", index, len);
}
void slice_end_index_len_fail_ct(usize, usize, const Location& loc) {
  panicking::panic(Str("slice end index is out of range for slice"), loc);
}
void slice_index_order_fail(usize start, usize end, const Location& loc) { slice_index_order_fail_rt(start, end, loc); }
// Unlike the two checks above it gets no length: a start of 4 with an end of 2 gives "slice index
// starts at 4 but ends at 2".
void slice_index_order_fail_rt(usize start, usize end, const Location& loc) {
  panicking::panic_at(loc, "slice index starts at {} but ends at {}", start, end);
}
void slice_index_order_fail_ct(usize, usize, const Location& loc) {
  panicking::panic(Str("slice index start is larger than end"), loc);
}
// Takes no index, because the bound it reports would lie one past the largest `usize` and has no
// value to print.
void slice_start_index_overflow_fail(const Location& loc) {
  panicking::panic(Str("attempted to index slice from after maximum usize"), loc);
}
void slice_end_index_overflow_fail(const Location& loc) {
  panicking::panic(Str("attempted to index slice up to maximum usize"), loc);
}

}  // namespace slice::index

namespace fmt {
Result Display<panic::location::Location>::fmt(const panic::location::Location& l, Formatter& f) {
  // Asks `file()` for the name, since `file_len` may be `UNMEASURED` and then is no length at all.
  return write_to(f, "{}:{}:{}", l.file(), l.line, l.col);
}

Result Display<panic::panic_info::PanicInfo>::fmt(const panic::panic_info::PanicInfo& info, Formatter& f) {
  KEEL_TRY(f.write_str(Str("panicked at ")));
  // A message wins over the payload. With no message, only a `Str` payload is shown; any other
  // type is left out, and the text goes straight on to the location.
  if (info.message_) {
    KEEL_TRY(write_to(f, "'{}', ", *info.message_));
  } else if (const Str* s = info.payload_.downcast_ref<Str>()) {
    KEEL_TRY(write_to(f, "'{}', ", *s));
  }
  // Dereferenced without a test, so `location_` must be set even though the `location()` accessor
  // allows for null.
  return write_to(f, "{}", *info.location_);
}
}  // namespace fmt

}  // namespace keel::core
