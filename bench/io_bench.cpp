// Byte-stream I/O: keel's read_to_end over a descriptor against a fread loop into a
// std::vector and std::ifstream, and write_all of 1 KiB pieces into a pipe against write(2) in a
// loop. The 256 MiB input file is created in /tmp before the run and deleted after it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "keel/std/sys/unix/fd.hpp"

namespace {

using keel::u8;
using keel::usize;
using keel::alloc::vec::Vec;
using keel::core::slice::Slice;
using keel::std::sys::unix::fd::FileDesc;

// The read benchmarks share one input file: main writes it once, leaves its name in g_path and
// removes it after the last run. Each iteration opens the file again and builds a new buffer, so
// opening, allocation and growth are timed together with the reads. A flag chooses between a
// buffer sized for the whole file and one that grows. The pipe benchmarks don't touch the file;
// each builds its own DrainedPipe, whose thread keeps the pipe from filling up and blocking the
// writer for good.
constexpr usize FILE_SIZE = usize{256} << 20;
::std::string g_path;

void make_file() {
  char tmpl[] = "/tmp/keel_io_bench_XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) ::std::abort();
  // mkstemp has replaced the X's in tmpl by now, so the copy holds the real name.
  g_path = tmpl;
  ::std::vector<char> chunk(1 << 20);
  for (usize i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  // FILE_SIZE must be a multiple of the chunk, or the file would come out longer than the readers
  // expect: 256 MiB in 1 MiB chunks is exactly 256 writes.
  for (usize done = 0; done < FILE_SIZE; done += chunk.size())
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) ::std::abort();
  ::close(fd);
}

void KeelReadToEnd(benchmark::State& state, bool exact) {
  for (auto _ : state) {
    FileDesc f = FileDesc::from_raw_fd(::open(g_path.c_str(), O_RDONLY | O_CLOEXEC));
    Vec<u8> v = exact ? Vec<u8>::with_capacity(FILE_SIZE) : Vec<u8>();
    auto n = f.read_to_end(v);
    if (n.is_err() || *n != FILE_SIZE) state.SkipWithError("short read");
    // The file fills the reserved space to the last byte, so this checks that finding the end of
    // the file doesn't make the vector grow.
    if (exact && v.capacity() != FILE_SIZE) state.SkipWithError("capacity grew beyond the exact size");
    state.counters["final_capacity_MiB"] = static_cast<double>(v.capacity()) / (1 << 20);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}

void FreadVector(benchmark::State& state, bool exact) {
  for (auto _ : state) {
    FILE* fp = ::fopen(g_path.c_str(), "rb");
    ::std::vector<char> v;
    usize len = 0;
    // The resize below also writes zeros over all 256 MiB, and that is part of the timed work.
    if (exact) {
      // Sized for the file, then a small probe read answers whether it has ended.
      v.resize(FILE_SIZE);
      for (;;) {
        // With the vector full, the fread at the bottom would ask for 0 bytes and return 0, which
        // looks just like the end of the file. The probe asks for real bytes instead. If it finds
        // some, appending them keeps len equal to v.size(), so the next turn probes again.
        if (len == v.size()) {
          char probe[32];
          usize n = ::fread(probe, 1, sizeof probe, fp);
          if (n == 0) break;
          v.insert(v.end(), probe, probe + n);
          len += n;
          continue;
        }
        usize n = ::fread(v.data() + len, 1, v.size() - len, fp);
        if (n == 0) break;
        len += n;
      }
    } else {
      // As a program reads a stream of unknown length: 64 KiB pieces appended to a vector.
      static char piece[1 << 16];
      // The file takes 4096 full pieces of 64 KiB; the vector reallocates and copies its contents
      // whenever an insert exceeds its capacity.
      usize n;
      while ((n = ::fread(piece, 1, sizeof piece, fp)) > 0) {
        v.insert(v.end(), piece, piece + n);
        len += n;
      }
    }
    ::fclose(fp);
    // The test uses len because in exact mode v.size() is FILE_SIZE from the start, however few
    // bytes arrived.
    if (len != FILE_SIZE) state.SkipWithError("short read");
    state.counters["final_capacity_MiB"] = static_cast<double>(v.capacity()) / (1 << 20);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}

void IfstreamVector(benchmark::State& state) {
  for (auto _ : state) {
    ::std::ifstream in(g_path, ::std::ios::binary);
    // The position at the end of the file gives its size; the second seek goes back to the start
    // before reading.
    in.seekg(0, ::std::ios::end);
    usize size = static_cast<usize>(in.tellg());
    in.seekg(0);
    ::std::vector<char> v(size);
    in.read(v.data(), static_cast<::std::streamsize>(size));
    if (static_cast<usize>(in.gcount()) != FILE_SIZE) state.SkipWithError("short read");
    state.counters["final_capacity_MiB"] = static_cast<double>(v.capacity()) / (1 << 20);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}

// BENCHMARK registers functions that take only the state, so these wrappers fix the flag.
void BM_keel_read_to_end_empty_vec(benchmark::State& s) { KeelReadToEnd(s, false); }
void BM_keel_read_to_end_exact_vec(benchmark::State& s) { KeelReadToEnd(s, true); }
void BM_fread_loop_vector_growing(benchmark::State& s) { FreadVector(s, false); }
void BM_fread_loop_vector_exact(benchmark::State& s) { FreadVector(s, true); }
void BM_ifstream_vector_exact(benchmark::State& s) { IfstreamVector(s); }

// A pipe whose read end another thread drains until the write end closes.
struct DrainedPipe {
  int w = -1;
  ::std::thread drainer;
  DrainedPipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) ::std::abort();
    w = p[1];
    int r = p[0];
    // r is captured by value because the thread outlives the constructor's locals. read returns 0
    // once the write end is closed, which ends the loop.
    drainer = ::std::thread([r] {
      static char sinkbuf[1 << 16];
      while (::read(r, sinkbuf, sizeof sinkbuf) > 0) {
      }
      ::close(r);
    });
  }
  // The write end must be closed before the join: otherwise the drainer would stay blocked in read
  // and the join would never return.
  ~DrainedPipe() {
    ::close(w);
    drainer.join();
  }
};

constexpr usize PIECE = 1024;
constexpr usize PIECES = 16384;  // 16 MiB per iteration

void BM_keel_write_all_1k_pipe(benchmark::State& state) {
  DrainedPipe p;
  FileDesc f = FileDesc::from_raw_fd(p.w);
  u8 piece[PIECE];
  ::std::memset(piece, 'p', sizeof piece);
  for (auto _ : state) {
    for (usize i = 0; i < PIECES; ++i)
      if (f.write_all(Slice<const u8>(piece, PIECE)).is_err()) state.SkipWithError("write failed");
  }
  // f takes over the descriptor for the loop and hands it back here, so that ~DrainedPipe is the
  // one to close it.
  p.w = ::std::move(f).into_raw_fd();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PIECE * PIECES);
}

void BM_write_loop_1k_pipe(benchmark::State& state) {
  DrainedPipe p;
  char piece[PIECE];
  ::std::memset(piece, 'p', sizeof piece);
  for (auto _ : state) {
    for (usize i = 0; i < PIECES; ++i) {
      usize done = 0;
      // write may accept fewer bytes than asked, so each turn continues from piece + done.
      while (done < PIECE) {
        ssize_t n = ::write(p.w, piece + done, PIECE - done);
        if (n < 0) {
          state.SkipWithError("write failed");
          break;
        }
        done += static_cast<usize>(n);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PIECE * PIECES);
}

BENCHMARK(BM_keel_read_to_end_empty_vec)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_fread_loop_vector_growing)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_keel_read_to_end_exact_vec)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_fread_loop_vector_exact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ifstream_vector_exact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_keel_write_all_1k_pipe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_loop_1k_pipe)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  make_file();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(g_path.c_str());
  return 0;
}
