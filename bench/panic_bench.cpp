// A panic caught by catch_unwind against a C++ throw caught by catch, through the same number of
// frames, each frame with a local that has a destructor (so both unwind through clean-ups).
//   unwind/keel/D        keel::panic with a constant message (the hook is a no-op callable)
//   unwind_resume/keel/D resume_unwind of a boxed payload (no hook at all, one allocation)
//   unwind/std/D, unwind_resume/std/D: throw of an int caught by catch (int)
//   enter/keel, enter/std: a call through catch_unwind / a try block when nothing is thrown
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
