/*
 * Checks `try_from` against a separate range test for every ordered pair of the twelve integer
 * types. One list of i128 candidates feeds all pairs: `from` fixes the source type, and
 * `check_all` drops the candidates that type can't hold and compares the rest with `in_range`.
 * Values above the i128 maximum can't be in that list, so they are tested one by one at the end. A
 * second test pins the texts of the error.
 */
#include "keel/core/num/try_from.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "keel/keel.hpp"

namespace {

using keel::i128;
using keel::u128;
using keel::core::num::try_from;

// The range of each type, computed in the test from its width and signedness (the oracle).
template <class T>
bool in_range(i128 v) {
  constexpr int bits = sizeof(T) == 16 ? 128 : static_cast<int>(sizeof(T) * 8);
  constexpr bool is_signed = static_cast<T>(-1) < static_cast<T>(0);
  // A shift by 128 would be undefined, so this width is handled apart: i128 holds every candidate,
  // u128 the non-negative ones.
  if constexpr (bits == 128) return is_signed || v >= 0;
  else if constexpr (is_signed) return v >= -(static_cast<i128>(1) << (bits - 1)) && v < (static_cast<i128>(1) << (bits - 1));
  else return v >= 0 && v < (static_cast<i128>(1) << bits);
}

template <class To, class From>
void check_all(const std::vector<i128>& values) {
  for (i128 w : values) {
    // Casting an unrepresentable candidate would change it, and the result could no longer be
    // compared with `w`.
    if (!in_range<From>(w)) continue;
    From v = static_cast<From>(w);
    auto r = try_from<To>(v);
    // The trace prints just the low 64 bits, so 2^64 shows up as 0.
    SCOPED_TRACE(std::to_string(static_cast<long long>(w)) + " as " + std::to_string(sizeof(From)) + " -> " +
                 std::to_string(sizeof(To)));
    ASSERT_EQ(r.is_ok(), in_range<To>(w));
    if (r.is_ok()) ASSERT_EQ(static_cast<i128>(*r), w);
    else ASSERT_EQ(r.unwrap_err(), keel::core::num::error::TryFromIntError{});
  }
}

}  // namespace

// Every pair of widths and signs, over the edges of each range and random values.
TEST(TryFromInt, MatchesTheTargetRange) {
  std::vector<i128> values = {0, 1, -1};
  // Steps one below, onto and one above each power: b = 7 gives 127, 128, 129 and -129, -128,
  // -127.
  for (int b : {7, 8, 15, 16, 31, 32, 63, 64}) {
    i128 p = static_cast<i128>(1) << b;
    for (i128 d : {-1, 0, 1}) {
      values.push_back(p + d);
      values.push_back(-p + d);
    }
  }
  std::mt19937_64 rng(5);
  // The random right shift of 0 to 63 bits spreads the magnitudes, so that narrow types get values
  // in range too. The fixed seed repeats the same list on each run.
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<i128>(static_cast<int64_t>(rng())) >> (rng() % 64));
  // The argument serves only to deduce `F`; its value is ignored.
  auto from = [&]<class F>(F) {
    check_all<keel::u8, F>(values);
    check_all<keel::i8, F>(values);
    check_all<keel::u16, F>(values);
    check_all<keel::i16, F>(values);
    check_all<keel::u32, F>(values);
    check_all<keel::i32, F>(values);
    check_all<keel::u64, F>(values);
    check_all<keel::i64, F>(values);
    check_all<keel::usize, F>(values);
    check_all<keel::isize, F>(values);
    check_all<u128, F>(values);
    check_all<i128, F>(values);
  };
  from(keel::u8{});
  from(keel::i8{});
  from(keel::u16{});
  from(keel::i16{});
  from(keel::u32{});
  from(keel::i32{});
  from(keel::u64{});
  from(keel::i64{});
  from(u128{});
  from(i128{});
  // The 128-bit extremes.
  EXPECT_TRUE(try_from<i128>(~u128{0}).is_err());
  EXPECT_TRUE(try_from<u128>(static_cast<i128>(-1)).is_err());
  EXPECT_TRUE(try_from<keel::u64>(~u128{0}).is_err());
  EXPECT_EQ(*try_from<u128>(~u128{0}), ~u128{0});
}

TEST(TryFromInt, ErrorForms) {
  keel::core::num::error::TryFromIntError e = try_from<keel::u8>(300).unwrap_err();
  EXPECT_EQ(std::string(keel::format("{}", e).as_str()), "out of range integral type conversion attempted");
  EXPECT_EQ(std::string(keel::format("{:?}", e).as_str()), "TryFromIntError(())");
  EXPECT_EQ(std::string(e.description().data(), e.description().len()), "out of range integral type conversion attempted");
}
