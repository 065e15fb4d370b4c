/*
 * Checks float parsing from its parts up to whole strings. The first tests pin the syntax parser,
 * the Decimal digit arithmetic, the product step and the bit-level traits with fixed values. The
 * later ones send complete strings through parse and compare the result bit for bit with strtod or
 * strtof, using fixed seeds and strings built to lie on or next to a rounding boundary.
 */
#include "keel/core/num/dec2flt/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "keel/core/num/dec2flt/decimal.hpp"
#include "keel/core/num/dec2flt/lemire.hpp"
#include "keel/core/num/dec2flt/parse.hpp"
#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"

namespace {

using keel::Str;
using keel::u64;
using keel::u8;
using namespace keel::core::num::dec2flt;

// The pointer is valid only while s lives and carries no length, so the tests keep the string in a
// local and pass its size separately.
const u8* B(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

TEST(Dec2Flt, ParseNumber) {
  struct Case {
    const char* text;
    bool ok;
    keel::i64 exponent;
    u64 mantissa;
    bool many;
  };
  // The mantissa keeps 19 digits and the exponent makes up for those dropped: 12345678901234567890
  // becomes 1234567890123456789 with exponent 1 and many set. Leading zeros use up none of the 19,
  // so 0.000000000000000000001 is 1 with exponent -21. The written exponent 999999 comes back cut
  // to 99999.
  const Case cases[] = {
      {"1.5e3", true, 2, 15, false},
      {".5", true, -1, 5, false},
      {"5.", true, 0, 5, false},
      {".", false, 0, 0, false},
      {"", false, 0, 0, false},
      {"1e", false, 0, 0, false},
      {"1e+", false, 0, 0, false},
      {"1e999999", true, 99999, 1, false},
      {"1_0", false, 0, 0, false},
      {"1.5x", false, 0, 0, false},
      {"12345678.12345678e-2", true, -10, 1234567812345678, false},
      {"12345678901234567890", true, 1, 1234567890123456789, true},
      {"0.000000000000000000001", true, -21, 1, false},
      {"0.99999999999999999999", true, -19, 9999999999999999999ull, true},
      {"123.45678901234567890123", true, -16, 1234567890123456789, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string s = c.text;
    auto r = parse::parse_number(B(s), s.size(), false);
    ASSERT_EQ(r.is_some(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r->exponent, c.exponent);
    EXPECT_EQ(r->mantissa, c.mantissa);
    EXPECT_EQ(r->many_digits, c.many);
  }
}

// The function reports how many bytes matched, not whether all did: "infinit" gives 3 and
// "infinityx" gives 8. A caller has to compare the count with the full length to reject them.
TEST(Dec2Flt, InfRest) {
  for (auto [t, n] : {std::pair<const char*, keel::usize>{"infinity", 8}, {"INFinITY", 8}, {"infinit", 3}, {"inf", 3},
                      {"infinityx", 8}}) {
    std::string s = t;
    EXPECT_EQ(parse::parse_partial_inf_nan::parse_inf_rest(B(s), s.size()), n) << t;
  }
}

TEST(Dec2Flt, DecimalRound) {
  struct Case {
    const char* text;
    bool truncated;
    u64 want;
  };
  // 2.5 and 3.5 are ties and go to the even neighbour, 2 and 4. With truncated set, 2.5 stands for
  // something slightly larger and goes to 3. 1e19 has point_position 20, above the limit of 18, so
  // it saturates.
  for (Case c : {Case{"2.5", false, 2}, Case{"3.5", false, 4}, Case{"2.5000001", false, 3}, Case{"2.5", true, 3},
                 Case{"0.4", false, 0}, Case{"1e19", false, ~u64{0}}, Case{"123456789012345678.5", false, 123456789012345678}}) {
    SCOPED_TRACE(c.text);
    std::string s = c.text;
    decimal::Decimal d;
    decimal::parse_decimal(B(s), s.size(), d);
    // parse_decimal resets the flag, so it has to be forced after the call.
    d.truncated = d.truncated || c.truncated;
    EXPECT_EQ(d.round(), c.want);
  }
  // Shifts by powers of two are exact: 3 * 2^50 / 2^50.
  decimal::Decimal d;
  std::string three = "3";
  decimal::parse_decimal(B(three), 1, d);
  d.left_shift(50);
  EXPECT_EQ(d.round(), 3ull << 50);
  d.right_shift(49);
  d.right_shift(1);
  EXPECT_EQ(d.round(), 3u);
}

TEST(Dec2Flt, Lemire) {
  auto p = lemire::compute_product_approx(0, 0xF000000000000000ull, 55);
  EXPECT_EQ(p.hi, 0x7800000000000000ull);
  EXPECT_EQ(p.lo, 0u);
  EXPECT_EQ(lemire::power(1), 66);  // floor(log2 10) + 63
  // The shift in power rounds towards minus infinity: -217706 >> 16 is -4, which gives 59.
  EXPECT_EQ(lemire::power(-1), 59);
  KEEL_EXPECT_PANIC((void)lemire::compute_product_approx(309, 1, 55), "index out of bounds");
}

TEST(Dec2Flt, RawFloat) {
  EXPECT_EQ(integer_decode(1.0).mantissa, 1ull << 52);
  EXPECT_EQ(integer_decode(1.0).exponent, -52);
  EXPECT_EQ(integer_decode(-1.0f).sign, -1);
  // The smallest subnormal has fraction 1, doubled to 2 to go with exponent -150: 2 * 2^-150 is
  // 2^-149.
  EXPECT_EQ(integer_decode(std::numeric_limits<float>::denorm_min()).exponent, -150);
  EXPECT_EQ(integer_decode(std::numeric_limits<float>::denorm_min()).mantissa, 2u);
  EXPECT_EQ(classify(0.0), keel::core::num::FpCategory::Zero);
  EXPECT_EQ(classify(1e-310), keel::core::num::FpCategory::Subnormal);
  EXPECT_EQ(classify(-INFINITY), keel::core::num::FpCategory::Infinite);
  EXPECT_EQ(classify(std::nanf("")), keel::core::num::FpCategory::Nan);
  EXPECT_EQ(classify(1.0f), keel::core::num::FpCategory::Normal);
  EXPECT_EQ(RawFloat<double>::from_u64((1ull << 53) + 1), 9007199254740992.0);
  EXPECT_EQ(RawFloat<float>::pow10_fast_path(11), 0.0f);
  EXPECT_EQ(RawFloat<double>::pow10_fast_path(22), 1e22);
}

TEST(Dec2Flt, ErrorsAndSpellings) {
  using keel::core::num::parse;
  EXPECT_EQ(parse<double>("").unwrap_err().kind, FloatErrorKind::Empty);
  // A lone sign is Invalid, not Empty, because the text itself has a byte. Only one sign is taken
  // off, so "--1" and "+-1" fail.
  for (const char* bad : {"-", "+", ".", "e5", "1e", "1.2.3", " 1", "1 ", "0x10", "nan1", "infin", "in", "1,5", "--1", "+-1", "infinityy"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse<double>(Str(bad)).unwrap_err().kind, FloatErrorKind::Invalid);
    EXPECT_EQ(parse<float>(Str(bad)).unwrap_err().kind, FloatErrorKind::Invalid);
  }
  // The out-of-line routines agree with the inline one.
  EXPECT_EQ(*dec2flt_f64("2.5e-3"), 0.0025);
  EXPECT_EQ(*dec2flt_f32("0.1"), 0.1f);
  EXPECT_EQ(dec2flt_f64("x").unwrap_err().kind, FloatErrorKind::Invalid);
  EXPECT_EQ(*dec2flt_f64("-infinity"), -INFINITY);
  EXPECT_TRUE(std::isnan(*parse<double>("NaN")));
  EXPECT_TRUE(std::isnan(*parse<float>("-nan")));
  EXPECT_EQ(*parse<double>("inf"), INFINITY);
  EXPECT_EQ(*parse<double>("-Infinity"), -INFINITY);
  EXPECT_EQ(*parse<float>("+INF"), INFINITY);
  EXPECT_TRUE(std::signbit(*parse<double>("-0")));
  EXPECT_TRUE(std::signbit(*parse<double>("-1e-500")));
  EXPECT_EQ(std::string(keel::format("{}", pfe_empty()).as_str()), "cannot parse float from empty string");
  EXPECT_EQ(std::string(keel::format("{}", pfe_invalid()).as_str()), "invalid float literal");
  EXPECT_EQ(std::string(keel::format("{:?}", pfe_invalid()).as_str()), "ParseFloatError { kind: Invalid }");
  EXPECT_EQ(std::string(pfe_empty().description()), "cannot parse float from empty string");
}

// Demands identical bits, since == would accept 0 for -0. The float case uses strtof because
// rounding to double first and then to float can give a different result. A failed ASSERT returns
// from this helper only, so the caller's loop goes on.
template <class F>
void expect_same(const std::string& s) {
  F want;
  if constexpr (sizeof(F) == 8) want = std::strtod(s.c_str(), nullptr);
  else want = std::strtof(s.c_str(), nullptr);
  auto got = keel::core::num::parse<F>(Str(s));
  ASSERT_TRUE(got.is_ok()) << s;
  ASSERT_EQ(std::memcmp(&*got, &want, sizeof(F)), 0) << s << " got " << static_cast<double>(*got) << " want "
                                                   << static_cast<double>(want);
}

// Builds 1 to 30 random digits plus up to 4 zeros, with the point anywhere from before the first
// digit to after the last. The lengths fall on both sides of the 19 digits a mantissa keeps. Both
// exponent bounds are inclusive.
std::string random_decimal(std::mt19937_64& rng, int min_exp, int max_exp) {
  int ndig = 1 + static_cast<int>(rng() % 30);
  std::string digits;
  for (int i = 0; i < ndig; ++i) digits += static_cast<char>('0' + rng() % 10);
  if (rng() % 4 == 0) digits += std::string(rng() % 5, '0');
  std::string s;
  if (rng() % 2) s += '-';
  size_t point = rng() % (digits.size() + 1);
  s += digits.substr(0, point);
  if (point < digits.size() || rng() % 2) s += "." + digits.substr(point);
  if (s == "." || s == "-.") s += "0";
  int e = min_exp + static_cast<int>(rng() % static_cast<unsigned>(max_exp - min_exp + 1));
  s += (rng() % 2 ? "e" : "E") + std::to_string(e);
  return s;
}

TEST(Dec2Flt, RandomDecimalsAgainstStrtod) {
  std::mt19937_64 rng(1234);
  for (int i = 0; i < 60000; ++i) expect_same<double>(random_decimal(rng, -345, 310));
  for (int i = 0; i < 60000; ++i) expect_same<float>(random_decimal(rng, -50, 40));
  // Short plain decimals, the common case.
  for (int i = 0; i < 20000; ++i) {
    char b[64];
    snprintf(b, sizeof b, "%.*f", static_cast<int>(rng() % 8), static_cast<double>(rng() % 10000000) / 1000.0);
    expect_same<double>(b);
    expect_same<float>(b);
  }
}

// Exactly halfway between two neighbours, just below and just above, and the same with more
// than 768 digits.
TEST(Dec2Flt, HalfwayCasesAgainstStrtod) {
  std::mt19937_64 rng(77);
  std::vector<char> buf(1500);
  // Takes "%e" output apart: "1.2500e+10" gives "1.25" and "e+10", with neighbours "1.2499999" and
  // "1.251".
  auto check_mid = [&](const std::string& mid, bool dbl) {
    size_t e = mid.find('e');
    std::string mant = mid.substr(0, e), ex = mid.substr(e);
    size_t last = mant.find_last_not_of('0');
    std::string trimmed = mant.substr(0, last + 1);
    std::string below = trimmed, above = trimmed + "1";
    // below: decrement the last digit (it is non-zero).
    below.back() = static_cast<char>(below.back() - 1);
    below += std::string(5, '9');
    // The final 1 lies beyond the 768 digits a Decimal stores, so there it can count only through
    // truncated; without that flag the value would look like a tie.
    std::string longer = trimmed + std::string(800, '0') + "1";
    for (const std::string& s : {trimmed + ex, below + ex, above + ex, longer + ex, trimmed + std::string(900, '0') + ex}) {
      if (dbl) expect_same<double>(s);
      else expect_same<float>(s);
    }
  };
  for (int i = 0; i < 3000; ++i) {
    // Clears the sign and the lowest exponent bit, so the exponent field is never all ones and v
    // is finite.
    u64 bits = rng() & 0x7FEFFFFFFFFFFFFFull;
    double v;
    std::memcpy(&v, &bits, 8);
    // The midpoint needs one bit more than a double has, so this relies on a wider long double.
    // The 1100 decimals below print it in full.
    long double mid = (static_cast<long double>(v) + static_cast<long double>(std::nextafter(v, INFINITY))) / 2;
    snprintf(buf.data(), buf.size(), "%.1100Le", mid);
    check_mid(buf.data(), true);
  }
  for (int i = 0; i < 3000; ++i) {
    keel::u32 bits = static_cast<keel::u32>(rng()) & 0x7F7FFFFFu;
    float v;
    std::memcpy(&v, &bits, 4);
    double mid = (static_cast<double>(v) + static_cast<double>(std::nextafterf(v, INFINITY))) / 2;
    snprintf(buf.data(), buf.size(), "%.200e", mid);
    check_mid(buf.data(), false);
  }
}

TEST(Dec2Flt, RangeEnds) {
  // Half the smallest subnormal double lies between the strings ending in 327e-324 and 328e-324,
  // so the first gives 0 and the second the subnormal. At the top, 1.7976931348623158e308 still
  // rounds to the largest double and 1.7976931348623159e308 to infinity.
  for (const char* s : {"1e-400", "2.4703282292062327e-324", "2.4703282292062328e-324", "4.9406564584124654e-324",
                        "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
                        "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "1e400", "0e999999",
                        "0.0000000000000000000000000000000000000000000000001e-300", "1e-999999", "9e999999"}) {
    expect_same<double>(s);
    expect_same<float>(s);
  }
  // The number ending in 448e38 is 2^128 - 2^103, exactly halfway between the largest float and
  // 2^128. The tie goes to the even side, which is infinity.
  for (const char* s : {"1.4e-45", "7.006492321624085354618e-46", "7.006492321624085354619e-46", "3.4028235e38",
                        "3.40282356779733661637539395458142568448e38", "3.40282356779733661637539395458142568449e38",
                        "1.17549435e-38", "1e39"})
    expect_same<float>(s);
}

}  // namespace
