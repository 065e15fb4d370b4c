/*
 * Tests integer parsing with fixed cases of known result, then with random texts compared against
 * std::from_chars. Many fixed cases sit where parse_int moves between its unchecked loop, its u64
 * accumulator and its overflow-checked loop, since these must agree on values and on the kind of
 * error. Radix panics and the wording of the error types are checked separately.
 */
#include "keel/core/num/int_parse.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>

#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"

namespace {

using keel::Str;
using keel::core::num::from_str_radix;
using keel::core::num::from_str_radix_nonzero;
using keel::core::num::IntErrorKind;
using keel::core::num::ParseIntError;

// "ok:<value>" or "err:<kind>" for comparison in tables.
template <class T>
std::string outcome(const keel::Result<T, ParseIntError>& r) {
  if (r.is_ok()) {
    // std::to_string has no 128-bit overload, so the value is narrowed to 64 bits, which is exact
    // for the u8 and i8 results compared here.
    __int128 v = static_cast<__int128>(*r);
    if constexpr (sizeof(T) == 16 && static_cast<T>(-1) > 0) return "ok:" + std::to_string(static_cast<unsigned long long>(*r));
    return "ok:" + std::to_string(static_cast<long long>(v));
  }
  return "err:" + std::to_string(static_cast<int>(r.unwrap_err().kind()));
}

TEST(IntParse, EdgeCases) {
  struct Case {
    const char* text;
    unsigned radix;
    std::string u8_out, i8_out;
  };
  // These are the numeric values of IntErrorKind for empty, invalid digit, positive and negative
  // overflow; reordering that enum breaks the table.
  const std::string E = "err:0", D = "err:1", P = "err:2", N = "err:3";
  // A minus sign is not consumed for u8, so "-0" is a bad digit there but 0 for i8. "-80" in radix
  // 16 has one digit more than the unchecked loop allows i8, so the checked loop steps 0, -8, -128
  // and just fits. The zero-padded 255 is longer than the 19 digits the accumulator takes, and its
  // leading zeros must not count as overflow.
  const Case cases[] = {
      {"255", 10, "ok:255", P}, {"256", 10, P, P},          {"-0", 10, D, "ok:0"},
      {"+7", 10, "ok:7", "ok:7"}, {"+", 10, D, D},          {"-", 10, D, D},
      {"", 10, E, E},           {"-128", 10, D, "ok:-128"}, {"-129", 10, D, N},
      {"127", 10, "ok:127", "ok:127"}, {"128", 10, "ok:128", P}, {"fF", 16, "ok:255", P},
      {"0x10", 16, D, D},       {"z", 36, "ok:35", "ok:35"}, {"Z", 36, "ok:35", "ok:35"},
      {"1a", 10, D, D},         {" 1", 10, D, D},           {"1 ", 10, D, D},
      {"\xc3\xa9", 10, D, D},   {"12", 2, D, D},            {"-80", 16, D, "ok:-128"},
      {"0000000000000000000000255", 10, "ok:255", P},       {"+-1", 10, D, D},
      {"9", 9, D, D},           {"a", 10, D, D},            {"A", 11, "ok:10", "ok:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " radix " + std::to_string(c.radix));
    EXPECT_EQ(outcome(from_str_radix<keel::u8>(Str(c.text), c.radix)), c.u8_out);
    EXPECT_EQ(outcome(from_str_radix<keel::i8>(Str(c.text), c.radix)), c.i8_out);
  }
}

// The error met first in reading order wins. Nineteen nines already exceed the i64 maximum,
// 9223372036854775807, so overflow precedes the trailing letter; with the letter second, the value
// is still 9 when it is met.
TEST(IntParse, OverflowBeforeInvalidDigit) {
  std::string nines(20, '9');
  EXPECT_EQ(keel::core::num::parse<keel::i64>(Str(nines + "a")).unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_EQ(keel::core::num::parse<keel::i64>(Str("9a" + std::string(19, '9'))).unwrap_err().kind(),
            IntErrorKind::InvalidDigit);
  EXPECT_EQ(keel::core::num::parse<keel::i64>(Str("-" + nines)).unwrap_err().kind(), IntErrorKind::NegOverflow);
  // The same order for the narrow types.
  EXPECT_EQ(keel::core::num::parse<keel::i32>("99999999999a").unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_EQ(keel::core::num::parse<keel::i32>("-99999999999a").unwrap_err().kind(), IntErrorKind::NegOverflow);
  EXPECT_EQ(keel::core::num::parse<keel::i32>("9a999999999").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  // The accumulator holds 65536 on reaching the letter, above the limit of 65535, so overflow is
  // reported; in the next case it holds 6553 and the letter is the error.
  EXPECT_EQ(keel::core::num::parse<keel::u16>("65536a").unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_EQ(keel::core::num::parse<keel::u16>("6553a").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  // The negative limit is one higher than the positive: magnitude 2147483648 is accepted with a
  // minus sign and rejected without.
  EXPECT_EQ(*keel::core::num::parse<keel::i32>("-2147483648"), INT32_MIN);
  EXPECT_EQ(keel::core::num::parse<keel::i32>("2147483648").unwrap_err().kind(), IntErrorKind::PosOverflow);
}

TEST(IntParse, Extremes128) {
  EXPECT_EQ(*keel::core::num::parse<keel::u128>("340282366920938463463374607431768211455"), ~keel::u128{0});
  EXPECT_EQ(keel::core::num::parse<keel::u128>("340282366920938463463374607431768211456").unwrap_err().kind(),
            IntErrorKind::PosOverflow);
  // Computed as minus the maximum, less one, because 2^127 does not fit in i128.
  keel::i128 mn = -(static_cast<keel::i128>(~keel::u128{0} >> 1)) - 1;
  EXPECT_TRUE(*keel::core::num::parse<keel::i128>("-170141183460469231731687303715884105728") == mn);
  EXPECT_EQ(keel::core::num::parse<keel::i128>("-170141183460469231731687303715884105729").unwrap_err().kind(),
            IntErrorKind::NegOverflow);
  // Thirty-two hex digits are sizeof(T) * 2 for a 16-byte type, the longest text the unchecked
  // loop accepts.
  EXPECT_EQ(*from_str_radix<keel::u128>(Str(std::string(32, 'f')), 16), ~keel::u128{0});
  EXPECT_EQ(*keel::core::num::parse<keel::usize>("18446744073709551615"), ~keel::usize{0});
  EXPECT_EQ(*keel::core::num::parse<keel::isize>("-9223372036854775808"), INT64_MIN);
}

TEST(IntParse, NonZero) {
  EXPECT_EQ(from_str_radix_nonzero<keel::u32>("0", 10).unwrap_err().kind(), IntErrorKind::Zero);
  // A signed type accepts the minus sign and the value is 0, so the error is Zero, not
  // InvalidDigit.
  EXPECT_EQ(from_str_radix_nonzero<keel::i32>("-0", 10).unwrap_err().kind(), IntErrorKind::Zero);
  EXPECT_EQ(from_str_radix_nonzero<keel::i32>("-5", 10).unwrap().get(), -5);
  // The decimal conversion of a non-zero type gives that type.
  keel::core::num::nonzero::NonZeroU8 n = keel::core::num::parse<keel::core::num::nonzero::NonZeroU8>("+200").unwrap();
  EXPECT_EQ(n.get(), 200);
  EXPECT_EQ(keel::core::num::parse<keel::core::num::nonzero::NonZeroI64>("-0").unwrap_err().kind(), IntErrorKind::Zero);
  EXPECT_EQ(keel::core::num::parse<keel::core::num::nonzero::NonZeroU8>("256").unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_EQ(keel::core::num::parse<keel::core::num::nonzero::NonZeroU8>("").unwrap_err().kind(), IntErrorKind::Empty);
}

TEST(IntParseDeathTest, RadixOutOfRange) {
  // The expected text is a regular expression, hence the escaped brackets. 37 and 1 lie just
  // outside the accepted range.
  KEEL_EXPECT_PANIC((void)from_str_radix<keel::u32>("1", 37),
               "from_str_radix_int: must lie in the range `\\[2, 36\\]` - found 37");
  KEEL_EXPECT_PANIC((void)from_str_radix<keel::u32>("1", 1), "found 1");
}

TEST(IntParse, ErrorTexts) {
  const std::pair<IntErrorKind, const char*> texts[] = {
      {IntErrorKind::Empty, "cannot parse integer from empty string"},
      {IntErrorKind::InvalidDigit, "invalid digit found in string"},
      {IntErrorKind::PosOverflow, "number too large to fit in target type"},
      {IntErrorKind::NegOverflow, "number too small to fit in target type"},
      {IntErrorKind::Zero, "number would be zero for non-zero type"},
  };
  for (auto [k, t] : texts) {
    ParseIntError e{k};
    EXPECT_EQ(std::string(keel::format("{}", e).as_str()), t);
    EXPECT_EQ(std::string(e.description()), t);
  }
  EXPECT_EQ(std::string(keel::format("{:?}", ParseIntError{IntErrorKind::InvalidDigit}).as_str()),
            "ParseIntError { kind: InvalidDigit }");
  // The message has 29 characters, so right alignment to width 32 adds three spaces.
  EXPECT_EQ(std::string(keel::format("[{:>32}]", ParseIntError{IntErrorKind::InvalidDigit}).as_str()),
            "[   invalid digit found in string]");
  EXPECT_EQ(std::string(keel::format("{}", keel::core::num::error::TryFromIntError{}).as_str()),
            "out of range integral type conversion attempted");
  EXPECT_EQ(std::string(keel::format("{:?}", keel::core::num::error::TryFromIntError{}).as_str()),
            "TryFromIntError(())");
  EXPECT_EQ(std::string(keel::format("{}", keel::core::str::error::ParseBoolError{}).as_str()),
            "provided string was not `true` or `false`");
  EXPECT_EQ(std::string(keel::core::str::error::ParseBoolError{}.description()), "failed to parse bool");
  using keel::core::char_::convert::CharErrorKind;
  using keel::core::char_::convert::ParseCharError;
  EXPECT_EQ(std::string(keel::format("{}", ParseCharError{CharErrorKind::EmptyString}).as_str()),
            "cannot parse char from empty string");
  EXPECT_EQ(std::string(keel::format("{}", ParseCharError{CharErrorKind::TooManyChars}).as_str()),
            "too many characters in string");
  EXPECT_EQ(std::string(keel::format("{}", keel::core::char_::convert::CharTryFromError{}).as_str()),
            "converted integer out of range for `char`");
}

// Against std::from_chars: random values of every width, printed in every radix, plus random
// byte noise around them.
template <class T>
void differential(std::mt19937_64& rng) {
  for (int iter = 0; iter < 3000; ++iter) {
    unsigned radix = 2 + rng() % 35;
    // The shift of 0 to 63 bits varies the magnitude; without it, nearly all 64-bit values would
    // print at close to full length.
    T v = static_cast<T>(rng() >> (rng() % 64));
    char buf[80];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, static_cast<int>(radix));
    std::string s(buf, end);
    // Cases 3 to 5 keep the printed text. Case 0 overwrites one byte, with '/', ':' and '@' among
    // the choices because they border the ASCII digits and capitals; case 1 appends two decimal
    // digits, which can push the value out of range.
    switch (rng() % 6) {
      case 0: if (!s.empty()) s[rng() % s.size()] = static_cast<char>("9aZ:/_ @"[rng() % 8]); break;
      case 1: s += static_cast<char>('0' + rng() % 10); s += static_cast<char>('0' + rng() % 10); break;
      case 2: if (rng() % 2) for (char& c : s) c = static_cast<char>(std::toupper(c)); break;
      default: break;
    }
    SCOPED_TRACE(s + " radix " + std::to_string(radix));
    T want{};
    auto res = std::from_chars(s.data(), s.data() + s.size(), want, static_cast<int>(radix));
    bool lower_ok = true;
    for (char c : s) lower_ok &= !(c >= 'A' && c <= 'Z');
    auto got = from_str_radix<T>(Str(s), radix);
    // from_chars accepts only lower-case letters; compare upper-case texts through their value.
    if (!lower_ok) {
      std::string low = s;
      for (char& c : low) c = static_cast<char>(std::tolower(c));
      res = std::from_chars(low.data(), low.data() + low.size(), want, static_cast<int>(radix));
      // res.ptr points into low, which ends with this block, so it is moved to the same offset in
      // s for the comparisons below.
      res.ptr = s.data() + (res.ptr - low.data());
    }
    bool full = res.ec == std::errc() && res.ptr == s.data() + s.size();
    if (full) {
      ASSERT_TRUE(got.is_ok());
      ASSERT_EQ(*got, want);
    } else if (res.ec == std::errc::result_out_of_range && res.ptr == s.data() + s.size()) {
      ASSERT_TRUE(got.is_err());
      // from_chars reports out of range without a direction, so the sign in the text decides which
      // kind is expected.
      ASSERT_EQ(got.unwrap_err().kind(), s[0] == '-' ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow);
    } else {
      // from_chars may accept a prefix, such as 12 from "12_", where the parser must reject the
      // whole text. The kind is left open because it depends on whether overflow came first.
      ASSERT_TRUE(got.is_err());
    }
  }
}

TEST(IntParse, AgainstFromChars) {
  // The fixed seed makes failures repeatable. The calls share one generator, so adding or moving a
  // call changes the texts that later types see.
  std::mt19937_64 rng(42);
  differential<keel::u8>(rng);
  differential<keel::i8>(rng);
  differential<keel::u16>(rng);
  differential<keel::i16>(rng);
  differential<keel::u32>(rng);
  differential<keel::i32>(rng);
  differential<keel::u64>(rng);
  differential<keel::i64>(rng);
  differential<keel::usize>(rng);
  differential<keel::isize>(rng);
}

}  // namespace
