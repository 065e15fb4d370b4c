// Number formatting and parsing, keel beside its peers in one run: shortest and exact float
// formatting (double-conversion, {fmt}, std::to_chars, snprintf), float parsing (fast_float,
// std::from_chars, strtod) and integer parsing (std::from_chars, strtoull). Each benchmark
// converts a batch of 1000 values; items per second are values per second.
#include <benchmark/benchmark.h>
#include <double-conversion/double-conversion.h>
#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "keel/core/num/dec2flt/mod.hpp"
#include "keel/core/num/flt2dec/mod.hpp"
#include "keel/core/num/flt2dec/strategy/grisu.hpp"
#include "keel/core/num/float_fmt.hpp"
#include "keel/core/num/int_parse.hpp"
#include "keel/keel.hpp"

namespace {

namespace flt2dec = keel::core::num::flt2dec;
namespace grisu = keel::core::num::flt2dec::strategy::grisu;
using keel::core::num::fmt::Part;

// Both the batch size and the factor in each SetItemsProcessed call. Each data builder below
// yields exactly N values, and items per second are right only while that holds.
constexpr int N = 1000;

// Copies random bits straight into F, so the values spread over the whole exponent range, with
// both signs and subnormals, instead of clustering as a uniform distribution over an interval
// would. The fixed seed repeats the same sequence on each run.
template <class F>
std::vector<F> random_floats() {
  std::mt19937_64 rng(1);
  std::vector<F> v;
  // Loops on the number accepted, not the number drawn, because some bit patterns are rejected
  // below.
  while (v.size() < N) {
    F x;
    // The integer must have the same width as F. memcpy is the defined way to reinterpret the
    // bits, while a pointer cast would break the aliasing rules.
    if constexpr (sizeof(F) == 8) {
      keel::u64 b = rng();
      std::memcpy(&x, &b, 8);
    } else {
      keel::u32 b = static_cast<keel::u32>(rng());
      std::memcpy(&x, &b, 4);
    }
    // A pattern with all exponent bits set is an infinity or a NaN. The round-trip check at the
    // end relies on their absence, since a NaN compares unequal to itself and would count as a
    // failure.
    if (std::isfinite(x)) v.push_back(x);
  }
  return v;
}
// Values with 1 to 7 significant digits.
std::vector<double> short_decimals() {
  std::mt19937_64 rng(2);
  std::vector<double> v;
  for (int i = 0; i < N; ++i) {
    int digits = 1 + static_cast<int>(rng() % 7);
    // m runs from 1 to 10^digits inclusive, so it is never zero. With digits = 3 and a remainder
    // of 246, m is 247. The upper end, such as 10000000 for 7 digits, still has only one
    // significant digit.
    keel::u64 m = 1 + rng() % static_cast<keel::u64>(std::pow(10, digits));
    // The divisor is 10^0 to 10^7, which keeps the values between 1e-7 and 1e7. For example, 247
    // over 10^2 gives 2.47.
    v.push_back(static_cast<double>(m) / std::pow(10.0, static_cast<int>(rng() % 8)));
  }
  return v;
}

// Integers from 2^53 to 2^113, where every digit of {:.17} is exact and no fraction is left.
std::vector<double> big_values() {
  std::mt19937_64 rng(4);
  std::vector<double> v;
  // The shift leaves 53 random bits and the OR sets the highest of them, so the significand lies
  // in [2^52, 2^53) and converts to double exactly. ldexp by 1 to 60 changes only the exponent,
  // giving even integers from 2^53 up to, but not including, 2^113.
  for (int i = 0; i < N; ++i) v.push_back(std::ldexp(static_cast<double>((rng() >> 11) | (keel::u64{1} << 52)), static_cast<int>(1 + rng() % 60)));
  return v;
}

// RANDOM_F32 is the one set with no doubles behind it: run_set sends it to floats(), while
// doubles() would answer it with the random f64 set.
enum Set { RANDOM_F64, RANDOM_F32, SHORT, BIG };
// The first call builds all three sets, whichever one is asked for. They are static, so the
// returned reference stays valid for the rest of the run.
const std::vector<double>& doubles(Set s) {
  static const auto r = random_floats<double>();
  static const auto sh = short_decimals();
  static const auto bg = big_values();
  return s == SHORT ? sh : s == BIG ? bg : r;
}
const std::vector<float>& floats() {
  static const auto r = random_floats<float>();
  return r;
}

// Calls fn(buf, x) for each value of the set, where fn returns the length written. The float
// branch passes x as a float, so a generic lambda instantiates its formatter for float and the
// shortest digits are those of a float.
template <class Fn>
void run_set(benchmark::State& st, Set set, Fn&& fn) {
  // Sized for the longest fixed output: the largest double has 309 integer digits, so with a sign,
  // a point and 17 decimals it takes 328 characters. The formatters below repeat 2048 as their
  // limit, so the numbers must change together.
  char buf[2048];
  if (set == RANDOM_F32) {
    // Fetched before the timed loop, so building the data on first use is not measured.
    const auto& v = floats();
    for (auto _ : st)
      for (float x : v) benchmark::DoNotOptimize(fn(buf, x));
  } else {
    const auto& v = doubles(set);
    for (auto _ : st)
      for (double x : v) benchmark::DoNotOptimize(fn(buf, x));
  }
  st.SetItemsProcessed(st.iterations() * N);
}

// ---- shortest formatting ----
template <class F>
size_t keel_shortest(char* buf, F v) {
  // Scratch space for the digits and the pieces of the result. The text reaches buf only in
  // write_formatted, so both arrays stay in scope until then.
  keel::u8 digits[flt2dec::MAX_SIG_DIGITS];
  Part parts[6];
  // Names the grisu strategy directly, which leaves the format string handling out of the
  // measurement.
  auto f = flt2dec::to_shortest_exp_str(grisu::format_shortest, v, flt2dec::Sign::Minus, -5, 17, false, digits, parts);
  return flt2dec::write_formatted(f, reinterpret_cast<keel::u8*>(buf));
}
template <class F>
size_t keel_shortest_fmt(char* buf, F v) {
  // The write result is dropped and the length is taken from the buffer object. The limit must not
  // exceed the array the caller passes.
  keel::core::fmt::FixedBuf out(buf, 2048);
  (void)keel::write(out, "{:?}", v);
  return out.len();
}
// The text of `{:?}` without the formatter (for comparison with the bare to_chars call).
template <class F>
size_t keel_shortest_bare(char* buf, F v) {
  return keel::core::fmt::float_::debug_text(buf, v);
}
template <class F>
size_t dc_shortest(char* buf, F v) {
  // 64 is enough for shortest output, which switches to an exponent for very large and very small
  // values.
  double_conversion::StringBuilder sb(buf, 64);
  const auto& c = double_conversion::DoubleToStringConverter::EcmaScriptConverter();
  // A float widened to double would print the digits of the double: 0.1f would come out as
  // 0.10000000149011612 instead of 0.1.
  if constexpr (sizeof(F) == 8) c.ToShortest(v, &sb);
  else c.ToShortestSingle(v, &sb);
  // Read while the builder is still open, because finalizing it discards the position.
  return static_cast<size_t>(sb.position());
}
template <class F>
size_t fmt_shortest(char* buf, F v) {
  // format_to returns the end of the output and adds no terminator, so the length is a pointer
  // difference.
  return static_cast<size_t>(fmt::format_to(buf, "{}", v) - buf);
}
template <class F>
size_t tc_shortest(char* buf, F v) {
  return static_cast<size_t>(std::to_chars(buf, buf + 64, v).ptr - buf);
}

// Defines and registers three benchmarks for one formatter. fn is the name of a function template
// and cannot be passed as a value, so a generic lambda wraps it and lets the type of v pick the
// instantiation.
#define SHORTEST(name, fn)                                                                             \
  void BM_shortest_##name##_f64(benchmark::State& s) { run_set(s, RANDOM_F64, [](char* b, auto v) { return fn(b, v); }); } \
  void BM_shortest_##name##_f32(benchmark::State& s) { run_set(s, RANDOM_F32, [](char* b, auto v) { return fn(b, v); }); } \
  void BM_shortest_##name##_short(benchmark::State& s) { run_set(s, SHORT, [](char* b, auto v) { return fn(b, v); }); } \
  BENCHMARK(BM_shortest_##name##_f64);                                                               \
  BENCHMARK(BM_shortest_##name##_f32);                                                               \
  BENCHMARK(BM_shortest_##name##_short);
SHORTEST(keel, keel_shortest_fmt)
SHORTEST(keel_flt2dec_grisu, keel_shortest)
SHORTEST(keel_bare, keel_shortest_bare)
SHORTEST(double_conversion, dc_shortest)
SHORTEST(fmtlib, fmt_shortest)
SHORTEST(to_chars, tc_shortest)

// ---- exact formatting: {:.6}, {:.17e}, and {:.17} / {:.3e} on integers from 2^53 ----
// Through the formatter, as users call it.
template <class F>
size_t keel_fixed6(char* buf, F v) {
  keel::core::fmt::FixedBuf out(buf, 2048);
  (void)keel::write(out, "{:.6}", v);
  return out.len();
}
template <class F>
size_t keel_exp17(char* buf, F v) {
  keel::core::fmt::FixedBuf out(buf, 2048);
  (void)keel::write(out, "{:.17e}", v);
  return out.len();
}
template <class F>
size_t keel_fixed17(char* buf, F v) {
  keel::core::fmt::FixedBuf out(buf, 2048);
  (void)keel::write(out, "{:.17}", v);
  return out.len();
}
template <class F>
size_t keel_exp3(char* buf, F v) {
  keel::core::fmt::FixedBuf out(buf, 2048);
  (void)keel::write(out, "{:.3e}", v);
  return out.len();
}
// snprintf returns the length without the terminator. The cast to double loses nothing for a
// float.
template <class F> size_t printf_fixed17(char* buf, F v) { return static_cast<size_t>(snprintf(buf, 2048, "%.17f", static_cast<double>(v))); }
template <class F> size_t printf_exp3(char* buf, F v) { return static_cast<size_t>(snprintf(buf, 2048, "%.3e", static_cast<double>(v))); }
template <class F> size_t fmt_fixed17(char* buf, F v) { return static_cast<size_t>(fmt::format_to(buf, "{:.17f}", v) - buf); }
template <class F> size_t fmt_exp3(char* buf, F v) { return static_cast<size_t>(fmt::format_to(buf, "{:.3e}", v) - buf); }
template <class F>
size_t tc_fixed17(char* buf, F v) {
  // Needs the full buffer, unlike the shortest form: a large double in fixed notation has hundreds
  // of digits, and to_chars reports an error when the range is too small.
  return static_cast<size_t>(std::to_chars(buf, buf + 2048, v, std::chars_format::fixed, 17).ptr - buf);
}
template <class F>
size_t tc_exp3(char* buf, F v) {
  return static_cast<size_t>(std::to_chars(buf, buf + 2048, v, std::chars_format::scientific, 3).ptr - buf);
}
template <class F> size_t printf_fixed6(char* buf, F v) { return static_cast<size_t>(snprintf(buf, 2048, "%.6f", static_cast<double>(v))); }
template <class F> size_t printf_exp17(char* buf, F v) { return static_cast<size_t>(snprintf(buf, 2048, "%.17e", static_cast<double>(v))); }
template <class F> size_t fmt_fixed6(char* buf, F v) { return static_cast<size_t>(fmt::format_to(buf, "{:.6f}", v) - buf); }
template <class F> size_t fmt_exp17(char* buf, F v) { return static_cast<size_t>(fmt::format_to(buf, "{:.17e}", v) - buf); }
template <class F>
size_t tc_fixed6(char* buf, F v) {
  return static_cast<size_t>(std::to_chars(buf, buf + 2048, v, std::chars_format::fixed, 6).ptr - buf);
}
template <class F>
size_t tc_exp17(char* buf, F v) {
  return static_cast<size_t>(std::to_chars(buf, buf + 2048, v, std::chars_format::scientific, 17).ptr - buf);
}

// Registers ten benchmarks for one library; only exp17 also runs on floats. The four function
// arguments are interchangeable to the compiler, so a wrong order would still build and report
// figures under the wrong names.
#define EXACT(name, fixed, exp, fixed17, exp3)                                                         \
  void BM_fixed17_##name##_big(benchmark::State& s) { run_set(s, BIG, [](char* b, auto v) { return fixed17(b, v); }); } \
  void BM_fixed17_##name##_f64(benchmark::State& s) { run_set(s, RANDOM_F64, [](char* b, auto v) { return fixed17(b, v); }); } \
  void BM_exp3_##name##_big(benchmark::State& s) { run_set(s, BIG, [](char* b, auto v) { return exp3(b, v); }); } \
  void BM_exp3_##name##_f64(benchmark::State& s) { run_set(s, RANDOM_F64, [](char* b, auto v) { return exp3(b, v); }); } \
  void BM_exp17_##name##_big(benchmark::State& s) { run_set(s, BIG, [](char* b, auto v) { return exp(b, v); }); } \
  BENCHMARK(BM_fixed17_##name##_big);                                                                \
  BENCHMARK(BM_fixed17_##name##_f64);                                                                \
  BENCHMARK(BM_exp3_##name##_big);                                                                   \
  BENCHMARK(BM_exp3_##name##_f64);                                                                   \
  BENCHMARK(BM_exp17_##name##_big);                                                                  \
  void BM_fixed6_##name##_f64(benchmark::State& s) { run_set(s, RANDOM_F64, [](char* b, auto v) { return fixed(b, v); }); } \
  void BM_fixed6_##name##_short(benchmark::State& s) { run_set(s, SHORT, [](char* b, auto v) { return fixed(b, v); }); } \
  void BM_exp17_##name##_f64(benchmark::State& s) { run_set(s, RANDOM_F64, [](char* b, auto v) { return exp(b, v); }); } \
  void BM_exp17_##name##_f32(benchmark::State& s) { run_set(s, RANDOM_F32, [](char* b, auto v) { return exp(b, v); }); } \
  void BM_exp17_##name##_short(benchmark::State& s) { run_set(s, SHORT, [](char* b, auto v) { return exp(b, v); }); } \
  BENCHMARK(BM_fixed6_##name##_f64);                                                                 \
  BENCHMARK(BM_fixed6_##name##_short);                                                               \
  BENCHMARK(BM_exp17_##name##_f64);                                                                  \
  BENCHMARK(BM_exp17_##name##_f32);                                                                  \
  BENCHMARK(BM_exp17_##name##_short);
EXACT(keel, keel_fixed6, keel_exp17, keel_fixed17, keel_exp3)
EXACT(snprintf, printf_fixed6, printf_exp17, printf_fixed17, printf_exp3)
EXACT(fmtlib, fmt_fixed6, fmt_exp17, fmt_fixed17, fmt_exp3)
EXACT(to_chars, tc_fixed6, tc_exp17, tc_fixed17, tc_exp3)

// ---- float parsing ----
enum TextSet { T_F64, T_F32, T_SHORT, T_LONG };
// Builds each text set on first use and keeps it, so an empty vector means not built yet. The
// array is indexed by the enumerator, so a new TextSet value needs a larger array and a branch
// below. The 25-digit texts have more digits than a 64-bit integer can hold.
const std::vector<std::string>& texts(TextSet t) {
  static std::vector<std::string> sets[4];
  if (sets[t].empty()) {
    // The longest text is the 25-digit form: sign, digit, point, 24 decimals and an exponent such
    // as e-308 make 32 characters plus the terminator.
    char b[64];
    for (int i = 0; i < N; ++i) {
      // to_chars writes no terminator, so a zero is stored at the end it returns; push_back below
      // reads b as a C string.
      if (t == T_F64) { *std::to_chars(b, b + 64, doubles(RANDOM_F64)[i]).ptr = 0; }
      else if (t == T_F32) { *std::to_chars(b, b + 64, floats()[i]).ptr = 0; }
      else if (t == T_SHORT) { *std::to_chars(b, b + 64, doubles(SHORT)[i]).ptr = 0; }
      else snprintf(b, sizeof b, "%.24e", doubles(RANDOM_F64)[i]);  // 25 significant digits
      sets[t].push_back(b);
    }
  }
  return sets[t];
}
template <class Fn>
void run_parse(benchmark::State& st, TextSet t, Fn&& fn) {
  // Looked up before the loop, which keeps generating the texts out of the timing.
  const auto& v = texts(t);
  for (auto _ : st)
    for (const std::string& s : v) benchmark::DoNotOptimize(fn(s));
  st.SetItemsProcessed(st.iterations() * N);
}
// Dereferenced without a check, which relies on texts() holding only well-formed finite numbers.
double keel_parse_f64(const std::string& s) { return *keel::core::num::parse<double>(keel::Str(s.data(), s.size())); }
float keel_parse_f32(const std::string& s) { return *keel::core::num::parse<float>(keel::Str(s.data(), s.size())); }
double ff_parse_f64(const std::string& s) { double d; fast_float::from_chars(s.data(), s.data() + s.size(), d); return d; }
// Parses straight to float; going through double and narrowing would round twice.
float ff_parse_f32(const std::string& s) { float d; fast_float::from_chars(s.data(), s.data() + s.size(), d); return d; }
double fc_parse_f64(const std::string& s) { double d; std::from_chars(s.data(), s.data() + s.size(), d); return d; }
float fc_parse_f32(const std::string& s) { float d; std::from_chars(s.data(), s.data() + s.size(), d); return d; }
// strtod takes no length and stops at the terminator, hence c_str().
double strtod_f64(const std::string& s) { return std::strtod(s.c_str(), nullptr); }
float strtof_f32(const std::string& s) { return std::strtof(s.c_str(), nullptr); }

// The f32 function runs only on the float texts; the other three sets go to the f64 function.
#define PARSE(name, f64fn, f32fn)                                                                    \
  void BM_parse_##name##_f64(benchmark::State& s) { run_parse(s, T_F64, f64fn); }                   \
  void BM_parse_##name##_f32(benchmark::State& s) { run_parse(s, T_F32, f32fn); }                   \
  void BM_parse_##name##_short(benchmark::State& s) { run_parse(s, T_SHORT, f64fn); }               \
  void BM_parse_##name##_25digits(benchmark::State& s) { run_parse(s, T_LONG, f64fn); }             \
  BENCHMARK(BM_parse_##name##_f64);                                                                \
  BENCHMARK(BM_parse_##name##_f32);                                                                \
  BENCHMARK(BM_parse_##name##_short);                                                              \
  BENCHMARK(BM_parse_##name##_25digits);
PARSE(keel, keel_parse_f64, keel_parse_f32)
PARSE(fast_float, ff_parse_f64, ff_parse_f32)
PARSE(from_chars, fc_parse_f64, fc_parse_f32)
PARSE(strtod, strtod_f64, strtof_f32)

// ---- integer parsing ----
const std::vector<std::string>& int_texts(bool u64s) {
  // a holds the u64 texts and b the i32 texts; each is filled on the first request for it.
  static std::vector<std::string> a, b;
  auto& v = u64s ? a : b;
  if (v.empty()) {
    // Each number is shifted right by a random 0 to 63 bits, which varies the text length: a shift
    // of 60 leaves 4 bits, so 0 to 15. The i32 cast keeps the low 32 bits, so negative numbers
    // appear only for shifts up to 32.
    std::mt19937_64 rng(3);
    for (int i = 0; i < N; ++i)
      v.push_back(u64s ? std::to_string(rng() >> (rng() % 64)) : std::to_string(static_cast<keel::i32>(rng() >> (rng() % 64))));
  }
  return v;
}
// The flag must match the type fn parses, since many of the u64 texts do not fit an i32.
template <class Fn>
void run_int(benchmark::State& st, bool u64s, Fn&& fn) {
  const auto& v = int_texts(u64s);
  for (auto _ : st)
    for (const std::string& s : v) benchmark::DoNotOptimize(fn(s));
  st.SetItemsProcessed(st.iterations() * N);
}
void BM_int_keel_u64(benchmark::State& s) { run_int(s, true, [](const std::string& t) { return *keel::core::num::parse<keel::u64>(keel::Str(t.data(), t.size())); }); }
void BM_int_keel_i32(benchmark::State& s) { run_int(s, false, [](const std::string& t) { return *keel::core::num::parse<keel::i32>(keel::Str(t.data(), t.size())); }); }
void BM_int_from_chars_u64(benchmark::State& s) { run_int(s, true, [](const std::string& t) { keel::u64 v; std::from_chars(t.data(), t.data() + t.size(), v); return v; }); }
void BM_int_from_chars_i32(benchmark::State& s) { run_int(s, false, [](const std::string& t) { keel::i32 v; std::from_chars(t.data(), t.data() + t.size(), v); return v; }); }
// The explicit base 10 avoids the prefix detection that base 0 would bring.
void BM_int_strtoull_u64(benchmark::State& s) { run_int(s, true, [](const std::string& t) { return std::strtoull(t.c_str(), nullptr, 10); }); }
void BM_int_strtol_i32(benchmark::State& s) { run_int(s, false, [](const std::string& t) { return std::strtol(t.c_str(), nullptr, 10); }); }
BENCHMARK(BM_int_keel_u64);
BENCHMARK(BM_int_from_chars_u64);
BENCHMARK(BM_int_strtoull_u64);
BENCHMARK(BM_int_keel_i32);
BENCHMARK(BM_int_from_chars_i32);
BENCHMARK(BM_int_strtol_i32);

// Round-trip failures of the shortest output (reported as a counter; expected 0).
void BM_shortest_keel_roundtrip_failures(benchmark::State& st) {
  // Reset on each pass, so the counter reports one pass over the data, not a running sum.
  long failures = 0;
  for (auto _ : st) {
    failures = 0;
    char buf[2048];
    for (double x : doubles(RANDOM_F64)) {
      // The formatter returns a length and strtod needs a terminated string, so the zero goes just
      // past the text.
      buf[keel_shortest_fmt(buf, x)] = 0;
      failures += std::strtod(buf, nullptr) != x;
    }
    for (float x : floats()) {
      // Must be read back with strtof: "0.1" parsed as a double differs from 0.1f widened to
      // double and would count as a failure.
      buf[keel_shortest_fmt(buf, x)] = 0;
      failures += std::strtof(buf, nullptr) != x;
    }
  }
  st.counters["failures"] = static_cast<double>(failures);
}
// The data is fixed, so a second pass would only repeat the same count.
BENCHMARK(BM_shortest_keel_roundtrip_failures)->Iterations(1);

}  // namespace

// Expands to main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
