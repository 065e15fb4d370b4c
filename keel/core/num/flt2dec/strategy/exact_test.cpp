// The multiplication path of exact digits against Grisu with its Dragon fallback (digits and
// exponent, exponential and fixed modes), and the formatter's exact forms against glibc's
// printf: random bit patterns, integers from 2^53 up, subnormals, exact halves and short
// decimals always; 10^8 values and 10^8 random bit patterns with KEEL_EXHAUSTIVE_FLOAT=1 in the
// environment.
#include "keel/core/num/flt2dec/strategy/exact.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keel/core/num/flt2dec/strategy/dragon.hpp"
#include "keel/core/num/flt2dec/strategy/grisu.hpp"
#include "keel/keel.hpp"

namespace {

namespace flt2dec = keel::core::num::flt2dec;
namespace strategy = keel::core::num::flt2dec::strategy;
using keel::i16;
using keel::u32;
using keel::u64;
using keel::u8;

using ExactFn = flt2dec::Digits (*)(const flt2dec::Decoded&, keel::core::slice::Slice<u8>, i16);

std::string digits_of(ExactFn fn, const flt2dec::Decoded& d, size_t len, i16 limit) {
  u8 buf[1024];
  auto r = fn(d, keel::core::slice::Slice<u8>(buf, len), limit);
  // No digit survived: the exponent is only bounded by the limit.
  if (r.len == 0) return r.exp <= limit ? "empty" : "empty above the limit " + std::to_string(r.exp);
  return std::string(reinterpret_cast<const char*>(buf), r.len) + "e" + std::to_string(r.exp);
}

// Exponential mode with 1..20 digits and fixed mode with 0..20 fractional digits (plus a few
// far ones), both strategies alike.
bool same_digits(double v, std::string* why) {
  auto dec = flt2dec::decoder::decode(v);
  if (dec.full.kind != flt2dec::FullDecoded::Finite) return true;
  const flt2dec::Decoded& d = dec.full.finite;
  auto check = [&](size_t len, i16 limit) {
    std::string a = digits_of(strategy::exact::format_exact, d, len, limit);
    std::string b = digits_of(strategy::grisu::format_exact, d, len, limit);
    if (a == b) return true;
    *why = "len " + std::to_string(len) + " limit " + std::to_string(limit) + ": fast " + a + " reference " + b;
    return false;
  };
  const size_t maxlen = flt2dec::estimate_max_buf_len(d.exp);
  for (size_t n = 1; n <= 20; ++n)
    if (!check(n, -32768)) return false;
  for (int f : {0, 1, 2, 3, 5, 6, 9, 12, 15, 17, 18, 20, 25, 40, 330, 400})
    if (!check(maxlen, static_cast<i16>(-f))) return false;
  for (int f : {-1, -3, -10, -20})  // digits above the point only, as the limit allows
    if (!check(maxlen, static_cast<i16>(-f))) return false;
  return true;
}

double from_bits(u64 b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// One value of a mix that stresses every branch: random bit patterns, integers from 2^52 to
// 2^142, integers below 2^64, subnormals, values with few significand bits (decimal halves such as
// 0.125 or 2.5 * 10^k), and short decimals.
double mixed(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return from_bits(rng());
    case 1: return std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 90));
    case 2: return static_cast<double>(rng() >> (rng() % 64));
    case 3: return from_bits(rng() & ((u64{1} << 52) - 1));
    case 4: return std::ldexp(static_cast<double>(rng() % 4096), static_cast<int>(rng() % 80) - 40);
    default: return static_cast<double>(rng() % 10000000) / std::pow(10.0, static_cast<int>(rng() % 12));
  }
}

TEST(ExactDigits, MatchGrisuAndDragonOnMixedValues) {
  std::mt19937_64 rng(7);
  std::string why;
  const double fixed[] = {1.0, 0.5, 0.125, 0.375, 2.5, 9.5, 0.05, 1e23, 9007199254740993.0, 18446744073709549568.0,
                          5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 0.1, 999999999999999999.0};
  for (double v : fixed) ASSERT_TRUE(same_digits(v, &why)) << std::hexfloat << v << " " << why;
  for (int i = 0; i < 30000; ++i) {
    double v = mixed(rng);
    ASSERT_TRUE(same_digits(v, &why)) << std::hexfloat << v << " " << why;
  }
}

std::string str(const keel::String& s) { return std::string(std::string_view(s)); }

// printf's "%.*e" in this library's exponent form ("1.5e-7", not "1.5e-07").
std::string printf_exp(double v, int p) {
  if (std::isnan(v)) return "NaN";
  char b[512];
  std::snprintf(b, sizeof b, "%.*e", p, v);
  std::string s(b);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  int x = std::atoi(s.c_str() + e + 1);
  return s.substr(0, e) + "e" + std::to_string(x);
}
std::string printf_fixed(double v, int p) {
  if (std::isnan(v)) return "NaN";
  static char b[2048];
  std::snprintf(b, sizeof b, "%.*f", p, v);
  return b;
}

TEST(ExactDigits, FormatterMatchesPrintfOnAMillionValues) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 1000000; ++i) {
    double v = mixed(rng);
    int p = static_cast<int>(rng() % 20);
    ASSERT_EQ(str(keel::format("{:.*e}", static_cast<keel::usize>(p), v)), printf_exp(v, p))
        << std::hexfloat << v << " precision " << p;
    if (i % 4 == 0) {
      int f = static_cast<int>(rng() % 25);
      ASSERT_EQ(str(keel::format("{:.*}", static_cast<keel::usize>(f), v)), printf_fixed(v, f))
          << std::hexfloat << v << " precision " << f;
    }
    if (i % 16 == 0) {
      // With a width no text is shorter than: the parts layout gives the same text.
      const auto q = static_cast<keel::usize>(rng() % 45);
      ASSERT_EQ(str(keel::format("{:1.*e}", q, v)), str(keel::format("{:.*e}", q, v))) << std::hexfloat << v;
      ASSERT_EQ(str(keel::format("{:+1.*}", q, v)), str(keel::format("{:+.*}", q, v))) << std::hexfloat << v;
    }
  }
  // The forms the benchmarks measure.
  for (double v : {9007199254740993.0 * 3, 1e300, 123456789012345678901234.0, 5e-324}) {
    EXPECT_EQ(str(keel::format("{:.17e}", v)), printf_exp(v, 17));
    EXPECT_EQ(str(keel::format("{:.3e}", v)), printf_exp(v, 3));
    EXPECT_EQ(str(keel::format("{:.17}", v)), printf_fixed(v, 17));
  }
}

// Large integers at 1 to 5 significant digits, where the digit that decides the rounding lies
// far below the last one kept: exact ties such as 1.2345e20 (ties to even), and the doubles on
// either side of them and of ties that no double holds (123450...01 rounds to one of them).
TEST(ExactDigits, LargeIntegersAtFewDigitsMatchPrintf) {
  std::mt19937_64 rng(19);
  std::vector<double> values;
  for (int digits = 1; digits <= 5; ++digits) {
    for (int i = 0; i < 200; ++i) {
      // A prefix of `digits` digits, then a 5: halfway between two roundings at `digits` digits.
      const long lo = digits == 1 ? 1 : static_cast<long>(std::pow(10, digits - 1));
      const long prefix = lo + static_cast<long>(rng() % static_cast<u64>(9 * lo));
      for (int zeros = 10; zeros <= 38 - digits; ++zeros) {
        const std::string text = std::to_string(prefix) + "5" + std::string(static_cast<size_t>(zeros), '0');
        const double tie = std::strtod(text.c_str(), nullptr);
        const double above = std::strtod((text.substr(0, text.size() - 1) + "1").c_str(), nullptr);
        for (double v : {tie, above, std::nextafter(tie, 0.0), std::nextafter(tie, INFINITY)}) {
          if (v >= 0x1p53 && v < 0x1p128) values.push_back(v);
        }
      }
    }
  }
  // Random integers over the whole range as well.
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::ldexp(static_cast<double>((rng() >> 11) | (u64{1} << 52)), static_cast<int>(1 + rng() % 75)));
  }
  ASSERT_GT(values.size(), 50000u);
  for (double v : values) {
    for (int p = 0; p < 5; ++p) {
      ASSERT_EQ(str(keel::format("{:.*e}", static_cast<keel::usize>(p), v)), printf_exp(v, p))
          << std::hexfloat << v << " precision " << p;
      ASSERT_EQ(str(keel::format("{:.*e}", static_cast<keel::usize>(p), -v)), printf_exp(-v, p))
          << std::hexfloat << v << " precision " << p;
    }
  }
}

// Integers from 2^53 to 2^128 in the two forms that lay out all their digits or round them to
// four: a million random ones, and the edges of the word-sized and double-word division paths
// (around 2^64, 10^19 * 2^64 where the first quotient stops fitting a word, 2^128) and of the
// rounding (ties to even, a carry into a new power of ten).
TEST(ExactDigits, LargeIntegersMatchPrintfInFixedAndExponentialForms) {
  const double edges[] = {0x1p53, 0x1p53 + 2, 0x1p64, 0x1.fffffffffffffp63, 0x1.0000000000001p64, 1e19, 1e20,
                          1e38, 0x1p127, 0x1.fffffffffffffp127, 1.8446744073709552e38, 1.8446744073709550e38,
                          1.8446744073709555e38, std::ldexp(1e19, 64), std::nextafter(std::ldexp(1e19, 64), 0.0),
                          0x1p128, 9.9995e20, 9.9985e20, 9.9994999999999999e20, 1.2345e20, 1.2355e20, 99999999999999991611392.0,
                          DBL_MAX, 1e300, 123456789012345678901234567890.0};
  for (double v : edges) {
    for (double w : {v, -v}) {
      ASSERT_EQ(str(keel::format("{:.17}", w)), printf_fixed(w, 17)) << std::hexfloat << w;
      ASSERT_EQ(str(keel::format("{:.3e}", w)), printf_exp(w, 3)) << std::hexfloat << w;
    }
  }
  std::mt19937_64 rng(23);
  for (int i = 0; i < 1000000; ++i) {
    const double v = std::ldexp(static_cast<double>((rng() >> 11) | (u64{1} << 52)), static_cast<int>(1 + rng() % 75));
    ASSERT_EQ(str(keel::format("{:.17}", v)), printf_fixed(v, 17)) << std::hexfloat << v;
    ASSERT_EQ(str(keel::format("{:.3e}", v)), printf_exp(v, 3)) << std::hexfloat << v;
  }
}

// Integers above 2^128, up to the largest double: every digit from the word-by-word division,
// and the rounding of them when fewer digits are wanted (exponential forms of 19 digits and
// more). Random values with full and with short significands (whose digits end in long runs of
// zeros or nines after rounding), the powers of ten and two, and the edges of the runs of 19.
TEST(ExactDigits, IntegersAboveTwoTo128MatchDragonAndPrintf) {
  std::vector<double> values = {0x1p128, 0x1.0000000000001p128, 0x1p1023, DBL_MAX, std::nextafter(DBL_MAX, 0.0),
                                0x1.fffffffffffffp1000, 1e39, 1e57, 1e76, 1e95, 1e300, 1e308,
                                9.999999999999999e56, 1.0000000000000001e57};
  for (int k = 39; k <= 308; ++k) {
    const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)}) values.push_back(v);
  }
  for (int e = 128; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  std::mt19937_64 rng(29);
  for (int i = 0; i < 40000; ++i) {
    const int bits = i % 2 == 0 ? 53 : 1 + static_cast<int>(rng() % 12);
    const double m = static_cast<double>((rng() >> (64 - bits)) | (u64{1} << (bits - 1)));
    values.push_back(std::ldexp(m, 128 - bits + 1 + static_cast<int>(rng() % (1024 - 128))));
  }
  std::string why;
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    ASSERT_TRUE(std::isfinite(v) && v >= 0x1p128) << std::hexfloat << v;
    ASSERT_EQ(str(keel::format("{:.17}", v)), printf_fixed(v, 17)) << std::hexfloat << v;
    ASSERT_EQ(str(keel::format("{:.0}", -v)), printf_fixed(-v, 0)) << std::hexfloat << v;
    const int p = 18 + static_cast<int>(i % 40);
    ASSERT_EQ(str(keel::format("{:.*e}", static_cast<keel::usize>(p), v)), printf_exp(v, p))
        << std::hexfloat << v << " precision " << p;
    if (i % 8 == 0) ASSERT_TRUE(same_digits(v, &why)) << std::hexfloat << v << " " << why;
  }
}

// The same against Dragon for significands wider than a double's, up to the 61 bits the
// digit generators accept: the products of the large-integer path then reach their bounds
// (words up to three times the base before normalising), which 53-bit values never do.
TEST(ExactDigits, WideSignificandIntegersMatchDragon) {
  std::mt19937_64 rng(31);
  for (int i = 0; i < 20000; ++i) {
    const u64 mant = (rng() >> 3) | (u64{1} << 60);
    const flt2dec::Decoded d{mant, 1, 1, static_cast<keel::i16>(64 + rng() % 940), true};
    const size_t maxlen = flt2dec::estimate_max_buf_len(d.exp);
    for (auto [len, limit] : {std::pair<size_t, int>{maxlen, 0}, {maxlen, -17}, {19 + rng() % 40, -32768}}) {
      const auto lim = static_cast<i16>(limit);
      ASSERT_EQ(digits_of(strategy::exact::format_exact, d, len, lim), digits_of(strategy::dragon::format_exact, d, len, lim))
          << std::hex << mant << std::dec << " * 2^" << d.exp << " len " << len << " limit " << limit;
    }
  }
}

bool exhaustive() {
  const char* e = std::getenv("KEEL_EXHAUSTIVE_FLOAT");
  return e != nullptr && std::strcmp(e, "1") == 0;
}

TEST(ExactDigits, HundredMillionMixedValues) {
  if (!exhaustive()) GTEST_SKIP() << "set KEEL_EXHAUSTIVE_FLOAT=1 to check 10^8 values";
  const u64 n = 100000000;
  std::atomic<u64> next{0};
  std::atomic<bool> bad{false};
  std::string first;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    pool.emplace_back([&] {
      std::string why;
      for (;;) {
        const u64 start = next.fetch_add(1 << 16);
        if (start >= n || bad.load()) return;
        std::mt19937_64 rng(start);
        for (u64 i = 0; i < (1 << 16); ++i) {
          double v = mixed(rng);
          // Exponential mode at the widths that matter most, then every mode on a sample.
          auto dec = flt2dec::decoder::decode(v);
          // A random bit pattern as well, in the fixed form `{:.17}` asks for (all the digits
          // of an integer above 2^128, none of a value below 10^-17).
          const double rv = from_bits(rng());
          auto raw = flt2dec::decoder::decode(rv);
          bool ok = true;
          if (raw.full.kind == flt2dec::FullDecoded::Finite) {
            const size_t maxlen = flt2dec::estimate_max_buf_len(raw.full.finite.exp);
            ok = digits_of(strategy::exact::format_exact, raw.full.finite, maxlen, -17) ==
                 digits_of(strategy::grisu::format_exact, raw.full.finite, maxlen, -17);
          }
          if (dec.full.kind != flt2dec::FullDecoded::Finite && ok) continue;
          size_t len = 1 + rng() % 18;
          if (!ok ||
              digits_of(strategy::exact::format_exact, dec.full.finite, len, -32768) !=
                  digits_of(strategy::grisu::format_exact, dec.full.finite, len, -32768) ||
              (i % 16 == 0 && !same_digits(v, &why))) {
            bool expected = false;
            if (bad.compare_exchange_strong(expected, true)) {
              char b[64];
              if (!ok) std::snprintf(b, sizeof b, "%a at {:.17}", rv);
              else std::snprintf(b, sizeof b, "%a len %zu", v, len);
              first = b;
            }
            return;
          }
        }
      }
    });
  for (auto& t : pool) t.join();
  ASSERT_FALSE(bad.load()) << "first disagreement at " << first;
}

}  // namespace
