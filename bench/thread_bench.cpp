// Threads and locks side by side with the C++ standard library, pthreads and Abseil.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <mutex>
#include <thread>
#include <vector>

#include "keel/std/sync/mutex.hpp"
#include "keel/std/sync/once.hpp"
#include "keel/std/thread/spawn.hpp"
#include "keel/std/time.hpp"

#ifdef KEEL_BENCH_HAVE_ABSL
#include <absl/synchronization/mutex.h>
#endif

namespace {

// Times small loops over locks, completed one-time initialization, thread start and join, and
// clock reads, pairing keel's version with a library or system one. The uncontended cases lock a
// local mutex from one thread, while the contended ones share namespace-scope locks and counters.
// The BENCHMARK lines register the functions during static initialization, and BENCHMARK_MAIN then
// runs them.
void BM_Uncontended_KeelMutex(benchmark::State& st) {
  keel::std::sync::Mutex<long> m(0);
  // Letting the address escape makes the compiler treat the mutex as visible elsewhere, so it
  // cannot keep the value in a register across iterations.
  benchmark::DoNotOptimize(&m);
  for (auto _ : st) {
    auto g = m.lock().unwrap();  // as user code writes it: the poison check is paid
    ++*g;
  }
  benchmark::DoNotOptimize(m.get_mut());
}
BENCHMARK(BM_Uncontended_KeelMutex);

// The peers protect a value that lives beside the lock, as keel's Mutex<long> does.
void BM_Uncontended_PthreadMutex(benchmark::State& st) {
  struct {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    long v = 0;
  } s;
  benchmark::DoNotOptimize(&s);
  for (auto _ : st) {
    pthread_mutex_lock(&s.m);
    ++s.v;
    pthread_mutex_unlock(&s.m);
  }
  benchmark::DoNotOptimize(s.v);
}
BENCHMARK(BM_Uncontended_PthreadMutex);

void BM_Uncontended_StdMutex(benchmark::State& st) {
  struct {
    std::mutex m;
    long v = 0;
  } s;
  benchmark::DoNotOptimize(&s);
  for (auto _ : st) {
    std::lock_guard<std::mutex> g(s.m);
    ++s.v;
  }
  benchmark::DoNotOptimize(s.v);
}
BENCHMARK(BM_Uncontended_StdMutex);

// Contended: every benchmark thread increments one shared counter.
keel::std::sync::Mutex<long> g_keel(0);
// The library calls the function once in every thread, so a local lock would be private to its
// thread and never contended.
std::mutex g_std;
long g_std_v = 0;
void BM_Contended_KeelMutex(benchmark::State& st) {
  // The guard is a temporary that lives to the end of the full expression, so the lock covers the
  // increment and is released at the semicolon.
  for (auto _ : st) ++*g_keel.lock().unwrap_unchecked();
}
// Wall time is used because a thread blocked on the lock uses no CPU time.
BENCHMARK(BM_Contended_KeelMutex)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();
void BM_Contended_StdMutex(benchmark::State& st) {
  for (auto _ : st) {
    std::lock_guard<std::mutex> g(g_std);
    ++g_std_v;
  }
}
BENCHMARK(BM_Contended_StdMutex)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();
#ifdef KEEL_BENCH_HAVE_ABSL
absl::Mutex g_absl;
long g_absl_v = 0;
void BM_Contended_AbslMutex(benchmark::State& st) {
  for (auto _ : st) {
    absl::MutexLock g(&g_absl);
    ++g_absl_v;
  }
}
BENCHMARK(BM_Contended_AbslMutex)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();
#endif

void BM_OnceCompleted_Keel(benchmark::State& st) {
  static keel::std::sync::Once once;
  // Completes the once before timing starts, so the closure in the loop never runs and only the
  // already-done path is measured.
  once.call_once([] {});
  for (auto _ : st) {
    once.call_once([] { benchmark::DoNotOptimize(0); });
  }
}
BENCHMARK(BM_OnceCompleted_Keel);
void BM_OnceCompleted_StdCallOnce(benchmark::State& st) {
  static std::once_flag flag;
  std::call_once(flag, [] {});
  for (auto _ : st) {
    std::call_once(flag, [] { benchmark::DoNotOptimize(0); });
  }
}
BENCHMARK(BM_OnceCompleted_StdCallOnce);

void BM_SpawnJoin_Keel(benchmark::State& st) {
  for (auto _ : st) {
    auto h = keel::std::thread::spawn([] { return 1; });
    benchmark::DoNotOptimize(std::move(h).join().unwrap_unchecked());
  }
}
BENCHMARK(BM_SpawnJoin_Keel)->UseRealTime();
void BM_SpawnJoin_StdThread(benchmark::State& st) {
  for (auto _ : st) {
    int r = 0;
    // The thread writes r by reference, so join must come before r is read or leaves scope.
    std::thread t([&] { r = 1; });
    t.join();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SpawnJoin_StdThread)->UseRealTime();

void BM_InstantNow_Keel(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(keel::std::time::Instant::now());
}
BENCHMARK(BM_InstantNow_Keel);
void BM_InstantNow_ClockGettime(benchmark::State& st) {
  for (auto _ : st) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_InstantNow_ClockGettime);

}  // namespace

BENCHMARK_MAIN();
