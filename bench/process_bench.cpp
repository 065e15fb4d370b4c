// Child processes side by side with the C library's own ways of starting one. Every figure is
// wall-clock time per child (the parent's CPU time says little when the work is in the child):
// run with KEEL_BENCH_TIME=real tools/bench_ratios.py build/bench/process_bench.
//   spawn_wait_true: start /bin/true and wait for it
//     keel          Command("/bin/true").status() (posix_spawnp underneath)
//     posix_spawnp  posix_spawnp + waitpid, called directly
//     fork_execvp   fork, execvp in the child, waitpid
//     system        system(3) (a shell that runs the program)
//   output_100MiB: capture everything a child writes (head -c 104857600 /dev/zero)
//     keel          Command(...).output()
//     popen         popen + fread in 64 KiB pieces + pclose
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "keel/std/process.hpp"

extern char** environ;

namespace {

void BM_SpawnWait_Keel(benchmark::State& st) {
  keel::std::process::Command c("/bin/true");
  for (auto _ : st) {
    auto s = c.status();
    if (s.is_err() || !s->success()) st.SkipWithError("spawn failed");
  }
}
BENCHMARK(BM_SpawnWait_Keel)->Name("spawn_wait_true/keel")->UseRealTime();

void BM_SpawnWait_PosixSpawnp(benchmark::State& st) {
  char prog[] = "/bin/true";
  char* argv[] = {prog, nullptr};
  for (auto _ : st) {
    pid_t pid;
    if (::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) st.SkipWithError("spawn failed");
    int s;
    ::waitpid(pid, &s, 0);
  }
}
BENCHMARK(BM_SpawnWait_PosixSpawnp)->Name("spawn_wait_true/posix_spawnp")->UseRealTime();

void BM_SpawnWait_ForkExec(benchmark::State& st) {
  char prog[] = "/bin/true";
  char* argv[] = {prog, nullptr};
  for (auto _ : st) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execvp(prog, argv);
      ::_exit(127);
    }
    int s;
    ::waitpid(pid, &s, 0);
  }
}
BENCHMARK(BM_SpawnWait_ForkExec)->Name("spawn_wait_true/fork_execvp")->UseRealTime();

void BM_SpawnWait_System(benchmark::State& st) {
  for (auto _ : st)
    if (std::system("/bin/true") != 0) st.SkipWithError("system failed");
}
BENCHMARK(BM_SpawnWait_System)->Name("spawn_wait_true/system")->UseRealTime();

constexpr size_t OUTPUT_BYTES = 100u << 20;

void BM_Output_Keel(benchmark::State& st) {
  keel::std::process::Command c("head");
  c.args({"-c", "104857600", "/dev/zero"});
  for (auto _ : st) {
    auto out = c.output();
    if (out.is_err() || out->stdout.len() != OUTPUT_BYTES) st.SkipWithError("short output");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * OUTPUT_BYTES));
}
BENCHMARK(BM_Output_Keel)->Name("output_100MiB/keel")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Output_Popen(benchmark::State& st) {
  std::vector<char> buf(65536);
  for (auto _ : st) {
    // Collected into one growing buffer, as output() does.
    std::vector<char> all;
    FILE* f = ::popen("head -c 104857600 /dev/zero", "r");
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) all.insert(all.end(), buf.data(), buf.data() + n);
    ::pclose(f);
    if (all.size() != OUTPUT_BYTES) st.SkipWithError("short output");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * OUTPUT_BYTES));
}
BENCHMARK(BM_Output_Popen)->Name("output_100MiB/popen")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
