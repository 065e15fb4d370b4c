/*
 * Checks integer formatting with fixed edge cases and with randomized comparison against
 * independent models built on std::to_chars, printf and digit strings. A random round draws a
 * value and options, formats the value into a Sink through a Formatter set up by hand, and
 * compares the text with the model's. The generator has a fixed seed but is one global, so the
 * values a test sees depend on which tests ran before it in the process. Further tests call the
 * chunk, division and digit helpers directly and cover the NonZero and atomic wrappers.
 */
#include "keel/core/fmt/num.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/num/nonzero.hpp"
#include "keel/testing/panics.hpp"

namespace {

using namespace keel;
using core::fmt::Formatter;
using core::fmt::Result;
using core::str::Str;

// Collects output in a string and reports success for each write, so a failed result in these
// tests does not come from the sink.
class Sink final : public core::fmt::Write {
 public:
  Result write_str(Str s) override {
    out.append(s.data(), s.len());
    return core::result::Ok();
  }
  std::string out;
};

template <class... A>
std::string f(core::fmt::format_string<A...> fs, const A&... a) {
  Sink s;
  EXPECT_TRUE(core::fmt::write_to(s, fs, a...).is_ok());
  return s.out;
}

u128 u128_of(u64 hi, u64 lo) { return (u128(hi) << 64) | lo; }

struct Case {
  std::string got;
  const char* want;
};

TEST(IntegerFormat, EdgeCases) {
  const u128 max128 = ~u128(0);
  u128 e19 = 10000000000000000000ull;
  // 10^38 still fits in a u128, whose maximum is about 3.4 * 10^38. It is a top digit followed by
  // two all-zero 19-digit chunks, so both zero fills in fmt_u128 show in its text.
  u128 e38 = e19 * e19;
  // Width counts the sign and prefix: {:#010b} of 5 is 0b, five zeros and 101, ten characters in
  // all. The exponent rows round half up, so 25 at precision 0 gives 3e1, and 95 carries over to
  // 1e2.
  const Case cases[] = {
      {f("{}", i8(-128)), "-128"},
      {f("{}", INT64_MIN), "-9223372036854775808"},
      {f("{}", u64(UINT64_MAX)), "18446744073709551615"},
      {f("{}", max128), "340282366920938463463374607431768211455"},
      {f("{}", e19), "10000000000000000000"},
      {f("{}", e38), "100000000000000000000000000000000000000"},
      {f("{}", static_cast<i128>(max128 >> 1)), "170141183460469231731687303715884105727"},
      {f("{}", static_cast<i128>(u128(1) << 127)), "-170141183460469231731687303715884105728"},
      {f("{}", u128(0)), "0"},
      {f("{}", u8(0)), "0"},
      {f("{:x}", i8(-1)), "ff"},
      {f("{:#x}", i8(-1)), "0xff"},
      {f("{:#X}", 255), "0xFF"},
      {f("{:#010b}", 5), "0b00000101"},
      {f("{:#08b}", 5), "0b000101"},
      {f("{:o}", i16(-1)), "177777"},
      {f("{:#o}", 8), "0o10"},
      {f("{:x}", static_cast<i128>(-1)), "ffffffffffffffffffffffffffffffff"},
      {f("{:x?}", 255), "ff"},
      {f("{:X?}", 255), "FF"},
      {f("{:#x?}", 255), "0xff"},
      {f("{:?}", -7), "-7"},
      {f("{:+}", 0), "+0"},
      {f("{:+}", -3), "-3"},
      {f("{:e}", 1234), "1.234e3"},
      {f("{:e}", 1200), "1.2e3"},
      {f("{:e}", 100), "1e2"},
      {f("{:e}", 0), "0e0"},
      {f("{:.3e}", 7), "7.000e0"},
      {f("{:.2e}", 1234), "1.23e3"},
      {f("{:.2e}", 1235), "1.24e3"},
      {f("{:.0e}", 25), "3e1"},
      {f("{:.1e}", 12345), "1.2e4"},
      {f("{:.0e}", 95), "1e2"},
      {f("{:.1e}", 995), "1.0e3"},
      {f("{:e}", -5), "-5e0"},
      {f("{:+e}", 5), "+5e0"},
      {f("{:E}", 1234), "1.234E3"},
      {f("{:08e}", -12), "-001.2e1"},
      {f("{:>8e}", 12), "   1.2e1"},
      {f("{:e}", max128), "3.40282366920938463463374607431768211455e38"},
      {f("{:.0e}", max128), "3e38"},
      {f("{:e}", i8(-128)), "-1.28e2"},
      {f("{:e}", u64(UINT64_MAX)), "1.8446744073709551615e19"},
      {f("{:.30e}", 1), "1.000000000000000000000000000000e0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(f("{:b}", u128(1) << 127), "1" + std::string(127, '0'));
  // Both hex flags: lower case wins.
  Sink s;
  Formatter fm(s);
  // debug_int tests the lower-case flag first. The flags are set by hand to have both at once.
  fm.flags_ = core::fmt::FLAG_DEBUG_LOWER_HEX | core::fmt::FLAG_DEBUG_UPPER_HEX;
  ASSERT_TRUE(core::fmt::Debug<int>::fmt(255, fm).is_ok());
  EXPECT_EQ(s.out, "ff");
}

// --- Differential tests against printf / to_chars -------------------------------------------

std::mt19937_64 rng(20261220);

// A random value of random length (bit count), both signs for signed types.
template <class T>
T random_value() {
  using U = core::fmt::num::unsigned_of_t<T>;
  constexpr unsigned bits = sizeof(T) * 8;
  U v;
  if constexpr (bits == 128) v = u128_of(rng(), rng());
  else v = static_cast<U>(rng());
  // keep is a bit length from 0 to bits. Without the mask nearly all wide values would have close
  // to full length; with it short ones and zero turn up often. keep == bits skips the mask, since
  // shifting a 64-bit or 128-bit value by its full width is undefined.
  unsigned keep = static_cast<unsigned>(rng() % (bits + 1));
  if (keep < bits) v &= (U(1) << keep) - 1;
  return static_cast<T>(v);
}

std::string decimal_oracle_u128(u128 v) {
  // Plain 128-bit division by the compiler's runtime routine, 19 digits at a time.
  const u64 E19 = 10000000000000000000ull;
  char buf[64];
  if (v < E19) {
    snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    return buf;
  }
  std::string low;
  // Chunks below the top one keep their leading zeros: 10^19 gives a low chunk of nineteen zeros,
  // and the recursion supplies the 1 before it.
  snprintf(buf, sizeof buf, "%019llu", static_cast<unsigned long long>(v % E19));
  low = buf;
  return decimal_oracle_u128(v / E19) + low;
}

std::string radix_oracle_u128(u128 u, int base) {
  char buf[80];
  if (u >> 64 == 0) {
    auto r = std::to_chars(buf, buf + 80, static_cast<u64>(u), base);
    return std::string(buf, r.ptr);
  }
  unsigned shift = base == 8 ? 63 : 64;
  // Digits in the low part: 64 bits make 16 hex or 64 binary digits, 63 bits make 21 octal ones.
  // to_chars drops leading zeros, so lo is filled up to this count: 2^64 in hex has lo = 0,
  // fifteen zeros before it, and 1 from the recursion.
  unsigned lo_digits = base == 16 ? 16 : base == 8 ? 21 : 64;
  auto r = std::to_chars(buf, buf + 80, static_cast<u64>(u & ((u128(1) << shift) - 1)), base);
  std::string lo(buf, r.ptr);
  return radix_oracle_u128(u >> shift, base) + std::string(lo_digits - lo.size(), '0') + lo;
}

template <class T>
std::string oracle_digits(T v, int base) {
  using U = core::fmt::num::unsigned_of_t<T>;
  char buf[160];
  if constexpr (sizeof(T) == 16) {
    U u = static_cast<U>(v);
    if (base == 10) {
      bool neg = core::fmt::num::is_signed_int_v<T> && v < 0;
      if (neg) u = U(0) - u;
      return (neg ? "-" : "") + decimal_oracle_u128(u);
    }
    // Radix: the digits of the high part, then the low part zero-filled (octal splits at 63
    // bits so that a digit never straddles the cut).
    return radix_oracle_u128(u, base);
  } else {
    std::to_chars_result r;
    // Decimal keeps the sign, while the radix forms show the bits: i8 -1 is converted to 255 first
    // and gives ff, where to_chars on the signed value would give -1.
    if (base == 10) r = std::to_chars(buf, buf + 160, v);
    else r = std::to_chars(buf, buf + 160, static_cast<U>(v), base);
    return std::string(buf, r.ptr);
  }
}

struct Opts {
  unsigned width;  // 0: none
  bool plus, zero, left, alt;
};

Opts random_opts() {
  Opts o{};
  // About half the rounds leave the width unset, which lets the direct write_str shortcuts run.
  // The others draw 0 to 47, where 0 also means none.
  if (rng() % 2) o.width = static_cast<unsigned>(rng() % 48);
  o.plus = rng() % 3 == 0;
  o.zero = rng() % 3 == 0;
  // Never set together with zero: printf ignores 0 when - is given, but printf_pad applies zero
  // first.
  o.left = !o.zero && rng() % 3 == 0;
  o.alt = rng() % 2;
  return o;
}

template <class T>
std::string keel_format(T v, int base, bool upper, const Opts& o) {
  Sink s;
  Formatter fm(s);
  if (o.width) fm.width_ = usize{o.width};
  fm.flags_ = (o.plus ? core::fmt::FLAG_SIGN_PLUS : 0) | (o.zero ? core::fmt::FLAG_SIGN_AWARE_ZERO_PAD : 0) |
              (o.alt ? core::fmt::FLAG_ALTERNATE : 0);
  if (o.left) fm.align_ = core::fmt::ALIGN_LEFT;
  Result r = Result(core::result::Ok());
  switch (base) {
    case 10: r = core::fmt::Display<T>::fmt(v, fm); break;
    case 16: r = upper ? core::fmt::UpperHex<T>::fmt(v, fm) : core::fmt::LowerHex<T>::fmt(v, fm); break;
    case 8: r = core::fmt::Octal<T>::fmt(v, fm); break;
    default: r = core::fmt::Binary<T>::fmt(v, fm); break;
  }
  EXPECT_TRUE(r.is_ok());
  return s.out;
}

// printf with the same flags, over the digits of the oracle: the sign/prefix/zero/space rules
// of printf's %d, %x, %X, %b match this library's wherever printf has the option (decimal
// alternate is meaningless; octal's "0" prefix and a zero value's missing "0x" differ, so those
// are not combined).
std::string printf_pad(const std::string& digits_with_sign, int base, bool upper, const Opts& o, bool is_zero) {
  bool neg = digits_with_sign[0] == '-';
  std::string digits = neg ? digits_with_sign.substr(1) : digits_with_sign;
  std::string sign = neg ? "-" : (o.plus ? "+" : "");
  std::string prefix;
  if (o.alt && base != 10) prefix = base == 16 ? "0x" : base == 8 ? "0o" : "0b";
  (void)upper;
  (void)is_zero;
  std::string body = sign + prefix + digits;
  if (body.size() >= o.width) return body;
  size_t pad = o.width - body.size();
  // For 5 in binary with prefix and width 10, the body 0b101 has 5 characters, so pad is 5 and the
  // result is 0b00000101.
  if (o.zero) return sign + prefix + std::string(pad, '0') + digits;
  if (o.left) return body + std::string(pad, ' ');
  return std::string(pad, ' ') + body;
}

// Compares the library with printf_pad in each round and, where the options mean the same, with
// the real printf too. ASSERT_EQ leaves the function at the first mismatch, so a type reports one
// failure rather than thousands.
template <class T>
void differential(const char* name) {
  SCOPED_TRACE(name);
  for (int i = 0; i < 4000; ++i) {
    T v = random_value<T>();
    Opts o = random_opts();
    int base = (int[]){10, 16, 8, 2}[rng() % 4];
    bool upper = base == 16 && rng() % 2;
    std::string got = keel_format(v, base, upper, o);
    std::string digits = oracle_digits(v, base);
    // The upper-casing covers the digits alone. printf_pad adds the prefix later, and it stays 0x
    // as in the library.
    if (upper)
      for (char& c : digits) c = static_cast<char>(toupper(c));
    std::string want = printf_pad(digits, base, upper, o, v == 0);
    ASSERT_EQ(got, want) << "base " << base << " width " << o.width << " plus " << o.plus << " zero " << o.zero
                         << " left " << o.left << " alt " << o.alt;
    // Cross-check the padding model itself against glibc printf where it has the same option.
    if constexpr (sizeof(T) <= 8) {
      // Octal, decimal with #, and + on unsigned or radix conversions are left out; printf applies
      // + to signed conversions only.
      if ((base == 10 && !o.alt && (!o.plus || core::fmt::num::is_signed_int_v<T>)) || ((base == 16 || base == 2) && !o.plus && (!o.alt || v != 0))) {
        char fmtbuf[16], out[256];
        std::string spec = "%";
        if (o.left) spec += '-';
        if (o.plus) spec += '+';
        if (o.alt) spec += '#';
        if (o.zero) spec += '0';
        spec += "*ll";
        spec += base == 10 ? (core::fmt::num::is_signed_int_v<T> ? 'd' : 'u') : base == 2 ? 'b' : upper ? 'X' : 'x';
        snprintf(fmtbuf, sizeof fmtbuf, "%s", spec.c_str());
        using U = core::fmt::num::unsigned_of_t<T>;
        // Signed decimals widen as long long. The others go through U first, so a negative i8
        // stays at 8 bits: -1 prints as ff, not as sixteen f digits.
        if (base == 10 && core::fmt::num::is_signed_int_v<T>)
          snprintf(out, sizeof out, fmtbuf, static_cast<int>(o.width), static_cast<long long>(v));
        else
          snprintf(out, sizeof out, fmtbuf, static_cast<int>(o.width),
                   static_cast<unsigned long long>(base == 10 ? static_cast<u64>(static_cast<U>(v))
                                                              : static_cast<u64>(static_cast<U>(v))));
        std::string p = out;
        if (o.alt && base == 16 && upper) {
          // printf upper-cases the prefix ("0X"); this library keeps it lower-case.
          auto at = p.find("0X");
          if (at != std::string::npos) p[at + 1] = 'x';
        }
        if (o.alt && base == 2) {
          auto at = p.find("0B");
          if (at != std::string::npos) p[at + 1] = 'b';
        }
        ASSERT_EQ(got, p) << "printf spec " << spec << " width " << o.width;
      }
    }
  }
}

TEST(IntegerFormat, DifferentialAllWidthsAndRadixes) {
  differential<u8>("u8");
  differential<i8>("i8");
  differential<u16>("u16");
  differential<i16>("i16");
  differential<u32>("u32");
  differential<i32>("i32");
  differential<u64>("u64");
  differential<i64>("i64");
  // Where u64 is unsigned long, this is a distinct type of the same width and gets its own
  // instantiation of the templates.
  differential<unsigned long long>("unsigned long long");
  differential<u128>("u128");
  differential<i128>("i128");
}

TEST(IntegerFormat, Udiv1e19MatchesDivision) {
  const u128 E19 = 10000000000000000000ull;
  auto check = [&](u128 n) {
    u128 q;
    u64 r;
    core::fmt::num::udiv_1e19(n, &q, &r);
    ASSERT_EQ(q, n / E19);
    ASSERT_EQ(r, static_cast<u64>(n % E19));
  };
  // Around the 2^83 switch, the chunk boundaries, and the top of the range.
  for (int d = -3; d <= 3; ++d) {
    // A negative d converts to u128 modulo 2^128, so adding it subtracts: d = -3 gives 2^83 - 3,
    // still in the branch with a single 64-bit division.
    check((u128(1) << 83) + d);
    check(E19 * E19 + d);
    check(E19 + d);
    check(E19 * 3 + d);
  }
  // The quotient here, 34028236692093846346, is above 2^64, so this also checks that quot keeps
  // more than 64 bits.
  check(~u128(0));
  check(~u128(0) - E19);
  for (int i = 0; i < 200000; ++i) check(random_value<u128>());
}

// A reference for the exponential form, worked on the digit string.
std::string exp_oracle(u128 n, bool neg, long precision, bool upper) {
  std::string s = decimal_oracle_u128(n);
  // Taken before trailing zeros are cut, so they still count: 1200 has exponent 3 and digits 12.
  long exponent = static_cast<long>(s.size()) - 1;
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  // A negative precision means none, and the remaining digits are all kept. Otherwise one digit
  // stands before the point and precision digits after it.
  if (precision >= 0) {
    size_t keep = static_cast<size_t>(precision) + 1;
    if (s.size() > keep) {
      bool up = s[keep] >= '5';
      s.resize(keep);
      if (up) {
        // Nines turn to zeros as the carry moves left. 995 at precision 1 keeps 99, both digits
        // become 0 and i reaches -1; putting 1 in front and dropping the last digit gives 10, and
        // the exponent rises to 3: 1.0e3.
        int i = static_cast<int>(keep) - 1;
        while (i >= 0 && s[i] == '9') s[i--] = '0';
        if (i >= 0) {
          ++s[i];
        } else {
          s.insert(s.begin(), '1');
          s.pop_back();
          ++exponent;
        }
      }
    } else {
      s.append(keep - s.size(), '0');
    }
  }
  std::string out = neg ? "-" : "";
  out += s[0];
  if (s.size() > 1) out += "." + s.substr(1);
  out += upper ? 'E' : 'e';
  out += std::to_string(exponent);
  return out;
}

template <class T>
void exp_differential(const char* name) {
  SCOPED_TRACE(name);
  using U = core::fmt::num::unsigned_of_t<T>;
  for (int i = 0; i < 3000; ++i) {
    T v = random_value<T>();
    // Values with runs of nines and zeros exercise the carry and the trailing-zero loop.
    if (i % 4 == 1) {
      // 10^k - 1 is a run of k nines: 999 at precision 1 rounds to 1.0e3. k is bounded so that
      // 10^k fits in T. When k is 0, the extra subtraction can wrap below zero, which still yields
      // a usable value.
      U pow = 1;
      int k = static_cast<int>(rng() % (sizeof(T) == 16 ? 38 : sizeof(T) == 8 ? 19 : sizeof(T) == 4 ? 9 : sizeof(T) == 2 ? 4 : 2));
      for (int j = 0; j < k; ++j) pow *= 10;
      v = static_cast<T>(pow - 1 - (rng() % 3 == 0 ? U(rng() % 10) : U(0)));
    }
    // Precisions up to 41 go past the 38 fraction digits a u128 can have, so zero padding can
    // occur at any width.
    long precision = rng() % 3 == 0 ? -1 : static_cast<long>(rng() % 42);
    bool upper = rng() % 2;
    Sink s;
    Formatter fm(s);
    if (precision >= 0) fm.precision_ = static_cast<usize>(precision);
    Result r = upper ? core::fmt::UpperExp<T>::fmt(v, fm) : core::fmt::LowerExp<T>::fmt(v, fm);
    ASSERT_TRUE(r.is_ok());
    bool neg = core::fmt::num::is_signed_int_v<T> && v < T(0);
    U mag = static_cast<U>(v);
    if (neg) mag = U(0) - mag;
    ASSERT_EQ(s.out, exp_oracle(static_cast<u128>(mag), neg, precision, upper)) << "precision " << precision;
  }
}

TEST(IntegerFormat, ExponentialDifferential) {
  exp_differential<u8>("u8");
  exp_differential<i16>("i16");
  exp_differential<u32>("u32");
  exp_differential<i64>("i64");
  exp_differential<u64>("u64");
  exp_differential<u128>("u128");
  exp_differential<i128>("i128");
}

TEST(IntegerFormat, ParseU64IntoFillsFromTheRight) {
  u8 buf[39];
  usize curr = 39;
  core::fmt::num::parse_u64_into(UINT64_MAX, buf, &curr);
  EXPECT_EQ(curr, 39u - 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + curr), 39 - curr), "18446744073709551615");
  // Values on both sides of the 10^2, 10^4, 10^8 and 10^16 thresholds where the function changes
  // step, plus zero.
  for (u64 n : {u64(0), u64(9), u64(10), u64(99), u64(100), u64(9999), u64(10000), u64(99999999), u64(100000000),
                u64(9999999999999999ull), u64(10000000000000000ull)}) {
    curr = 39;
    core::fmt::num::parse_u64_into(n, buf, &curr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + curr), 39 - curr), std::to_string(n));
  }
}

TEST(IntegerFormatDeathTest, InternalInvariantPanics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KEEL_EXPECT_PANIC(
      [] {
        u8 buf[39];
        // The largest rejected value. The digit 1 would fit in 19 places, but the check does not
        // look at n.
        usize curr = 19;
        core::fmt::num::parse_u64_into(1, buf, &curr);
      }(),
      "assertion failed: \\*curr > 19");
  KEEL_EXPECT_PANIC((void)core::fmt::num::LowerHex::digit(16), "number not in the range 0..=15: 16");
  KEEL_EXPECT_PANIC((void)core::fmt::num::Binary::digit(2), "number not in the range 0..=1: 2");
  EXPECT_EQ(core::fmt::num::UpperHex::digit(11), 'B');
  EXPECT_EQ(core::fmt::num::Octal::digit(7), '7');
}

TEST(IntegerFormat, NonZeroAndAtomics) {
  auto nz = core::num::nonzero::NonZeroI32::make(-42).unwrap();
  // The hex form shows 32 bits of two's complement: 2^32 - 42 is 0xffffffd6.
  EXPECT_EQ(f("{} {:?} {:x} {:#b} {:>5}", nz, nz, nz, core::num::nonzero::NonZeroU8::make(5).unwrap(), nz),
            "-42 -42 ffffffd6 0b101   -42");
  EXPECT_TRUE(core::num::nonzero::NonZeroU64::make(0).is_none());
  auto big = core::num::nonzero::NonZeroU128::make(~u128(0)).unwrap();
  EXPECT_EQ(f("{}", big), "340282366920938463463374607431768211455");
  EXPECT_EQ(f("{:?}", core::num::nonzero::NonZeroUsize::make(7)), "Some(7)");
  std::atomic<int> a{-5};
  std::atomic<u64> b{255};
  // {:#?} on 255 stays 255, as decimal output has no prefix to add.
  EXPECT_EQ(f("{:?} {:x?} {:#?}", a, b, b), "-5 ff 255");
}

}  // namespace
