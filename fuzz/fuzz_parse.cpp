// Number parsing against the C library and ::std::from_chars. Floats: every text keel accepts
// is read by strtod/strtof to the same value (bit for bit, NaN as NaN), and every text of the
// decimal grammar ([+-] digits [. digits] [e [+-] digits], or inf, infinity, nan in any case)
// is accepted. Integers of six types in radix 2 to 36: the same verdict and value as
// from_chars (which takes no leading '+'), an overflow where it reports one out of range.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "fuzz/support.hpp"
#include "keel/core/num/dec2flt/mod.hpp"
#include "keel/core/num/int_parse.hpp"

namespace {

using keel::core::str::Str;

// The decimal grammar, and the special values.
bool decimal_grammar(const std::string& s) {
  usize i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::string rest = s.substr(i);
  if (!strcasecmp(rest.c_str(), "inf") || !strcasecmp(rest.c_str(), "infinity") || !strcasecmp(rest.c_str(), "nan"))
    return rest.size() == strlen(rest.c_str());
  usize int_digits = 0, frac_digits = 0;
  while (i < n && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    usize exp_digits = 0;
    while (i < n && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (!exp_digits) return false;
  }
  return i == n;
}

template <class F>
void check_float(const std::string& s) {
  auto got = keel::core::num::parse<F>(Str(s.data(), s.size()));
  if (decimal_grammar(s)) FUZZ_CHECK(got.is_ok());
  if (got.is_err()) return;
  char* end = nullptr;
  F want = sizeof(F) == 8 ? static_cast<F>(strtod(s.c_str(), &end)) : static_cast<F>(strtof(s.c_str(), &end));
  FUZZ_CHECK(end == s.c_str() + s.size());
  F v = got.unwrap();
  if (std::isnan(want)) {
    FUZZ_CHECK(std::isnan(v));
  } else {
    FUZZ_CHECK(__builtin_memcmp(&v, &want, sizeof v) == 0);
  }
}

template <class T>
void check_int(const std::string& s, unsigned radix) {
  auto got = keel::core::num::from_str_radix<T>(Str(s.data(), s.size()), radix);
  // from_chars takes no '+': drop one that a digit follows.
  std::string t = s;
  if (t.size() >= 2 && t[0] == '+' && t[1] != '+' && t[1] != '-') t.erase(0, 1);
  T want{};
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), want, static_cast<int>(radix));
  bool whole = ptr == t.data() + t.size() && !t.empty() && t != "+";
  if (ec == std::errc() && whole) {
    FUZZ_CHECK(got.is_ok());
    FUZZ_CHECK(got.unwrap() == want);
  } else if (ec == std::errc::result_out_of_range && whole) {
    FUZZ_CHECK(got.is_err());
    auto k = got.unwrap_err().kind();
    FUZZ_CHECK(k == keel::core::num::IntErrorKind::PosOverflow || k == keel::core::num::IntErrorKind::NegOverflow);
  } else {
    FUZZ_CHECK(got.is_err());
  }
}

const char FLOAT_CHARS[] = "0123456789012345678901234567890123456789+-..eEeEinfINFnaNAtyTYx ";
const char INT_CHARS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-0000011119999zzZZ ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  uint8_t mode = in.ConsumeIntegral<uint8_t>();
  unsigned radix = 2 + in.ConsumeIntegral<uint8_t>() % 35;
  std::string raw = in.ConsumeRemainingBytesAsString();
  std::string s;
  const char* chars = mode & 1 ? INT_CHARS : FLOAT_CHARS;
  usize nchars = strlen(chars);
  // Raw text half of the time (when it holds no NUL), else bytes mapped to the characters that
  // matter.
  bool plain = (mode & 2) && raw.find('\0') == std::string::npos;
  for (char c : raw) s += plain ? c : chars[static_cast<unsigned char>(c) % nchars];
  // Keep the text valid UTF-8: non-ASCII bytes become digits.
  for (char& c : s)
    if (static_cast<unsigned char>(c) >= 0x80) c = '7';
  if (mode & 1) {
    switch ((mode >> 2) % 6) {
      case 0: check_int<keel::u8>(s, radix); break;
      case 1: check_int<keel::i8>(s, radix); break;
      case 2: check_int<keel::u16>(s, radix); break;
      case 3: check_int<keel::i32>(s, radix); break;
      case 4: check_int<keel::u64>(s, radix); break;
      default: check_int<keel::i64>(s, radix); break;
    }
  } else {
    check_float<double>(s);
    check_float<float>(s);
  }
  return 0;
}
