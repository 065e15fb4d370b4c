// Standard output and line reading: 10^6 short formatted lines through keel's println against
// printf with standard output line-buffered (the same policy), and through a BufWriter over the
// locked keel stdout against fully buffered printf, fmt::print and std::cout with '\n', each to a
// file and to /dev/null, the line-buffered pair also to a pipe drained by a thread (descriptor 1
// is redirected with dup2 for the run and restored after);
// then BufReader::read_line over a 100 MiB file against POSIX getline. Files live in /tmp and
// are deleted after the run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "keel/keel.hpp"
#if defined(KEEL_BENCH_HAVE_SIMDJSON)
#include <simdjson.h>
#elif defined(KEEL_BENCH_HAVE_UTFCPP)
#include <utf8.h>
#endif
#include "keel/std/io/stdio.hpp"
#include "keel/std/sys/unix/fd.hpp"

#ifdef KEEL_BENCH_HAVE_FMT
#include <fmt/format.h>
#endif

namespace {

using keel::usize;
namespace io = keel::std::io;

constexpr int LINES = 1000000;
::std::string g_out_file;
::std::string g_in_file;

// Points descriptor 1 at `target` for the life of this object (everything buffered is flushed
// on the way in and out). The target "pipe" is a pipe drained by a thread of its own.
class Redirect {
 public:
  explicit Redirect(const ::std::string& target) {
    flush_all();
    saved_ = ::dup(1);
    int fd;
    if (target == "pipe") {
      int p[2];
      if (::pipe(p) < 0) ::std::abort();
      drain_ = ::std::thread([r = p[0]] {
        static char sink[1 << 16];
        while (::read(r, sink, sizeof sink) > 0) {
        }
        ::close(r);
      });
      fd = p[1];
    } else {
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (saved_ < 0 || fd < 0 || ::dup2(fd, 1) < 0) ::std::abort();
    ::close(fd);
  }
  ~Redirect() {
    flush_all();
    ::dup2(saved_, 1);  // closes the pipe's last write end: the drain sees the end
    ::close(saved_);
    if (drain_.joinable()) drain_.join();
  }

 private:
  static void flush_all() {
    ::std::cout.flush();
    ::fflush(stdout);
    (void)io::stdout().flush();
  }
  int saved_;
  ::std::thread drain_;
};

const ::std::string& target(int which) {
  static const ::std::string devnull = "/dev/null", pipe = "pipe";
  return which == 0 ? g_out_file : which == 1 ? devnull : pipe;
}
const char* target_name(int which) { return which == 0 ? "file" : which == 1 ? "devnull" : "pipe"; }

// ---------------------------------------------------------------------------------------------
// Line-buffered: one write per line.

void BM_println_line_buffered(benchmark::State& state) {
  Redirect r(target(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    keel::println("line {} of {}: {}", i, LINES, "some text");
    ++i;
  }
  state.SetLabel(target_name(state.range(0)));
}

void BM_printf_line_buffered(benchmark::State& state) {
  Redirect r(target(state.range(0)));
  ::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  int i = 0;
  for (auto _ : state) {
    ::printf("line %d of %d: %s\n", i, LINES, "some text");
    ++i;
  }
  ::fflush(stdout);
  state.SetLabel(target_name(state.range(0)));
}

// ---------------------------------------------------------------------------------------------
// Fully buffered: one write per buffer.

void BM_bufwriter_locked_stdout(benchmark::State& state) {
  Redirect r(target(state.range(0)));
  {
    io::BufWriter<io::StdoutLock> out(io::stdout().lock());
    int i = 0;
    for (auto _ : state) {
      (void)out.write_fmt("line {} of {}: {}\n", i, LINES, "some text");
      ++i;
    }
    (void)out.flush();
  }
  state.SetLabel(target_name(state.range(0)));
}

void BM_printf_fully_buffered(benchmark::State& state) {
  Redirect r(target(state.range(0)));
  ::setvbuf(stdout, nullptr, _IOFBF, 8192);
  int i = 0;
  for (auto _ : state) {
    ::printf("line %d of %d: %s\n", i, LINES, "some text");
    ++i;
  }
  ::fflush(stdout);
  state.SetLabel(target_name(state.range(0)));
}

#ifdef KEEL_BENCH_HAVE_FMT
void BM_fmt_print_fully_buffered(benchmark::State& state) {
  Redirect r(target(state.range(0)));
  ::setvbuf(stdout, nullptr, _IOFBF, 8192);
  int i = 0;
  for (auto _ : state) {
    ::fmt::print("line {} of {}: {}\n", i, LINES, "some text");
    ++i;
  }
  ::fflush(stdout);
  state.SetLabel(target_name(state.range(0)));
}
#endif

void BM_cout_fully_buffered(benchmark::State& state) {
  // Unsynchronised with C stdio, as a program that cares for speed runs it: cout then buffers
  // by itself.
  static const bool unsynced = (::std::ios::sync_with_stdio(false), true);
  (void)unsynced;
  Redirect r(target(state.range(0)));
  ::setvbuf(stdout, nullptr, _IOFBF, 8192);
  int i = 0;
  for (auto _ : state) {
    ::std::cout << "line " << i << " of " << LINES << ": " << "some text" << '\n';
    ++i;
  }
  ::std::cout.flush();
  state.SetLabel(target_name(state.range(0)));
}

#define LINES_BENCH(fn) BENCHMARK(fn)->Arg(0)->Arg(1)->Iterations(LINES)->Unit(benchmark::kNanosecond)
LINES_BENCH(BM_println_line_buffered)->Arg(2);
LINES_BENCH(BM_printf_line_buffered)->Arg(2);
LINES_BENCH(BM_bufwriter_locked_stdout);
LINES_BENCH(BM_printf_fully_buffered);
#ifdef KEEL_BENCH_HAVE_FMT
LINES_BENCH(BM_fmt_print_fully_buffered);
#endif
LINES_BENCH(BM_cout_fully_buffered);

// ---------------------------------------------------------------------------------------------
// Reading lines of a 100 MiB file.

constexpr usize IN_SIZE = usize{100} << 20;

void make_input() {
  char tmpl[] = "/tmp/keel_stdio_bench_in_XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) ::std::abort();
  g_in_file = tmpl;
  ::std::string chunk;
  unsigned seed = 12345;
  while (chunk.size() < (1u << 20)) {
    seed = seed * 1103515245u + 12345u;
    usize len = 20 + (seed >> 16) % 100;  // lines of 20 to 119 bytes
    for (usize k = 0; k < len; ++k) chunk.push_back(static_cast<char>('a' + (k + seed) % 26));
    chunk.push_back('\n');
  }
  for (usize done = 0; done < IN_SIZE; done += chunk.size())
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) ::std::abort();
  ::close(fd);
}

void BM_bufreader_read_line(benchmark::State& state) {
  if (g_in_file.empty()) make_input();
  usize total = 0;
  for (auto _ : state) {
    int fd = ::open(g_in_file.c_str(), O_RDONLY | O_CLOEXEC);
    io::BufReader<keel::std::sys::unix::fd::FileDesc> r(keel::std::sys::unix::fd::FileDesc::from_raw_fd(fd));
    keel::String line;
    usize n = 0;
    for (;;) {
      line.clear();
      auto got = r.read_line(line);
      if (got.is_err() || *got == 0) break;
      n += *got;
    }
    total += n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

// getline plus the check that each line is UTF-8, which read_line does and a program reading
// text must do too (simdjson's validator when installed, else utfcpp's).
bool line_is_utf8(const char* p, size_t n) {
#if defined(KEEL_BENCH_HAVE_SIMDJSON)
  return simdjson::validate_utf8(p, n);
#elif defined(KEEL_BENCH_HAVE_UTFCPP)
  return utf8::is_valid(p, p + n);
#else
  return keel::core::str::from_utf8(keel::core::slice::Slice<const u8>(reinterpret_cast<const u8*>(p), n)).is_ok();
#endif
}

void BM_getline(benchmark::State& state) {
  if (g_in_file.empty()) make_input();
  usize total = 0;
  char* buf = nullptr;
  size_t cap = 0;
  for (auto _ : state) {
    FILE* f = ::fopen(g_in_file.c_str(), "re");
    usize n = 0;
    ssize_t got;
    while ((got = ::getline(&buf, &cap, f)) > 0) {
      if (!line_is_utf8(buf, static_cast<size_t>(got))) ::abort();
      n += static_cast<usize>(got);
    }
    ::fclose(f);
    total += n;
    benchmark::DoNotOptimize(n);
  }
  ::free(buf);
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

BENCHMARK(BM_bufreader_read_line)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/keel_stdio_bench_out_XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return 1;
  ::close(fd);
  g_out_file = tmpl;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(g_out_file.c_str());
  if (!g_in_file.empty()) ::unlink(g_in_file.c_str());
  return 0;
}
