/*
 * Compiles the out-of-line entry to the inline parser and measures how much of an infinity
 * spelling the input matches.
 */
#include "keel/core/num/dec2flt/parse.hpp"

#include "keel/core/num/dec2flt/common.hpp"

namespace keel::core::num::dec2flt::parse {

option::Option<number::Number> parse_number(const u8* s, usize n, bool negative) noexcept {
  return parse_number_inline(s, n, negative);
}

namespace parse_partial_inf_nan {
usize parse_inf_rest(const u8* s, usize n) noexcept {
  // Setting bit 0x20 folds ASCII case; a cut-off tail such as "infinit" also gives 3.
  if (n >= 8) {
    static constexpr char INITY[] = "inity";
    for (usize i = 0; i < 5; ++i)
      if ((s[3 + i] | 0x20) != INITY[i]) return 3;
    return 8;
  }
  return 3;
}
}  // namespace parse_partial_inf_nan

}  // namespace keel::core::num::dec2flt::parse
