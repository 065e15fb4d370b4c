// The fast shortest-digits path against the reference strategies (Dragon, and Grisu with its
// Dragon fallback): boundary values, every power of two, subnormals and random bit patterns of
// both widths here; every f32 and 10^8 random f64 with KEEL_EXHAUSTIVE_FLOAT=1 in the environment
// (minutes on all cores).
#include "keel/core/num/flt2dec/strategy/shortest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "keel/core/num/flt2dec/strategy/dragon.hpp"
#include "keel/core/num/flt2dec/strategy/grisu.hpp"

namespace {

namespace flt2dec = keel::core::num::flt2dec;
namespace strategy = keel::core::num::flt2dec::strategy;
using keel::u32;
using keel::u64;
using keel::u8;

// The digits and exponent of one strategy's shortest form, or "" for a non-finite or zero value.
template <class F>
std::string digits_of(flt2dec::Digits (*fn)(const flt2dec::Decoded&, keel::core::slice::Slice<u8>), F v) {
  auto dec = flt2dec::decoder::decode(v);
  if (dec.full.kind != flt2dec::FullDecoded::Finite) return "";
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  auto d = fn(dec.full.finite, keel::core::slice::Slice<u8>(buf, sizeof buf));
  return std::string(reinterpret_cast<const char*>(buf), d.len) + "e" + std::to_string(d.exp);
}

template <class F>
bool same(F v, std::string* fast, std::string* ref) {
  *fast = digits_of(strategy::shortest::format_shortest, v);
  *ref = digits_of(strategy::dragon::format_shortest, v);
  return *fast == *ref;
}

template <class F, class Bits>
F from_bits(Bits b) {
  F v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

template <class F, class Bits>
void check_bits(Bits b) {
  std::string fast, ref;
  F v = from_bits<F>(b);
  ASSERT_TRUE(same(v, &fast, &ref)) << std::hex << u64(b) << ": fast " << fast << " reference " << ref;
}

TEST(ShortestDigits, BoundariesPowersOfTwoAndSubnormals) {
  for (u64 e = 0; e < 2047; ++e) {
    for (u64 m : {u64(0), u64(1), u64(2), u64(3), (u64(1) << 52) - 1, (u64(1) << 51), u64(0x5555555555555)}) {
      check_bits<double>((e << 52) | m);
      if (HasFatalFailure()) return;
    }
  }
  for (u32 e = 0; e < 255; ++e)
    for (u32 m : {0u, 1u, 2u, 3u, (1u << 23) - 1, 1u << 22, 0x555555u}) {
      check_bits<float>((e << 23) | m);
      if (HasFatalFailure()) return;
    }
  // Integers and simple decimals, where the exact tails are zero.
  for (int i = 1; i < 100000; ++i) {
    for (double v : {double(i), i / 10.0, i / 100.0, i * 1e15, i * 1e-5, double(i) * (1 << 20)}) {
      std::string fast, ref;
      ASSERT_TRUE(same(v, &fast, &ref)) << v << ": fast " << fast << " reference " << ref;
      ASSERT_TRUE(same(float(v), &fast, &ref)) << float(v) << ": fast " << fast << " reference " << ref;
    }
  }
}

TEST(ShortestDigits, RandomBitPatternsAgreeWithDragonAndGrisu) {
  std::mt19937_64 rng(17);
  for (int i = 0; i < 300000; ++i) {
    const u64 b = rng();
    check_bits<double>(b);
    check_bits<float>(static_cast<u32>(b));
    if (HasFatalFailure()) return;
    // Grisu (with its fallback) is the formatter's former path: the same digits again.
    ASSERT_EQ(digits_of(strategy::grisu::format_shortest, from_bits<double>(b)),
              digits_of(strategy::shortest::format_shortest, from_bits<double>(b)));
  }
}

// Runs `per` over [0, n) on every core; the first disagreement is reported.
template <class Fn>
void on_all_cores(u64 n, Fn per) {
  std::atomic<u64> next{0}, bad{~u64{0}};
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (;;) {
        const u64 start = next.fetch_add(1 << 20);
        if (start >= n || bad.load() != ~u64{0}) return;
        const u64 end = std::min(n, start + (u64{1} << 20));
        for (u64 i = start; i < end; ++i)
          if (!per(i)) {
            u64 expected = ~u64{0};
            bad.compare_exchange_strong(expected, i);
            return;
          }
      }
    });
  for (auto& t : pool) t.join();
  ASSERT_EQ(bad.load(), ~u64{0}) << "first disagreement at " << std::hex << bad.load();
}

// Integers and short decimals, where the digits to drop are many and the value or the lower end
// may be exact (the bookkeeping of the trailing zeros).
TEST(ShortestDigits, IntegersAndShortDecimals) {
  std::mt19937_64 rng(5);
  std::string fast, ref;
  for (u64 i = 1; i <= 100000; ++i) {
    ASSERT_TRUE(same(static_cast<double>(i), &fast, &ref)) << i << ": fast " << fast << " reference " << ref;
    ASSERT_TRUE(same(static_cast<float>(i), &fast, &ref)) << i << ": fast " << fast << " reference " << ref;
  }
  for (int i = 0; i < 200000; ++i) {
    const u64 m = rng() >> (11 + rng() % 53);
    const int j = static_cast<int>(rng() % 40) - 20;
    const double v = static_cast<double>(m) * std::pow(10.0, j);
    ASSERT_TRUE(same(v, &fast, &ref)) << v << ": fast " << fast << " reference " << ref;
    ASSERT_TRUE(same(static_cast<float>(v), &fast, &ref)) << v << ": fast " << fast << " reference " << ref;
    const double w = std::ldexp(static_cast<double>(m), static_cast<int>(rng() % 120) - 60);
    ASSERT_TRUE(same(w, &fast, &ref)) << w << ": fast " << fast << " reference " << ref;
  }
}

bool exhaustive() {
  const char* e = std::getenv("KEEL_EXHAUSTIVE_FLOAT");
  return e != nullptr && std::strcmp(e, "1") == 0;
}

// The digit writers against snprintf: every length, the values at the block edges, random ones.
TEST(ShortestDigits, DigitWritersMatchPrintf) {
  namespace detail = strategy::shortest::detail;
  std::mt19937_64 rng(8);
  std::vector<u64> values;
  for (u64 p = 1; p <= 100000000000000000ull; p *= 10)
    for (u64 v : {p - 1, p, p + 1, p * 5 - 1}) values.push_back(v);
  for (int i = 0; i < 200000; ++i) values.push_back(rng() % (detail::POW10[1 + rng() % 17]));
  for (u64 v : values) {
    if (v == 0 || v >= detail::POW10[17]) continue;
    char want[32];
    const int n = std::snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(v));
    ASSERT_EQ(detail::decimal_length17(v), static_cast<u32>(n)) << v;
    u8 out[40];
    std::memset(out, '#', sizeof out);
    detail::write_digits(out, v, static_cast<u32>(n));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(out), n + 1), std::string(want, n) + "#") << v;
    // The last m digits, zero-padded, and what is left above them.
    for (u32 m = 0; m <= 17; ++m) {
      char tail[32];
      std::snprintf(tail, sizeof tail, "%017llu", static_cast<unsigned long long>(v));
      std::memset(out, '#', sizeof out);
      const u64 rest = detail::write_last(out + 1 + m, v, m);
      ASSERT_EQ(rest, v / detail::POW10[m]) << v << " " << m;
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out), m + 2), "#" + std::string(tail + 17 - m, m) + "#")
          << v << " " << m;
    }
  }
}

// The f32 path against the general one on the same `Decoded`: the same integer and exponent.
bool f32_same(u32 bits) {
  const auto dec = flt2dec::decoder::decode(from_bits<float>(bits));
  if (dec.full.kind != flt2dec::FullDecoded::Finite) return true;
  const auto a = strategy::shortest::shortest_decimal_f32(dec.full.finite);
  const auto b = strategy::shortest::shortest_decimal(dec.full.finite);
  return a.digits == b.digits && a.exp10 == b.exp10;
}
void check_f32(u32 bits) {
  const auto dec = flt2dec::decoder::decode(from_bits<float>(bits));
  ASSERT_TRUE(f32_same(bits)) << std::hex << bits << std::dec << ": f32 path "
                              << strategy::shortest::shortest_decimal_f32(dec.full.finite).digits << "e"
                              << strategy::shortest::shortest_decimal_f32(dec.full.finite).exp10 << ", general "
                              << strategy::shortest::shortest_decimal(dec.full.finite).digits << "e"
                              << strategy::shortest::shortest_decimal(dec.full.finite).exp10;
}

TEST(ShortestDigits, F32PathMatchesTheGeneralOne) {
  // Every exponent with the mantissas at the edges (powers of two, subnormals, the largest).
  for (u32 e = 0; e < 255; ++e)
    for (u32 m : {0u, 1u, 2u, 3u, 5u, (1u << 23) - 1, (1u << 23) - 2, 1u << 22, 0x555555u, 0x2aaaaau}) {
      check_f32((e << 23) | m);
      if (HasFatalFailure()) return;
    }
  // Powers of ten and their neighbours, integers and short decimals (exact tails).
  for (int e = -45; e <= 38; ++e) {
    const float p = static_cast<float>(std::pow(10.0L, e));
    for (float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY)}) {
      u32 b;
      std::memcpy(&b, &v, 4);
      check_f32(b);
      if (HasFatalFailure()) return;
    }
  }
  for (u32 i = 1; i <= 1u << 17; ++i)
    for (float v : {static_cast<float>(i), i / 10.0f, i / 1000.0f, i * 1e5f, i * 1e-7f}) {
      u32 b;
      std::memcpy(&b, &v, 4);
      check_f32(b);
      if (HasFatalFailure()) return;
    }
  std::mt19937 rng(32);
  for (int i = 0; i < 1000000; ++i) {
    check_f32(static_cast<u32>(rng()));
    if (HasFatalFailure()) return;
  }
}

TEST(ShortestDigits, EveryF32) {
  if (!exhaustive()) GTEST_SKIP() << "set KEEL_EXHAUSTIVE_FLOAT=1 to check every f32";
  on_all_cores(u64{1} << 32, [](u64 b) {
    std::string fast, ref;
    return same(from_bits<float>(static_cast<u32>(b)), &fast, &ref);
  });
}

TEST(ShortestDigits, EveryF32PathMatchesTheGeneralOne) {
  if (!exhaustive()) GTEST_SKIP() << "set KEEL_EXHAUSTIVE_FLOAT=1 to check every f32";
  on_all_cores(u64{1} << 32, [](u64 b) { return f32_same(static_cast<u32>(b)); });
}

TEST(ShortestDigits, HundredMillionRandomF64) {
  if (!exhaustive()) GTEST_SKIP() << "set KEEL_EXHAUSTIVE_FLOAT=1 to check 10^8 random f64";
  on_all_cores(100000000, [](u64 i) {
    // A fixed-seed mix of the index: reproducible, and spread over all bit patterns.
    u64 b = i * 0x9E3779B97F4A7C15ull;
    b ^= b >> 31;
    b *= 0xBF58476D1CE4E5B9ull;
    b ^= b >> 29;
    std::string fast, ref;
    return same(from_bits<double>(b), &fast, &ref);
  });
}

}  // namespace
