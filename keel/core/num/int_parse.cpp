/*
 * Provides the compiled side of integer parsing: the panic that from_str_radix raises before it
 * reads a digit, and explicit instantiations of that template.
 */
#include "keel/core/num/int_parse.hpp"

#include "keel/core/fmt/format_string.hpp"

namespace keel::core::num {

void from_str_radix_panic(u32 radix, const panic::location::Location& loc) {
  panicking::panic_at(loc, "from_str_radix_int: must lie in the range `[2, 36]` - found {}", radix);
}

// The routine for each integer type, compiled into the library.
#define KEEL_INT_PARSE_INSTANCE(T)                                                                             \
  template KEEL_EXPORT result::Result<T, ParseIntError> from_str_radix<T>(str::Str, u32,                       \
                                                                          const panic::location::Location&);
// long long is listed besides i64 because it is a distinct type where i64 is long; naming one type
// twice would be a duplicate explicit instantiation.
KEEL_INT_PARSE_INSTANCE(i8)
KEEL_INT_PARSE_INSTANCE(i16)
KEEL_INT_PARSE_INSTANCE(i32)
KEEL_INT_PARSE_INSTANCE(i64)
KEEL_INT_PARSE_INSTANCE(i128)
KEEL_INT_PARSE_INSTANCE(u8)
KEEL_INT_PARSE_INSTANCE(u16)
KEEL_INT_PARSE_INSTANCE(u32)
KEEL_INT_PARSE_INSTANCE(u64)
KEEL_INT_PARSE_INSTANCE(u128)
KEEL_INT_PARSE_INSTANCE(long long)
KEEL_INT_PARSE_INSTANCE(unsigned long long)
#undef KEEL_INT_PARSE_INSTANCE

}  // namespace keel::core::num
