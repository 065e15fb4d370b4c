// The formatter's float output: the one-buffer shortest forms (`{}`, `{:?}`, `{:e}`, `{:E}`, with
// and without `+`; through `format`, laid out in place in a FixedBuf, and through a plain sink)
// against the parts layout of the reference digits (Grisu with its Dragon fallback, laid out by
// to_shortest_str / to_shortest_exp_str) and against the formatter's own padded path. Special
// values, boundaries, 10^6 random f64 and 2 * 10^5 random f32 always; every f32 and 10^8 random
// f64 with KEEL_EXHAUSTIVE_FLOAT=1 in the environment (the exact forms: exact_test.cpp).
#include "keel/core/num/float_fmt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keel/core/num/flt2dec/mod.hpp"
#include "keel/core/num/flt2dec/strategy/grisu.hpp"
#include "keel/keel.hpp"

namespace {

namespace flt2dec = keel::core::num::flt2dec;
namespace grisu = keel::core::num::flt2dec::strategy::grisu;
using keel::core::num::fmt::Formatted;
using keel::core::num::fmt::Part;
using keel::u32;
using keel::u64;
using keel::u8;
using keel::usize;

std::string render(const Formatted& f) {
  char out[2048];
  auto n = f.write(keel::Slice<u8>(reinterpret_cast<u8*>(out), sizeof out));
  return std::string(out, n.is_some() ? *n : 0);
}
std::string str(const keel::String& s) { return std::string(std::string_view(s)); }

// The seven shortest forms of v as the parts layout of the reference digits gives them.
// `all`: with `+` and upper case too, else the three plain forms.
template <class F>
std::vector<std::string> reference(F v, bool all = true) {
  std::vector<std::string> out;
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[6];
  for (auto sign : {flt2dec::Sign::Minus, flt2dec::Sign::MinusPlus}) {
    out.push_back(render(flt2dec::to_shortest_str(grisu::format_shortest, v, sign, 0, buf, parts)));
    if (keel::core::fmt::float_::GeneralFormat::already_rounded_value_should_use_exponential(v))
      out.push_back(render(flt2dec::to_shortest_exp_str(grisu::format_shortest, v, sign, 0, 0, false, buf, parts)));
    else
      out.push_back(render(flt2dec::to_shortest_str(grisu::format_shortest, v, sign, 1, buf, parts)));
    out.push_back(render(flt2dec::to_shortest_exp_str(grisu::format_shortest, v, sign, 0, 0, false, buf, parts)));
    if (!all) return out;
  }
  out.push_back(render(flt2dec::to_shortest_exp_str(grisu::format_shortest, v, flt2dec::Sign::Minus, 0, 0, true, buf, parts)));
  return out;
}
// The same forms through the formatter without a width (the one-buffer path).
template <class F>
std::vector<std::string> fast(F v, bool all = true) {
  if (!all) return {str(keel::format("{}", v)), str(keel::format("{:?}", v)), str(keel::format("{:e}", v))};
  return {str(keel::format("{}", v)),   str(keel::format("{:?}", v)),  str(keel::format("{:e}", v)),
          str(keel::format("{:+}", v)), str(keel::format("{:+?}", v)), str(keel::format("{:+e}", v)),
          str(keel::format("{:E}", v))};
}
// The same forms written by `keel::write`: into a `FixedBuf` whose room is exactly what the
// in-place layout asks for (the text laid out in place, nothing written past the room), and into
// a sink that lends no room (one placeholder without the walk, one write of a stack buffer).
template <class F>
std::vector<std::string> in_place(F v, bool all = true) {
  namespace ff = keel::core::fmt::float_;
  std::vector<std::string> out;
  auto one = [&](auto&& write_into, usize room) {
    char buf[ff::DISPLAY_ROOM + 16];
    std::memset(buf, '#', sizeof buf);
    keel::core::fmt::FixedBuf b(buf, room);
    EXPECT_TRUE(write_into(b).is_ok());
    EXPECT_EQ(std::string(buf + room, 16), std::string(16, '#'));
    out.emplace_back(b.as_str().data(), b.len());
  };
  one([&](auto& b) { return keel::write(b, "{}", v); }, ff::DISPLAY_ROOM);
  one([&](auto& b) { return keel::write(b, "{:?}", v); }, ff::SHORT_ROOM);
  one([&](auto& b) { return keel::write(b, "{:e}", v); }, ff::SHORT_ROOM);
  if (all) {
    one([&](auto& b) { return keel::write(b, "{:+}", v); }, ff::DISPLAY_ROOM);
    one([&](auto& b) { return keel::write(b, "{:+?}", v); }, ff::SHORT_ROOM);
    one([&](auto& b) { return keel::write(b, "{:+e}", v); }, ff::SHORT_ROOM);
    one([&](auto& b) { return keel::write(b, "{:E}", v); }, ff::SHORT_ROOM);
  }
  return out;
}
class StringSink final : public keel::core::fmt::Write {
 public:
  keel::core::fmt::Result write_str(keel::Str s) override {
    out.append(s.data(), s.len());
    return keel::core::result::Ok();
  }
  std::string out;
};
template <class F>
std::vector<std::string> through_sink(F v, bool all = true) {
  std::vector<std::string> out;
  auto one = [&](auto&& write_into) {
    StringSink s;
    EXPECT_TRUE(write_into(s).is_ok());
    out.push_back(s.out);
  };
  one([&](auto& s) { return keel::write(s, "{}", v); });
  one([&](auto& s) { return keel::write(s, "{:?}", v); });
  one([&](auto& s) { return keel::write(s, "{:e}", v); });
  if (all) {
    one([&](auto& s) { return keel::write(s, "{:+}", v); });
    one([&](auto& s) { return keel::write(s, "{:+?}", v); });
    one([&](auto& s) { return keel::write(s, "{:+e}", v); });
    one([&](auto& s) { return keel::write(s, "{:E}", v); });
  }
  return out;
}
// ... and with a width of one, which no text is shorter than (the padded parts path).
template <class F>
std::vector<std::string> padded(F v) {
  return {str(keel::format("{:1}", v)),   str(keel::format("{:1?}", v)),  str(keel::format("{:1e}", v)),
          str(keel::format("{:+1}", v)), str(keel::format("{:+1?}", v)), str(keel::format("{:+1e}", v)),
          str(keel::format("{:1E}", v))};
}

template <class F>
bool same_forms(F v, std::string* why, bool all = true) {
  const auto r = reference(v, all);
  for (const auto& [path, f] : {std::pair{"format", fast(v, all)}, std::pair{"in place", in_place(v, all)},
                                std::pair{"sink", through_sink(v, all)}}) {
    if (f == r) continue;
    for (size_t i = 0; i < f.size(); ++i)
      if (f[i] != r[i])
        *why = std::string(path) + " form " + std::to_string(i) + ": «" + f[i] + "» reference «" + r[i] + "»";
    return false;
  }
  return true;
}

template <class F, class Bits>
F from_bits(Bits b) {
  F v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

template <class F>
std::vector<F> special_values() {
  using L = std::numeric_limits<F>;
  std::vector<F> v = {F(0), -F(0), L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(),
                      L::denorm_min(), -L::denorm_min(), L::min(), L::max(), -L::max(), L::epsilon(),
                      F(1), F(0.1), F(0.3), F(1e-4), F(1e16), F(123456.789), F(1.5e-7), F(9.999999e15)};
  // Around the Debug thresholds and every power of ten the type holds.
  for (int e = L::min_exponent10 - 1; e <= L::max_exponent10; ++e) {
    F p = static_cast<F>(std::pow(10.0L, e));
    v.push_back(p);
    v.push_back(std::nextafter(p, F(0)));
    v.push_back(std::nextafter(p, L::infinity()));
  }
  // Every power of two, and the largest subnormal.
  for (int e = L::min_exponent - L::digits; e < L::max_exponent; ++e) v.push_back(std::ldexp(F(1), e));
  v.push_back(std::nextafter(L::min(), F(0)));
  return v;
}

TEST(FloatFormatShortest, SpecialValuesAndBoundaries) {
  std::string why;
  for (double v : special_values<double>()) {
    ASSERT_TRUE(same_forms(v, &why)) << v << " " << why;
    ASSERT_EQ(fast(v), padded(v)) << v;
  }
  for (float v : special_values<float>()) {
    ASSERT_TRUE(same_forms(v, &why)) << v << " " << why;
    ASSERT_EQ(fast(v), padded(v)) << v;
  }
}

TEST(FloatFormatShortest, Examples) {
  struct Case {
    double v;
    const char* display;
    const char* debug;
    const char* exp;
  };
  const Case cases[] = {
      {1.0, "1", "1.0", "1e0"},
      {0.1, "0.1", "0.1", "1e-1"},
      {-0.0, "-0", "-0.0", "-0e0"},
      {1e16, "10000000000000000", "1e16", "1e16"},
      {1e15, "1000000000000000", "1000000000000000.0", "1e15"},
      {0.00001, "0.00001", "1e-5", "1e-5"},
      {1.5e-7, "0.00000015", "1.5e-7", "1.5e-7"},
      {1234.5, "1234.5", "1234.5", "1.2345e3"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "3.0000000000000004e-1"},
      {5e-324, nullptr, "5e-324", "5e-324"},
      {1.7976931348623157e308, nullptr, "1.7976931348623157e308", "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "inf", "inf", "inf"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN", "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    if (c.display) EXPECT_EQ(str(keel::format("{}", c.v)), c.display);
    EXPECT_EQ(str(keel::format("{:?}", c.v)), c.debug);
    EXPECT_EQ(str(keel::format("{:e}", c.v)), c.exp);
  }
  EXPECT_EQ(str(keel::format("{}", 5e-324)), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(str(keel::format("{:+}", 1.0)), "+1");
  EXPECT_EQ(str(keel::format("{:+}", std::numeric_limits<double>::quiet_NaN())), "NaN");
  EXPECT_EQ(str(keel::format("{:E}", 1e-7)), "1E-7");
  EXPECT_EQ(str(keel::format("{:?}", 0.1f)), "0.1");
  EXPECT_EQ(str(keel::format("{:08?}", -1.5)), "-00001.5");
}

// A FixedBuf with less room than the in-place layout asks for: the text still goes in when it
// fits, and a text that does not fit fails the write and leaves the buffer as it was.
TEST(FloatFormatShortest, FixedBufWithLittleRoom) {
  struct Case {
    usize cap, used;
    double v;
    const char* out;  // nullptr: the write fails
  };
  const Case cases[] = {
      {8, 0, 0.1, "0.1"},          {8, 5, 0.1, "abcde0.1"},       {8, 6, 0.1, nullptr},
      {18, 0, 0.1 + 0.2, nullptr}, {19, 0, 0.1 + 0.2, "0.30000000000000004"},
      {64, 63, 1.0, nullptr},      {64, 61, 1.0, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghi1.0"},
      {0, 0, -0.0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cap) + "/" + std::to_string(c.used) + " " + std::to_string(c.v));
    char buf[128];
    keel::core::fmt::FixedBuf b(buf, c.cap);
    const std::string fill = std::string("abcdefghijklmnopqrstuvwxyz").append("abcdefghijklmnopqrstuvwxyz").append(
        "abcdefghijklmnopqrstuvwxyz").substr(0, c.used);
    ASSERT_TRUE(keel::write(b, "{}", keel::Str(fill.data(), fill.size())).is_ok());
    const bool ok = keel::write(b, "{:?}", c.v).is_ok();
    EXPECT_EQ(ok, c.out != nullptr);
    EXPECT_EQ(std::string(b.as_str().data(), b.len()), c.out ? std::string(c.out) : fill);
  }
}

TEST(FloatFormatShortest, MillionRandomValuesMatchTheReferenceLayout) {
  std::mt19937_64 rng(42);
  std::string why;
  for (int i = 0; i < 1000000; ++i) {
    double v = from_bits<double>(rng());
    ASSERT_TRUE(same_forms(v, &why)) << std::hexfloat << v << " " << why;
  }
  // Random f32 (their own digit path) on a sample.
  for (int i = 0; i < 200000; ++i) {
    float v = from_bits<float>(static_cast<u32>(rng()));
    ASSERT_TRUE(same_forms(v, &why)) << std::hexfloat << v << " " << why;
  }
  // The padded path on a sample.
  for (int i = 0; i < 20000; ++i) {
    double v = from_bits<double>(rng());
    ASSERT_EQ(fast(v), padded(v)) << std::hexfloat << v;
  }
}

bool exhaustive() {
  const char* e = std::getenv("KEEL_EXHAUSTIVE_FLOAT");
  return e != nullptr && std::strcmp(e, "1") == 0;
}

// Runs check(i) for i in [0, n) on every core; the first i that fails, or none.
template <class Fn>
u64 first_failure(u64 n, Fn check) {
  std::atomic<u64> next{0}, bad{~u64{0}};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    pool.emplace_back([&] {
      for (;;) {
        const u64 start = next.fetch_add(1 << 20);
        if (start >= n || bad.load() != ~u64{0}) return;
        for (u64 i = start; i < std::min(n, start + (u64{1} << 20)); ++i)
          if (!check(i)) {
            u64 expected = ~u64{0};
            bad.compare_exchange_strong(expected, i);
            return;
          }
      }
    });
  for (auto& t : pool) t.join();
  return bad.load();
}

TEST(FloatFormatShortest, EveryF32MatchesTheReferenceLayout) {
  if (!exhaustive()) GTEST_SKIP() << "set KEEL_EXHAUSTIVE_FLOAT=1 to check every f32";
  const u64 bad = first_failure(u64{1} << 32, [](u64 b) {
    std::string why;
    return same_forms(from_bits<float>(static_cast<u32>(b)), &why, false);
  });
  ASSERT_EQ(bad, ~u64{0}) << "first disagreement at f32 bits " << std::hex << bad;
}

TEST(FloatFormatShortest, HundredMillionRandomF64MatchTheReferenceLayout) {
  if (!exhaustive()) GTEST_SKIP() << "set KEEL_EXHAUSTIVE_FLOAT=1 to check 10^8 random f64";
  const u64 bad = first_failure(100000000, [](u64 i) {
    // A fixed-seed mix of the index: reproducible, and spread over all bit patterns.
    u64 b = (i + 1) * 0x9E3779B97F4A7C15ull;
    b ^= b >> 31;
    b *= 0xBF58476D1CE4E5B9ull;
    b ^= b >> 29;
    std::string why;
    return same_forms(from_bits<double>(b), &why, false);
  });
  ASSERT_EQ(bad, ~u64{0}) << "first disagreement at index " << bad;
}

}  // namespace
