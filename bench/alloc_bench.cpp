// Growable buffers, owned strings and C strings against the C++ standard library, in one run.
//
// Each pair is named GROUP/keel and GROUP/std, so that tools/bench_ratios.py can divide them:
//   vec_push_int     10^6 ints pushed into an empty Vec<int> / std::vector<int>
//   vec_push_byte    10^6 bytes pushed into an empty Vec<u8> / std::vector<u8>
//   string_push_char 10^6 ASCII chars: String::push(char32_t) / std::string::push_back
//   string_push_str  10^6 one-byte texts: String::push_str(Str) / std::string::push_back
//   cstring_make/N   CString::make of N bytes of text / a std::string of the same N bytes
// Every iteration starts from an empty container, so growth and the final free are included.
// The vector pairs run twice: with the C library's default allocator settings ("fresh": blocks
// above 128 KiB are mapped and unmapped on each iteration, so every growth touches new pages) and
// "warm" (large blocks stay in the heap between iterations, as in a long-running program).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "keel/keel.hpp"

using namespace keel::prelude;

namespace {

constexpr int N = 1'000'000;

void vec_push_int_keel(benchmark::State& state) {
  for (auto _ : state) {
    Vec<int> v;
    for (int i = 0; i < N; ++i) v.push(i);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}
void vec_push_int_std(benchmark::State& state) {
  for (auto _ : state) {
    ::std::vector<int> v;
    for (int i = 0; i < N; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void vec_push_byte_keel(benchmark::State& state) {
  for (auto _ : state) {
    Vec<u8> v;
    for (int i = 0; i < N; ++i) v.push(static_cast<u8>(i));
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}
void vec_push_byte_std(benchmark::State& state) {
  for (auto _ : state) {
    ::std::vector<u8> v;
    for (int i = 0; i < N; ++i) v.push_back(static_cast<u8>(i));
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void string_push_char_keel(benchmark::State& state) {
  for (auto _ : state) {
    String s;
    for (int i = 0; i < N; ++i) s.push(static_cast<char32_t>('a' + (i & 15)));
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}
void string_push_str_keel(benchmark::State& state) {
  static const char letters[] = "abcdefghijklmnop";
  for (auto _ : state) {
    String s;
    for (int i = 0; i < N; ++i) s.push_str(Str(letters + (i & 15), 1));
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}
void string_push_std(benchmark::State& state) {
  for (auto _ : state) {
    ::std::string s;
    for (int i = 0; i < N; ++i) s.push_back(static_cast<char>('a' + (i & 15)));
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// N bytes of text without a NUL.
::std::string text_of(usize n) {
  ::std::string t;
  for (usize i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + i % 26));
  return t;
}

void cstring_make_keel(benchmark::State& state) {
  const ::std::string text = text_of(static_cast<usize>(state.range(0)));
  const Str s(text.data(), text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.data());
    auto c = CString::make(s);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void cstring_make_std(benchmark::State& state) {
  const ::std::string text = text_of(static_cast<usize>(state.range(0)));
  const char* p = text.data();
  const usize n = text.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    ::std::string c(p, n);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The allocator's settings for one run: each benchmark sets them, so the order of the runs does
// not matter.
void allocator_fresh() {
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}
void allocator_warm() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}
template <void (*Setup)(), void (*Run)(benchmark::State&)>
void with_allocator(benchmark::State& state) {
  Setup();
  Run(state);
  allocator_fresh();
}

BENCHMARK(with_allocator<allocator_fresh, vec_push_int_keel>)->Name("vec_push_int/keel")->Unit(benchmark::kMicrosecond);
BENCHMARK(with_allocator<allocator_fresh, vec_push_int_std>)->Name("vec_push_int/std")->Unit(benchmark::kMicrosecond);
BENCHMARK(with_allocator<allocator_fresh, vec_push_byte_keel>)->Name("vec_push_byte/keel")->Unit(benchmark::kMicrosecond);
BENCHMARK(with_allocator<allocator_fresh, vec_push_byte_std>)->Name("vec_push_byte/std")->Unit(benchmark::kMicrosecond);
BENCHMARK(with_allocator<allocator_warm, vec_push_int_keel>)->Name("vec_push_int_warm/keel")->Unit(benchmark::kMicrosecond);
BENCHMARK(with_allocator<allocator_warm, vec_push_int_std>)->Name("vec_push_int_warm/std")->Unit(benchmark::kMicrosecond);
BENCHMARK(with_allocator<allocator_warm, vec_push_byte_keel>)->Name("vec_push_byte_warm/keel")->Unit(benchmark::kMicrosecond);
BENCHMARK(with_allocator<allocator_warm, vec_push_byte_std>)->Name("vec_push_byte_warm/std")->Unit(benchmark::kMicrosecond);
BENCHMARK(string_push_char_keel)->Name("string_push_char/keel")->Unit(benchmark::kMicrosecond);
BENCHMARK(string_push_std)->Name("string_push_char/std")->Unit(benchmark::kMicrosecond);
BENCHMARK(string_push_str_keel)->Name("string_push_str/keel")->Unit(benchmark::kMicrosecond);
BENCHMARK(string_push_std)->Name("string_push_str/std")->Unit(benchmark::kMicrosecond);
BENCHMARK(cstring_make_keel)->Name("cstring_make/keel")->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(cstring_make_std)->Name("cstring_make/std")->Arg(8)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
