// Formatting speed: integer Display into a buffer (32, 64 and 128 bits) and a five-argument
// format into an owned string, side by side with {fmt}, std::to_chars and snprintf.
//
// Values have random lengths: a random bit count, then random bits, so that short and long
// numbers mix as they do in real output. Each iteration formats a batch of 1024 values.
// The 128-bit peer, std::to_chars of unsigned __int128, is declared by libstdc++ only outside
// strict ISO mode: bench/CMakeLists.txt builds this file with -std=gnu++20 -Uunix (the `unix`
// macro of GNU mode would otherwise clash with keel::std::sys::unix).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "keel/keel.hpp"

namespace {

constexpr size_t BATCH = 1024;

template <class T>
std::vector<T> random_values(unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(BATCH);
  constexpr unsigned bits = sizeof(T) * 8;
  for (T& x : v) {
    unsigned keep = 1 + static_cast<unsigned>(rng() % bits);
    T r;
    if constexpr (bits == 128) r = (static_cast<T>(rng()) << 64) | rng();
    else r = static_cast<T>(rng());
    x = keep >= bits ? r : (r & ((T(1) << keep) - 1));
  }
  return v;
}

const std::vector<uint32_t> U32 = random_values<uint32_t>(1);
const std::vector<uint64_t> U64 = random_values<uint64_t>(2);
const std::vector<unsigned __int128> U128 = random_values<unsigned __int128>(3);

template <class T>
const std::vector<T>& values() {
  if constexpr (sizeof(T) == 4) return U32;
  else if constexpr (sizeof(T) == 8) return U64;
  else return U128;
}

// keel: the integer's Display routine through a formatter on a fixed buffer.
template <class T>
void BM_keel_display(benchmark::State& st) {
  char buf[64];
  for (auto _ : st) {
    for (T v : values<T>()) {
      keel::core::fmt::FixedBuf sink(buf, sizeof buf);
      keel::core::fmt::Formatter f(sink);
      (void)keel::core::fmt::Display<T>::fmt(v, f);
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(sink.len());
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

// keel: the whole front-end path, `write_to(sink, "{}", v)`.
template <class T>
void BM_keel_write_to(benchmark::State& st) {
  char buf[64];
  for (auto _ : st) {
    for (T v : values<T>()) {
      keel::core::fmt::FixedBuf sink(buf, sizeof buf);
      (void)keel::core::fmt::write_to(sink, "{}", v);
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(sink.len());
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

template <class T>
void BM_fmt_format_int(benchmark::State& st) {
  char buf[64];
  for (auto _ : st) {
    for (T v : values<T>()) {
      fmt::format_int fi(v);
      std::memcpy(buf, fi.data(), fi.size());
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(fi.size());
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

template <class T>
void BM_fmt_format_to(benchmark::State& st) {
  char buf[64];
  for (auto _ : st) {
    for (T v : values<T>()) {
      char* end = fmt::format_to(buf, "{}", v);
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(end);
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

template <class T>
char* std_to_chars(char* first, char* last, T v) {
  return std::to_chars(first, last, v).ptr;
}

template <class T>
void BM_std_to_chars(benchmark::State& st) {
  char buf[64];
  for (auto _ : st) {
    for (T v : values<T>()) {
      char* end = std_to_chars(buf, buf + sizeof buf, v);
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(end);
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

template <class T>
void BM_snprintf(benchmark::State& st) {
  char buf[64];
  for (auto _ : st) {
    for (T v : values<T>()) {
      int n;
      if constexpr (sizeof(T) == 4) n = snprintf(buf, sizeof buf, "%u", v);
      else n = snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(n);
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

BENCHMARK(BM_keel_display<uint32_t>)->Name("int32/keel_display");
BENCHMARK(BM_keel_write_to<uint32_t>)->Name("int32/keel_write_to");
BENCHMARK(BM_fmt_format_int<uint32_t>)->Name("int32/fmt_format_int");
BENCHMARK(BM_fmt_format_to<uint32_t>)->Name("int32/fmt_format_to");
BENCHMARK(BM_std_to_chars<uint32_t>)->Name("int32/std_to_chars");
BENCHMARK(BM_snprintf<uint32_t>)->Name("int32/snprintf");

BENCHMARK(BM_keel_display<uint64_t>)->Name("int64/keel_display");
BENCHMARK(BM_keel_write_to<uint64_t>)->Name("int64/keel_write_to");
BENCHMARK(BM_fmt_format_int<uint64_t>)->Name("int64/fmt_format_int");
BENCHMARK(BM_fmt_format_to<uint64_t>)->Name("int64/fmt_format_to");
BENCHMARK(BM_std_to_chars<uint64_t>)->Name("int64/std_to_chars");
BENCHMARK(BM_snprintf<uint64_t>)->Name("int64/snprintf");

BENCHMARK(BM_keel_display<unsigned __int128>)->Name("int128/keel_display");
#if !defined(__STRICT_ANSI__)
BENCHMARK(BM_std_to_chars<unsigned __int128>)->Name("int128/std_to_chars");
#endif

// Five mixed arguments into an owned string.
struct Row {
  int id;
  std::string name;
  uint64_t mask;
  char grade;
  bool ok;
};

std::vector<Row> rows() {
  std::mt19937_64 rng(4);
  std::vector<Row> r(BATCH);
  const char* names[] = {"alpha", "beta", "gamma", "delta-epsilon", "z"};
  for (Row& x : r) {
    x.id = static_cast<int>(rng() % 2000000) - 1000000;
    x.name = names[rng() % 5];
    x.mask = rng() >> (rng() % 64);
    x.grade = static_cast<char>('A' + rng() % 6);
    x.ok = rng() % 2;
  }
  return r;
}
const std::vector<Row> ROWS = rows();

void BM_keel_format5(benchmark::State& st) {
  for (auto _ : st) {
    for (const Row& r : ROWS) {
      keel::String s = keel::format("row {} name={:>8} mask={:#x} grade {} ok={}", r.id, keel::Str(r.name), r.mask,
                                    r.grade, r.ok);
      benchmark::DoNotOptimize(s.as_ptr());
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

void BM_fmt_format5(benchmark::State& st) {
  for (auto _ : st) {
    for (const Row& r : ROWS) {
      std::string s = fmt::format("row {} name={:>8} mask={:#x} grade {} ok={}", r.id, r.name, r.mask, r.grade, r.ok);
      benchmark::DoNotOptimize(s.data());
    }
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

BENCHMARK(BM_keel_format5)->Name("format5/keel_format");
BENCHMARK(BM_fmt_format5)->Name("format5/fmt_format");

}  // namespace

BENCHMARK_MAIN();
