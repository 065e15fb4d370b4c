// A panic caught by catch_unwind against a C++ throw caught by catch, through the same number of
// frames, each frame with a local that has a destructor (so both unwind through clean-ups).
//   unwind/keel/D        keel::panic with a constant message (the hook is a no-op callable)
//   unwind_resume/keel/D resume_unwind of a boxed payload (no hook at all, one allocation)
//   unwind/std/D, unwind_resume/std/D: throw of an int caught by catch (int)
//   enter/keel, enter/std: a call through catch_unwind / a try block when nothing is thrown
//   enter_nested/keel    the same catch_unwind inside an outer one (as under the start-up frame)
//   index_sum/keel/N     sum of a Vec<u32> of N values by `v[i]`, whose index operand carries
//                        the caller's location (Located<usize>)
//   index_sum/plain/N    the same loop with the same bounds check and a fixed location (what
//                        `operator[]` did before it named the caller's line)
//   index_sum/std/N      the same over ::std::vector<u32>::operator[] (no check at all)
#include <benchmark/benchmark.h>

#include <vector>

#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"

namespace {

volatile int g_sink;

struct Guard {
  int v;
  ~Guard() { g_sink = v; }
};

__attribute__((noinline)) void keel_dive(int depth) {
  Guard g{depth};
  if (depth == 0) keel::core::panicking::panic(keel::Str("boom"), KEEL_LOC("bench", 1, 1));
  keel_dive(depth - 1);
  asm volatile("");
}

__attribute__((noinline)) void keel_dive_resume(int depth, keel::std::panic::Payload& p) {
  Guard g{depth};
  if (depth == 0) keel::std::panic::resume_unwind(std::move(p));
  keel_dive_resume(depth - 1, p);
  asm volatile("");
}

__attribute__((noinline)) void std_dive(int depth) {
  Guard g{depth};
  if (depth == 0) throw 1;
  std_dive(depth - 1);
  asm volatile("");
}

void silence() {
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
}

void BM_unwind_keel(benchmark::State& st) {
  silence();
  const int depth = static_cast<int>(st.range(0));
  for (auto _ : st) {
    auto r = keel::std::panic::catch_unwind([&] { keel_dive(depth); });
    benchmark::DoNotOptimize(r.is_err());
  }
}
BENCHMARK(BM_unwind_keel)->Name("unwind/keel")->Arg(1)->Arg(10)->Arg(100);

void BM_unwind_keel_resume(benchmark::State& st) {
  const int depth = static_cast<int>(st.range(0));
  for (auto _ : st) {
    auto p = keel::std::panic::Payload::make<int>(1);
    auto r = keel::std::panic::catch_unwind([&] { keel_dive_resume(depth, p); });
    benchmark::DoNotOptimize(r.is_err());
  }
}
BENCHMARK(BM_unwind_keel_resume)->Name("unwind_resume/keel")->Arg(1)->Arg(10)->Arg(100);

void BM_unwind_std(benchmark::State& st) {
  const int depth = static_cast<int>(st.range(0));
  for (auto _ : st) {
    bool caught = false;
    try {
      std_dive(depth);
    } catch (int) {
      caught = true;
    }
    benchmark::DoNotOptimize(caught);
  }
}
BENCHMARK(BM_unwind_std)->Name("unwind/std")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_unwind_std)->Name("unwind_resume/std")->Arg(1)->Arg(10)->Arg(100);

__attribute__((noinline)) int work(int x) {
  asm volatile("");
  return x + 1;
}

void BM_enter_keel(benchmark::State& st) {
  int x = 0;
  for (auto _ : st) {
    auto r = keel::std::panic::catch_unwind([&] { return work(x); });
    x = *r;
  }
  benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_enter_keel)->Name("enter/keel");

void BM_enter_std(benchmark::State& st) {
  int x = 0;
  for (auto _ : st) {
    try {
      x = work(x);
    } catch (...) {
      x = -1;
    }
  }
  benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_enter_std)->Name("enter/std");

// The same inside an outer catch_unwind, as every call is under the start-up frame or a
// thread entry: the inner boundary only reads the thread's mark.
void BM_enter_nested_keel(benchmark::State& st) {
  auto outer = keel::std::panic::catch_unwind([&] {
    int x = 0;
    for (auto _ : st) {
      auto r = keel::std::panic::catch_unwind([&] { return work(x); });
      x = *r;
    }
    benchmark::DoNotOptimize(x);
  });
  benchmark::DoNotOptimize(outer.is_ok());
}
BENCHMARK(BM_enter_nested_keel)->Name("enter_nested/keel");
BENCHMARK(BM_enter_std)->Name("enter_nested/std");

// A bounds-checked index with a location fixed in the header, as before.
inline const keel::u32& plain_index(const keel::alloc::vec::Vec<keel::u32>& v, keel::usize i) {
  if (KEEL_UNLIKELY(i >= v.len()))
    keel::core::panicking::panic_bounds_check(i, v.len(), KEEL_LOC("keel/alloc/vec.hpp", 127, 96));
  return v.data()[i];
}

keel::alloc::vec::Vec<keel::u32> index_data(keel::usize n) {
  keel::alloc::vec::Vec<keel::u32> v;
  for (keel::usize i = 0; i < n; ++i) v.push(static_cast<keel::u32>(i * 2654435761u));
  return v;
}

void BM_index_keel(benchmark::State& st) {
  auto v = index_data(static_cast<keel::usize>(st.range(0)));
  for (auto _ : st) {
    keel::u32 sum = 0;
    for (keel::usize i = 0; i < v.len(); ++i) sum += v[i];
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_index_keel)->Name("index_sum/keel")->Arg(1000)->Arg(100000);

void BM_index_plain(benchmark::State& st) {
  auto v = index_data(static_cast<keel::usize>(st.range(0)));
  for (auto _ : st) {
    keel::u32 sum = 0;
    for (keel::usize i = 0; i < v.len(); ++i) sum += plain_index(v, i);
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_index_plain)->Name("index_sum/plain")->Arg(1000)->Arg(100000);

void BM_index_std(benchmark::State& st) {
  auto k = index_data(static_cast<keel::usize>(st.range(0)));
  ::std::vector<keel::u32> v(k.begin(), k.end());
  for (auto _ : st) {
    keel::u32 sum = 0;
    for (::std::size_t i = 0; i < v.size(); ++i) sum += v[i];
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_index_std)->Name("index_sum/std")->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
