// Backtraces: capturing a 50-frame stack (keel's walk against glibc's backtrace()), and
// symbolizing 20 addresses in a large -g image against libbacktrace, Boost.Stacktrace and
// llvm-symbolizer as a subprocess. The image is libkeel.so itself (loaded: addresses in memory),
// or the non-PIE executable named by KEEL_BENCH_BIG_IMAGE (not loaded: its stated addresses;
// bench/make_big_image.sh builds one of about 100 MB; Boost.Stacktrace, which resolves only
// loaded code, is left out then).
//   cold: first use (the image is mapped and its tables built again each iteration)
//   warm: the caches of the first use are kept
// Peak memory: the counter "rss_mb" is the growth of the resident set during the first
// iteration (for llvm-symbolizer, the child's peak resident set).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keel/backtrace/backtrace.hpp"
#include "keel/backtrace/symbolize.hpp"
#include "keel/backtrace/symbolize/symbolizer.hpp"
#include "keel/std/sys_common/backtrace.hpp"

#if KEEL_BENCH_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif
#if KEEL_BENCH_HAVE_BOOST_STACKTRACE
#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>
#endif

namespace bk = keel::std::backtrace_keel;

namespace {

// ----- capture ---------------------------------------------------------------------------------

template <class F>
__attribute__((noinline)) int recurse(int depth, F& f) {
  if (depth == 0) return f();
  int r = recurse(depth - 1, f);
  benchmark::DoNotOptimize(r);
  return r + 1;
}

void BM_Capture50_keel(benchmark::State& st) {
  keel::usize ips[128];
  auto body = [&] {
    int n = 0;
    bk::backtrace::trace_unsynchronized([&](const bk::backtrace::Frame& f) {
      ips[n++] = f.ip();
      return n < 128;
    });
    return n;
  };
  int frames = 0;
  for (auto _ : st) frames = recurse(18, body);
  st.counters["frames"] = frames;
}
BENCHMARK(BM_Capture50_keel);

void BM_Capture50_glibc_backtrace(benchmark::State& st) {
  void* ips[128];
  auto body = [&] { return backtrace(ips, 128); };
  int frames = 0;
  for (auto _ : st) frames = recurse(18, body);
  st.counters["frames"] = frames;
}
BENCHMARK(BM_Capture50_glibc_backtrace);

// ----- symbolization ---------------------------------------------------------------------------

struct Target {
  std::string path;
  bool loaded = true;  // addresses in this process (else stated addresses of a file)
  keel::usize bias = 0;
  std::vector<keel::usize> addrs;  // in memory, return-address style (+1)
};

long rss_kb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    fclose(f);
  }
  return rss * 4;
}

const Target& target() {
  static Target t = [] {
    Target t;
    Dl_info info;
    link_map* lm = nullptr;
    dladdr1(reinterpret_cast<void*>(static_cast<void (*)(keel::usize, bk::symbolize::SymbolFn, void*)>(&bk::symbolize::resolve_unsynchronized)), &info, reinterpret_cast<void**>(&lm),
            RTLD_DL_LINKMAP);
    t.path = lm->l_name;
    t.bias = lm->l_addr;
    if (const char* big = getenv("KEEL_BENCH_BIG_IMAGE"); big && *big) {
      t.path = big;
      t.loaded = false;
      t.bias = 0;
    }
    auto m = bk::symbolize::symbolizer::Mapping::make(t.path.c_str());
    std::vector<keel::u64> fns;
    for (const auto& s : (*m)->object.syms())
      if (s.function && s.size > 32) fns.push_back(s.address);
    for (size_t i = 0; i < 20 && !fns.empty(); ++i) t.addrs.push_back(fns[(i * 7919) % fns.size()] + 9 + t.bias);
    return t;
  }();
  return t;
}

void BM_Symbolize20_cold_keel(benchmark::State& st) {
  const Target& t = target();
  long grew = -1;
  for (auto _ : st) {
    long before = rss_kb();
    auto m = bk::symbolize::symbolizer::Mapping::make(t.path.c_str());
    keel::usize found = 0;
    for (keel::usize a : t.addrs) {
      if ((*m)->cx.is_some()) found += (*(*m)->cx)->find_frames(a - 1 - t.bias, [](const bk::symbolize::dwarf::FoundFrame&) {});
    }
    if (grew < 0) grew = rss_kb() - before;
    benchmark::DoNotOptimize(found);
  }
  st.counters["rss_mb"] = grew / 1024.0;
}
BENCHMARK(BM_Symbolize20_cold_keel)->Unit(benchmark::kMillisecond);

void BM_Symbolize20_warm_keel(benchmark::State& st) {
  const Target& t = target();
  if (!t.loaded) {
    // The image is not part of this process: its mapping, kept from a first use.
    auto m = bk::symbolize::symbolizer::Mapping::make(t.path.c_str());
    auto run = [&] {
      keel::usize n = 0;
      for (keel::usize a : t.addrs) n += (*(*m)->cx)->find_frames(a - 1, [](const bk::symbolize::dwarf::FoundFrame&) {});
      return n;
    };
    run();
    keel::usize n = 0;
    for (auto _ : st) n = run();
    st.counters["symbols"] = n;
    return;
  }
  auto run = [&] {
    auto g = keel::std::sys_common::backtrace::lock();
    int n = 0;
    for (keel::usize a : t.addrs) bk::symbolize::resolve_unsynchronized(a, [&](const bk::symbolize::Symbol&) { ++n; });
    return n;
  };
  run();
  int n = 0;
  for (auto _ : st) n = run();
  st.counters["symbols"] = n;
}
BENCHMARK(BM_Symbolize20_warm_keel)->Unit(benchmark::kMicrosecond);

#if KEEL_BENCH_HAVE_LIBBACKTRACE
void ignore_error(void*, const char*, int) {}
int count_line(void* data, uintptr_t, const char* file, int, const char*) {
  *static_cast<int*>(data) += file != nullptr;
  return 0;
}
void BM_Symbolize20_cold_libbacktrace(benchmark::State& st) {
  const Target& t = target();
  long grew = -1;
  for (auto _ : st) {
    long before = rss_kb();
    // A new state is a first use (libbacktrace cannot free one: each iteration leaks it).
    backtrace_state* s = backtrace_create_state(t.loaded ? nullptr : t.path.c_str(), 0, ignore_error, nullptr);
    int n = 0;
    for (keel::usize a : t.addrs) backtrace_pcinfo(s, a, count_line, ignore_error, &n);
    if (grew < 0) grew = rss_kb() - before;
    benchmark::DoNotOptimize(n);
  }
  st.counters["rss_mb"] = grew / 1024.0;
}
BENCHMARK(BM_Symbolize20_cold_libbacktrace)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Symbolize20_warm_libbacktrace(benchmark::State& st) {
  const Target& t = target();
  static backtrace_state* s = backtrace_create_state(t.loaded ? nullptr : t.path.c_str(), 0, ignore_error, nullptr);
  int n = 0;
  for (keel::usize a : t.addrs) backtrace_pcinfo(s, a, count_line, ignore_error, &n);
  for (auto _ : st) {
    n = 0;
    for (keel::usize a : t.addrs) backtrace_pcinfo(s, a, count_line, ignore_error, &n);
  }
  st.counters["symbols"] = n;
}
BENCHMARK(BM_Symbolize20_warm_libbacktrace)->Unit(benchmark::kMicrosecond);
#endif

#if KEEL_BENCH_HAVE_BOOST_STACKTRACE
void BM_Symbolize20_warm_boost_stacktrace(benchmark::State& st) {
  const Target& t = target();
  if (!t.loaded) {
    st.SkipWithError("resolves only code loaded in this process");
    return;
  }
  auto run = [&] {
    size_t n = 0;
    for (keel::usize a : t.addrs) {
      boost::stacktrace::frame f(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(a));
      n += f.name().size() + f.source_file().size() + f.source_line();
    }
    return n;
  };
  run();
  for (auto _ : st) benchmark::DoNotOptimize(run());
}
BENCHMARK(BM_Symbolize20_warm_boost_stacktrace)->Unit(benchmark::kMicrosecond);
#endif

void BM_Symbolize20_cold_llvm_symbolizer_process(benchmark::State& st) {
  const Target& t = target();
  std::string cmd = "llvm-symbolizer-14 --inlining --obj='" + t.path + "'";
  char buf[64];
  for (keel::usize a : t.addrs) {
    snprintf(buf, sizeof buf, " 0x%lx", static_cast<unsigned long>(a - 1 - t.bias));
    cmd += buf;
  }
  cmd += " >/dev/null 2>&1";
  if (system("command -v llvm-symbolizer-14 >/dev/null 2>&1") != 0) {
    st.SkipWithError("llvm-symbolizer-14 missing");
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(system(cmd.c_str()));
  struct rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  st.counters["rss_mb"] = ru.ru_maxrss / 1024.0;
}
BENCHMARK(BM_Symbolize20_cold_llvm_symbolizer_process)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
