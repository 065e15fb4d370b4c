#include "keel/core/num/float_fmt.hpp"

#include "keel/core/num/flt2dec/mod.hpp"
#include "keel/core/num/flt2dec/strategy/grisu.hpp"
#include "keel/core/num/flt2dec/strategy/shortest.hpp"

namespace keel::core::fmt::float_ {

namespace flt2dec = ::keel::core::num::flt2dec;
namespace grisu = ::keel::core::num::flt2dec::strategy::grisu;
using ::keel::core::num::fmt::Part;

namespace {
constexpr usize EXACT_BUF = 1024;

inline flt2dec::Sign sign_of(bool plus) { return plus ? flt2dec::Sign::MinusPlus : flt2dec::Sign::Minus; }

template <class F>
__attribute__((noinline)) Result decimal_exact(Formatter& f, F v, bool sign_plus, usize precision) {
  u8 buf[EXACT_BUF];
  Part parts[4];
  auto out = flt2dec::to_exact_fixed_str(grisu::format_exact, v, sign_of(sign_plus), precision, buf, parts);
  return f.pad_formatted_parts(out);
}
template <class F>
__attribute__((noinline)) Result decimal_shortest(Formatter& f, F v, bool sign_plus, usize min_precision) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[4];
  auto out = flt2dec::to_shortest_str(::keel::core::num::flt2dec::strategy::shortest::format_shortest, v, sign_of(sign_plus), min_precision, buf, parts);
  return f.pad_formatted_parts(out);
}
template <class F>
__attribute__((noinline)) Result exponential_exact(Formatter& f, F v, bool sign_plus, usize ndigits, bool upper) {
  u8 buf[EXACT_BUF];
  Part parts[6];
  auto out = flt2dec::to_exact_exp_str(grisu::format_exact, v, sign_of(sign_plus), ndigits, upper, buf, parts);
  return f.pad_formatted_parts(out);
}
template <class F>
__attribute__((noinline)) Result exponential_shortest(Formatter& f, F v, bool sign_plus, bool upper) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[6];
  auto out = flt2dec::to_shortest_exp_str(::keel::core::num::flt2dec::strategy::shortest::format_shortest, v, sign_of(sign_plus), 0, 0, upper, buf, parts);
  return f.pad_formatted_parts(out);
}
}  // namespace

Result float_to_decimal_common_exact(Formatter& f, f64 v, bool sp, usize p) { return decimal_exact(f, v, sp, p); }
Result float_to_decimal_common_exact(Formatter& f, f32 v, bool sp, usize p) { return decimal_exact(f, v, sp, p); }
Result float_to_decimal_common_shortest(Formatter& f, f64 v, bool sp, usize p) { return decimal_shortest(f, v, sp, p); }
Result float_to_decimal_common_shortest(Formatter& f, f32 v, bool sp, usize p) { return decimal_shortest(f, v, sp, p); }
Result float_to_exponential_common_exact(Formatter& f, f64 v, bool sp, usize n, bool up) {
  return exponential_exact(f, v, sp, n, up);
}
Result float_to_exponential_common_exact(Formatter& f, f32 v, bool sp, usize n, bool up) {
  return exponential_exact(f, v, sp, n, up);
}
Result float_to_exponential_common_shortest(Formatter& f, f64 v, bool sp, bool up) {
  return exponential_shortest(f, v, sp, up);
}
Result float_to_exponential_common_shortest(Formatter& f, f32 v, bool sp, bool up) {
  return exponential_shortest(f, v, sp, up);
}

}  // namespace keel::core::fmt::float_
