#include "keel/core/panicking.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/panic/panic_info.hpp"

namespace keel::core {

using fmt::ArgumentV1;
using fmt::Arguments;
using panic::location::Location;
using str::Str;

namespace {
// The payload placeholder a `PanicInfo` carries until the hook runs.
struct NoPayload {};
const NoPayload NO_PAYLOAD{};

KEEL_NORETURN void begin(const Arguments& message, const Location& loc, bool can_unwind) {
  panic::panic_info::PanicInfo info{any::AnyRef::of(NO_PAYLOAD), &message, &loc, can_unwind};
  keel_begin_unwind(&info);
}
}  // namespace

namespace panicking {

void panic(Str text, const Location& loc) {
  const Str pieces[1] = {text};
  begin(Arguments::new_const(slice::Slice<const Str>(pieces, 1)), loc, true);
}

void panic_str(Str text, const Location& loc) { panic(text, loc); }

void panic_fmt(const Arguments& message, const Location& loc) { begin(message, loc, true); }

void panic_nounwind_fmt(const Arguments& message, const Location& loc) { begin(message, loc, false); }

void panic_no_unwind() {
  const Str pieces[1] = {Str("panic in a function that cannot unwind")};
  begin(Arguments::new_const(slice::Slice<const Str>(pieces, 1)), KEEL_LOC("library/core/src/panicking", 106, 58),
        false);
}

void panic_bounds_check(usize index, usize len, const Location& loc) {
  panic_at(loc, "index out of bounds: the len is {} but the index is {}", len, index);
}

}  // namespace panicking

namespace result {
void unwrap_failed(Str text, const void* error, fmt::FmtFn debug, const Location& loc) {
  const Str pieces[2] = {Str(""), Str(": ")};
  const ArgumentV1 args[2] = {ArgumentV1::new_display(text), ArgumentV1{error, debug}};
  panicking::panic_fmt(Arguments::new_v1(slice::Slice<const Str>(pieces, 2), slice::Slice<const ArgumentV1>(args, 2)),
                       loc);
}
}  // namespace result

namespace option {
void expect_failed(Str text, const Location& loc) { panicking::panic_str(text, loc); }
namespace detail {
void unwrap_none(const Location& loc) {
  panicking::panic(Str("called `Option::unwrap()` on a `None` value"), loc);
}
}  // namespace detail
}  // namespace option

namespace slice::index {

void slice_start_index_len_fail(usize index, usize len, const Location& loc) {
  panicking::panic_at(loc, "range start index {} out of range for slice of length {}", index, len);
}
void slice_end_index_len_fail(usize index, usize len, const Location& loc) {
  panicking::panic_at(loc, "range end index {} out of range for slice of length {}", index, len);
}
void slice_index_order_fail(usize start, usize end, const Location& loc) {
  panicking::panic_at(loc, "slice index starts at {} but ends at {}", start, end);
}
void slice_start_index_overflow_fail(const Location& loc) {
  panicking::panic(Str("attempted to index slice from after maximum usize"), loc);
}
void slice_end_index_overflow_fail(const Location& loc) {
  panicking::panic(Str("attempted to index slice up to maximum usize"), loc);
}

}  // namespace slice::index

namespace fmt {
Result Display<panic::location::Location>::fmt(const panic::location::Location& l, Formatter& f) {
  return write_to(f, "{}:{}:{}", l.file(), l.line, l.col);
}
}  // namespace fmt

}  // namespace keel::core
