/*
 * Checks float-to-decimal conversion against independent references: shortest digits against
 * std::to_chars, exact digits against glibc's snprintf, and Grisu against Dragon for both.
 * Boundary values and fixed-seed random ones go through decoder::decode into the digit generators,
 * or through the layout functions into parts that `render` turns into text. The references write
 * exponents differently and break some ties differently, so small helpers first bring them to this
 * library's form or recognise the permitted difference. The later tests pin decoding, carries,
 * layouts, assertion texts and the formatter traits to literal results. Tests share no state, so
 * they can run in any order.
 */
#include "keel/core/num/flt2dec/mod.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "keel/core/num/flt2dec/strategy/dragon.hpp"
#include "keel/core/num/flt2dec/strategy/grisu.hpp"
#include "keel/core/num/float_fmt.hpp"
#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/testing/panics.hpp"

namespace {

using namespace keel::core::num::flt2dec;
namespace grisu = strategy::grisu;
namespace dragon = strategy::dragon;
using keel::core::num::fmt::Formatted;
using keel::core::num::fmt::Part;

// A result that does not fit in `out` is recorded as a failure and yields an empty string, so the
// caller's comparison still runs instead of reading an empty option.
std::string render(const Formatted& f) {
  char out[2048];
  auto n = f.write(keel::Slice<keel::u8>(reinterpret_cast<keel::u8*>(out), sizeof out));
  EXPECT_TRUE(n.is_some());
  return std::string(out, n.is_some() ? *n : 0);
}

// `prec` counts digits after the point, as in `%.*f`. The digit buffer need not hold the zeros of
// a long precision: the longest exact f64 expansion is under 800 digits, and 1024 bytes cover it.
template <class F>
std::string keel_fixed(F v, size_t prec) {
  keel::u8 buf[1024];
  Part parts[4];
  return render(to_exact_fixed_str(grisu::format_exact, v, Sign::Minus, prec, buf, parts));
}
// `ndigits` counts all significant digits, the one before the point included, so it is one more
// than the precision of `%.*e`: 3 digits of 1500 give "1.50e3", which printf writes with precision
// 2.
template <class F>
std::string keel_exp(F v, size_t ndigits) {
  keel::u8 buf[1024];
  Part parts[6];
  return render(to_exact_exp_str(grisu::format_exact, v, Sign::Minus, ndigits, false, buf, parts));
}

// glibc's %e as this library's exponent form: "1.50e+03" -> "1.50e3".
std::string c_exp(double v, int prec) {
  // Sized for the longest request in check_exact: precision 999 plus sign, leading digit, point
  // and exponent stays below 1200. A smaller buffer would truncate the text and could lose the 'e'
  // that the next step searches for.
  char b[1200];
  snprintf(b, sizeof b, "%.*e", prec, v);
  std::string s(b);
  size_t e = s.find('e');
  // Reading the exponent as a number drops the plus sign and the zero padding: "+03" becomes 3 and
  // "-07" becomes -7.
  int x = std::atoi(s.c_str() + e + 1);
  return s.substr(0, e) + "e" + std::to_string(x);
}
// glibc's %f, except that an exact half with no digit kept rounds up here (0.5 -> "1"), where
// glibc takes the even "0".
std::string c_fixed(double v, int prec) {
  if (prec == 0 && std::fabs(v) == 0.5) return std::signbit(v) ? "-1" : "1";
  // The largest double has 309 digits before the point and check_exact asks for at most 799 after
  // it, so 2000 bytes are never filled.
  std::vector<char> b(2000);
  snprintf(b.data(), b.size(), "%.*f", prec, v);
  return std::string(b.data());
}

// The shortest digits and exponent k (value = 0.d1d2... * 10^k) from std::to_chars.
template <class F>
Digits oracle_shortest(F v, std::string& digits) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific);
  std::string s(b, r.ptr);
  size_t e = s.find('e');
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.' && s[i] != '-') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // to_chars puts the point after the first digit, while `Digits` puts it before, hence the added
  // 1: 1234.5 is "1.2345e+03", which becomes digits 12345 with k = 4, that is 0.12345 * 10^4.
  return Digits{digits.size(), static_cast<keel::i16>(std::atoi(s.c_str() + e + 1) + 1)};
}

template <class F>
std::vector<F> boundary_values() {
  using L = std::numeric_limits<F>;
  std::vector<F> v = {L::denorm_min(), L::min(), L::max(), L::epsilon(), std::nextafter(L::min(), F(0)),
                      std::nextafter(L::max(), F(0)), F(1), F(0.1), F(0.3), F(2) / F(3)};
  // At a power of two the gap to the next lower float is usually half the gap to the next higher
  // one, so the rounding interval is lopsided. The loop starts at the smallest subnormal, 2^-1074
  // for f64.
  for (int e = L::min_exponent - L::digits; e < L::max_exponent; ++e) v.push_back(std::ldexp(F(1), e));
  for (int e = L::min_exponent10 - 5; e <= L::max_exponent10; ++e) {
    F p = static_cast<F>(std::pow(10.0L, e));
    // Keeps zero and infinity out of the list, because check_shortest requires each value to
    // decode as `Finite`.
    if (p > 0 && std::isfinite(p)) {
      v.push_back(p);
      v.push_back(std::nextafter(p, F(0)));
      v.push_back(std::nextafter(p, L::infinity()));
    }
  }
  return v;
}

// Whether v lies exactly halfway between the two same-length digit strings `lo` and `hi`
// (`hi` one unit of the last digit above `lo`).
template <class F>
bool is_exact_tie(F v, const std::string& lo, const std::string& hi) {
  if (lo.size() != hi.size()) return false;
  std::string up = lo;
  // Adds one to the decimal string, carrying from the right: "129" becomes "130". A string of
  // nines wraps to zeros, which cannot equal a `hi` without a leading zero, so that case is no
  // tie.
  for (size_t i = up.size(); i-- > 0;) {
    if (up[i] == '9') { up[i] = '0'; continue; }
    ++up[i];
    break;
  }
  if (up != hi) return false;
  char b[1200];
  // A double has at most 767 significant decimal digits, so 1100 places print its exact value with
  // no rounding. A shorter print could round a near tie into an apparent one.
  snprintf(b, sizeof b, "%.1100e", static_cast<double>(v));
  std::string exact;
  for (char* c = b; *c && *c != 'e'; ++c)
    if (*c != '.') exact += *c;
  // The exact digits must be `lo`, then a 5, then only zeros. With lo = "12", 12500... is a tie,
  // while 12501... is nearer to "13" and is rejected here.
  if (exact.compare(0, lo.size(), lo) != 0 || exact[lo.size()] != '5') return false;
  return exact.find_first_not_of('0', lo.size() + 1) == std::string::npos;
}

// The empty range 0, 0 for the decimal layout forces the exponent form at every magnitude, so even
// the extreme values give short text for the round trip.
template <class F>
std::string keel_shortest_text(F v) {
  keel::u8 buf[MAX_SIG_DIGITS];
  Part parts[6];
  return render(to_shortest_exp_str(grisu::format_shortest, v, Sign::Minus, 0, 0, false, buf, parts));
}

// Random bit patterns spread the values over all exponents, which a uniform range of reals would
// not. Infinities, NaN and zero are drawn again, and the sign is dropped because the digits do not
// depend on it.
template <class F, class Bits>
F random_finite(std::mt19937_64& rng) {
  for (;;) {
    F v;
    Bits b = static_cast<Bits>(rng());
    std::memcpy(&v, &b, sizeof v);
    if (std::isfinite(v) && v != 0) return std::fabs(v);
  }
}

// Returns void because the ASSERT macros leave the function by a plain return. The seed depends
// only on the type's size, so a failing value comes up again on the next run.
template <class F, class Bits>
void check_shortest(int count) {
  std::mt19937_64 rng(sizeof(F));
  std::vector<F> values = boundary_values<F>();
  for (int i = 0; i < count; ++i) values.push_back(random_finite<F, Bits>(rng));
  int n = 0;
  for (F v : values) {
    auto dec = decoder::decode(v);
    ASSERT_EQ(dec.full.kind, FullDecoded::Finite);
    keel::u8 buf[MAX_SIG_DIGITS];
    Digits g = grisu::format_shortest(dec.full.finite, buf);
    std::string got(reinterpret_cast<char*>(buf), g.len), want;
    Digits w = oracle_shortest(v, want);
    // The order of the arguments matters: to_chars' digits are the lower candidate and Grisu's the
    // upper. A tie resolved downwards by Grisu is therefore still reported as a mismatch.
    if (got != want && is_exact_tie(v, want, got)) {
      // Two candidates equally close to v: this library takes the larger, to_chars the even one.
      // (checked for Dragon agreement and round trip below)
    } else {
      ASSERT_EQ(got, want) << "value " << static_cast<double>(v);
      ASSERT_EQ(g.exp, w.exp) << "value " << static_cast<double>(v);
    }
    // The same digits from Dragon, on every tenth value and all boundary values.
    if (n++ % 10 == 0 || n < 3000) {
      keel::u8 dbuf[MAX_SIG_DIGITS];
      Digits d = dragon::format_shortest(dec.full.finite, dbuf);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(dbuf), d.len), got) << static_cast<double>(v);
      ASSERT_EQ(d.exp, g.exp);
    }
    // And the text reads back as the same value.
    std::string text = keel_shortest_text(v);
    // Parsing as F itself matters: shortest f32 digits identify the value only among f32 values.
    // If parsing fails, `back` stays zero and the comparison fails, as no tested value is zero.
    F back{};
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(back, v) << text;
  }
}


TEST(Flt2Dec, ShortestMatchesToCharsF64) { check_shortest<double, keel::u64>(200000); }
TEST(Flt2Dec, ShortestMatchesToCharsF32) { check_shortest<float, keel::u32>(150000); }

// Exact digits: Grisu (with its fall-back) and Dragon agree, and both equal glibc's exact output.
template <class F, class Bits>
void check_exact(int count) {
  std::mt19937_64 rng(99 + sizeof(F));
  std::vector<F> values = boundary_values<F>();
  for (int i = 0; i < count; ++i) values.push_back(random_finite<F, Bits>(rng));
  // Short decimals as well: they hit exact ties and long zero runs.
  for (int i = 0; i < count / 4; ++i) values.push_back(static_cast<F>((rng() % 100000) / 8.0 / std::pow(10.0, rng() % 6)));
  int n = 0;
  for (F v : values) {
    // The short decimals can come out as zero, for which decode fills in no finite part to
    // generate digits from.
    if (v == 0) continue;
    ++n;
    // Precisions are mostly 0 to 40. Every 97th value asks for 100 to 799 places instead, reaching
    // past the last non-zero digit of many values and into zero padding.
    int fprec = static_cast<int>(rng() % 41);
    if (n % 97 == 0) fprec = 100 + static_cast<int>(rng() % 700);
    int eprec = static_cast<int>(rng() % 41);
    if (n % 89 == 0) eprec = 100 + static_cast<int>(rng() % 900);
    ASSERT_EQ(keel_fixed(v, fprec), c_fixed(v, fprec)) << static_cast<double>(v) << " %." << fprec << "f";
    ASSERT_EQ(keel_exp(v, eprec + 1), c_exp(v, eprec)) << static_cast<double>(v) << " %." << eprec << "e";
    // Both generators directly, with a digit limit and with a position limit.
    auto dec = decoder::decode(v).full.finite;
    keel::u8 gb[1024], db[1024];
    keel::usize len = 1 + rng() % 30;
    // A position limit from -40 to 19 stops generation at that power of ten, even above the
    // value's leading digit, in which case there may be no digits at all.
    keel::i16 limit = static_cast<keel::i16>(static_cast<int>(rng() % 60) - 40);
    // The lowest i16 lies below any digit position, so every third value is cut by the buffer
    // length alone.
    if (n % 3 == 0) limit = -32768;
    Digits g = grisu::format_exact(dec, keel::Slice<keel::u8>(gb, len), limit);
    Digits d = dragon::format_exact(dec, keel::Slice<keel::u8>(db, len), limit);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(gb), g.len), std::string(reinterpret_cast<char*>(db), d.len))
        << static_cast<double>(v) << " len " << len << " limit " << limit;
    // With no digits the exponent has no exact meaning, so the generators may differ there; both
    // need only place it at or below the limit.
    if (g.len > 0) ASSERT_EQ(g.exp, d.exp) << static_cast<double>(v);
    else ASSERT_TRUE(g.exp <= limit && d.exp <= limit);
  }
}
TEST(Flt2Dec, ExactMatchesPrintfF64) { check_exact<double, keel::u64>(20000); }
TEST(Flt2Dec, ExactMatchesPrintfF32) { check_exact<float, keel::u32>(10000); }

TEST(Flt2Dec, Decode) {
  using decoder::Decoded;
  // 1.0 has the significand 2^52, the lowest of its binade, so it is scaled by 4 to 2^54 to keep
  // the half gaps whole: 1 below and 2 above. The exponent is 1023 - 1023 - 52 - 2 = -54.
  EXPECT_EQ(decoder::decode(1.0).full.finite, (Decoded{1ull << 54, 1, 2, -54, true}));
  // The fraction 1 is doubled to 2 and the exponent lowered to match: 2 * 2^-1075 is 2^-1074.
  EXPECT_EQ(decoder::decode(std::numeric_limits<double>::denorm_min()).full.finite, (Decoded{2, 1, 1, -1075, true}));
  EXPECT_EQ(decoder::decode(3.0f).full.finite, (Decoded{(3u << 22) * 2, 1, 1, -23, true}));
  EXPECT_TRUE(decoder::decode(-0.0).negative);
  EXPECT_EQ(decoder::decode(-0.0).full.kind, FullDecoded::Zero);
  EXPECT_EQ(decoder::decode(std::nan("")).full.kind, FullDecoded::Nan);
  EXPECT_EQ(decoder::decode(-INFINITY).full.kind, FullDecoded::Infinite);
  // -1075 is the exponent of a decoded f64 subnormal, and the resulting 827 stays within the
  // 1024-byte digit buffers used in these tests.
  EXPECT_EQ(estimate_max_buf_len(-1075), 21u + 806u);
  EXPECT_EQ(estimate_max_buf_len(100), 21u + 31u);
}

TEST(Flt2Dec, RoundUp) {
  struct Case { const char* in; const char* out; int carry; };
  // The digits change in place and the length stays the same, so a carry out of the top returns
  // one more digit to append: 999 + 1 is 1000, kept as "100" plus '0'. An empty buffer returns the
  // '1' itself.
  for (Case c : {Case{"123", "124", 0}, Case{"129", "130", 0}, Case{"999", "100", '0'}, Case{"", "", '1'}}) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    auto r = round_up(reinterpret_cast<keel::u8*>(s.data()), s.size());
    EXPECT_EQ(s, c.out);
    EXPECT_EQ(r.is_some() ? *r : 0, c.carry);
  }
}

TEST(Flt2Dec, Layouts) {
  Part parts[6];
  // The digits stand for 0.d1d2... * 10^k and `m` is the least number of fractional digits: "123"
  // with k = 1 and m = 4 is 1.23, padded to "1.2300".
  auto dec = [&](const char* d, int k, size_t m) {
    return render(Formatted{"", digits_to_dec_str(keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(d), strlen(d)),
                                                 static_cast<keel::i16>(k), m, parts)});
  };
  // Here `m` is the least number of significant digits, and the printed exponent is k - 1: "1"
  // with k = -5 and m = 3 gives "1.00e-6".
  auto exp = [&](const char* d, int k, size_t m, bool up) {
    return render(Formatted{"", digits_to_exp_str(keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(d), strlen(d)),
                                                 static_cast<keel::i16>(k), m, up, parts)});
  };
  EXPECT_EQ(dec("123", -2, 0), "0.00123");
  EXPECT_EQ(dec("123", -2, 8), "0.00123000");
  EXPECT_EQ(dec("123", 1, 4), "1.2300");
  EXPECT_EQ(dec("123", 5, 0), "12300");
  EXPECT_EQ(dec("123", 5, 2), "12300.00");
  EXPECT_EQ(exp("123", 5, 0, false), "1.23e4");
  EXPECT_EQ(exp("1", 5, 0, true), "1E4");
  EXPECT_EQ(exp("1", -5, 3, false), "1.00e-6");
  // The inline writer gives the same bytes as Formatted::write.
  for (double v : {0.0, -1.5, 1e-300, 123456789.125, 1e22, 5e-324, -static_cast<double>(INFINITY)}) {
    // Both results are alive at once in the list below, so each needs its own digit buffer and
    // parts array; sharing them would let the second call overwrite the first.
    keel::u8 d1[1024], d2[1024];
    Part p1[6], p2[6];
    for (auto f : {to_exact_fixed_str(grisu::format_exact, v, Sign::MinusPlus, 40, d1, p1),
                   to_shortest_exp_str(grisu::format_shortest, v, Sign::Minus, -4, 16, true, d2, p2)}) {
      char out[2048];
      // write_formatted is given no length, so `out` must already be large enough for the whole
      // text.
      keel::usize n = write_formatted(f, reinterpret_cast<keel::u8*>(out));
      EXPECT_EQ(std::string(out, n), render(f));
    }
  }
  // The expected text is a pattern, hence the escaped parentheses. It names the one precondition
  // each call breaks, so a different assertion firing first fails the test.
  keel::u8 small[4];
  KEEL_EXPECT_PANIC(to_shortest_str(grisu::format_shortest, 1.0, Sign::Minus, 0, small, parts),
               "assertion failed: buf.len\\(\\) >= MAX_SIG_DIGITS");
  keel::u8 buf[32];
  KEEL_EXPECT_PANIC(to_exact_exp_str(grisu::format_exact, 1.0, Sign::Minus, 0, false, buf, parts),
               "assertion failed: ndigits > 0");
  KEEL_EXPECT_PANIC(to_shortest_exp_str(grisu::format_shortest, 1.0, Sign::Minus, 1, 0, false, buf, parts),
               "assertion failed: dec_bounds.0 <= dec_bounds.1");
  KEEL_EXPECT_PANIC(to_shortest_str(grisu::format_shortest, 1.0, Sign::Minus, 0, buf, keel::Slice<Part>(parts, 3)),
               "assertion failed: parts.len\\(\\) >= 4");
}

std::string S(const keel::String& s) { return std::string(s.as_str()); }

TEST(FloatFmt, Traits) {
  struct Case { std::string got; const char* want; };
  // 0.125, 0.375 and 2.5 are exact in binary, so they are true ties and go to the even digit:
  // "0.12", "0.38" and "2". 0.5 at precision 0 keeps no digit and goes up to "1". 9.999 with one
  // place carries into a new digit and gives "1.0e1", and -0.01 rounded to zero keeps its sign.
  const Case cases[] = {
      {S(keel::format("{}", 1.0)), "1"},
      {S(keel::format("{}", 0.1)), "0.1"},
      {S(keel::format("{}", 1e16)), "10000000000000000"},
      {S(keel::format("{}", 1.5e-7)), "0.00000015"},
      {S(keel::format("{}", -0.0)), "-0"},
      {S(keel::format("{}", std::nan(""))), "NaN"},
      {S(keel::format("{}", -std::nan(""))), "NaN"},
      {S(keel::format("{:+}", std::nan(""))), "NaN"},
      {S(keel::format("{}", INFINITY)), "inf"},
      {S(keel::format("{}", -INFINITY)), "-inf"},
      {S(keel::format("{:+}", 1.0)), "+1"},
      {S(keel::format("{:+}", INFINITY)), "+inf"},
      {S(keel::format("{:?}", 1.0)), "1.0"},
      {S(keel::format("{:?}", 0.0)), "0.0"},
      {S(keel::format("{:?}", -0.0)), "-0.0"},
      {S(keel::format("{:?}", 1e15)), "1000000000000000.0"},
      {S(keel::format("{:?}", 1e16)), "1e16"},
      {S(keel::format("{:?}", 0.0001)), "0.0001"},
      {S(keel::format("{:?}", 0.00001)), "1e-5"},
      {S(keel::format("{:?}", 1.5e300)), "1.5e300"},
      {S(keel::format("{:?}", 0.1 + 0.2)), "0.30000000000000004"},
      {S(keel::format("{:?}", 0.1f)), "0.1"},
      {S(keel::format("{:?}", 1e16f)), "1e16"},
      {S(keel::format("{:?}", 1e-4f)), "0.0001"},
      {S(keel::format("{:?}", std::numeric_limits<double>::denorm_min())), "5e-324"},
      {S(keel::format("{:?}", std::numeric_limits<double>::max())), "1.7976931348623157e308"},
      {S(keel::format("{:?}", std::numeric_limits<float>::max())), "3.4028235e38"},
      {S(keel::format("{:.2}", 0.125)), "0.12"},
      {S(keel::format("{:.2}", 0.375)), "0.38"},
      {S(keel::format("{:.0}", 0.5)), "1"},
      {S(keel::format("{:.0}", -0.5)), "-1"},
      {S(keel::format("{:.0?}", 0.5)), "1"},
      {S(keel::format("{:.0?}", -0.5)), "-1"},
      {S(keel::format("{:.0}", 0.5f)), "1"},
      {S(keel::format("{:.0}", -0.5f)), "-1"},
      {S(keel::format("{:.0?}", -0.5f)), "-1"},
      {S(keel::format("{:.0}", 0.25)), "0"},
      {S(keel::format("{:.0}", 0.75)), "1"},
      {S(keel::format("{:.0}", 1.5)), "2"},
      {S(keel::format("{:.0}", 2.5)), "2"},
      {S(keel::format("{:.1}", -0.01)), "-0.0"},
      {S(keel::format("{:.3}", 1.0)), "1.000"},
      {S(keel::format("{:.20}", 0.1)), "0.10000000000000000555"},
      {S(keel::format("{:.1?}", 0.25)), "0.2"},
      {S(keel::format("{:e}", 1234.5)), "1.2345e3"},
      {S(keel::format("{:e}", 1.0)), "1e0"},
      {S(keel::format("{:e}", 0.0)), "0e0"},
      {S(keel::format("{:e}", 0.00012)), "1.2e-4"},
      {S(keel::format("{:.2e}", 1234.5)), "1.23e3"},
      {S(keel::format("{:.2e}", 0.0)), "0.00e0"},
      {S(keel::format("{:.1e}", 9.999)), "1.0e1"},
      {S(keel::format("{:E}", 1e-7)), "1E-7"},
      {S(keel::format("{:E}", 1.5f)), "1.5E0"},
      {S(keel::format("{:08}", -1.5)), "-00001.5"},
      {S(keel::format("{:>8}", 1.5)), "     1.5"},
      {S(keel::format("{:*^9.2}", 3.14159)), "**3.14***"},
      {S(keel::format("{:+.1e}", 2.0f)), "+2.0e0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace

// An exact half with no digit kept rounds up, from both generators: 0.5 at 10^0 is "1" with k = 1.
TEST(Flt2Dec, ExactHalfWithNoDigitKeptRoundsUp) {
  auto check = [](auto v) {
    auto dec = decoder::decode(v).full.finite;
    keel::u8 gb[8], db[8];
    // Limit 0 stops at the units position, so 0.5 has no digit to keep and the round-up creates
    // one. The eight-byte buffer plays no part in the cut.
    Digits g = grisu::format_exact(dec, keel::Slice<keel::u8>(gb, 8), 0);
    Digits d = dragon::format_exact(dec, keel::Slice<keel::u8>(db, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gb), g.len), "1");
    EXPECT_EQ(g.exp, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(db), d.len), "1");
    EXPECT_EQ(d.exp, 1);
  };
  check(0.5);
  check(0.5f);
  EXPECT_EQ(keel_fixed(0.5f, 0), "1");
  EXPECT_EQ(keel_fixed(-0.5, 0), "-1");
  // Here the digit 2 is kept, so the usual tie to even applies and the result does not go up to 3.
  EXPECT_EQ(keel_fixed(2.5, 0), "2");
}

// The layout entry points' assertion on the first digit keeps its text, backslashes included.
TEST(Flt2Dec, LeadingZeroDigitAssertionText) {
  Part parts[6];
  const keel::u8 zero[] = {'0', '1'};
  for (bool exp_form : {false, true}) {
    SCOPED_TRACE(exp_form);
    // The panic is caught by hand because the whole message is compared for equality, backslashes
    // included, rather than matched as a pattern.
    auto r = keel::std::panic::catch_unwind([&] {
      keel::Slice<const keel::u8> d(zero, 2);
      if (exp_form) (void)digits_to_exp_str(d, 1, 0, false, parts);
      else (void)digits_to_dec_str(d, 1, 0, parts);
    });
    // Must stop the test on failure: without a panic there is no error to unwrap on the next line.
    ASSERT_TRUE(r.is_err());
    auto s = keel::std::panic::payload_str(r.unwrap_err());
    ASSERT_TRUE(s.is_some());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->data()), s->len()), R"(assertion failed: buf[0] > b\'0\')");
  }
}
