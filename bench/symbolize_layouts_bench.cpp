// Symbolization of 20 addresses through each layout of debugging information: plain ELF,
// zlib- and zstd-compressed sections, a separate debugging file found by .gnu_debuglink and by
// its build-ID path under a debug directory, dwz's supplementary file, split units in a .dwo
// file and in a .dwp package, a Mach-O file with a .dSYM bundle, and a Mach-O file resolved
// through its debug map. Cold: the file is opened and parsed each time; warm:
// the parsed file is reused. Peers on the same files: llvm-symbolizer-14 as a subprocess (cold
// by nature) and libbacktrace (the static library GCC ships), timed inside a small static
// program of its own so that it reads only the file under test.
//
// Memory: the cold runs count, as benchmark counters, the bytes of the files mapped and the
// peak of the bytes allocated through keel's allocator (the C library seam); the mem/ entries
// give the peak resident size of a child process doing one cold symbolization (this program
// again, with --once), less that of a child that does nothing, beside the same figure for
// llvm-symbolizer-14 and the libbacktrace program (wait4's ru_maxrss).
//
// The files are made at start-up with the toolchain (g++, objcopy, strip, clang-14,
// ld64.lld-14, dsymutil-14); a layout whose tools are missing is skipped. Figures are
// indicative (the machine is shared).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize/crc32.hpp"
#include "keel/backtrace/symbolize/decompress.hpp"
#include "keel/backtrace/symbolize/macho_mapping.hpp"
#include "keel/backtrace/symbolize/symbolizer.hpp"
#include "keel/std/sys/unix/libc.hpp"

extern char** environ;

namespace {

namespace sym = keel::std::backtrace_keel::symbolize;
namespace libc = keel::std::sys::unix::libc;

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
bool ok(const std::string& cmd) { return system(("( " + cmd + " ) >/dev/null 2>&1").c_str()) == 0; }

const char* PROG = R"(
extern "C" {
__attribute__((noinline)) int leaf(int x) { volatile int y = x; return y * 3; }
static inline __attribute__((always_inline)) int mid(int x) { return leaf(x) + leaf(x + 1); }
__attribute__((noinline)) int f1(int x) { return mid(x) ^ 1; }
__attribute__((noinline)) int f2(int x) { return mid(x + 1) ^ f1(x); }
__attribute__((noinline)) int f3(int x) { return f2(x) + mid(x); }
__attribute__((noinline)) int f4(int x) { return f3(x) * f1(x); }
int main(int argc, char**) { return f4(argc) + f3(argc) + f2(argc); }
}
)";

// The libbacktrace peer: `lbt cold|warm REPS FILE ADDR...` prints the mean nanoseconds of one
// symbolization of all the addresses and the frames found. Linked statically, so that the
// state it builds covers the file under test and nothing else of the process.
const char* LBT = R"LBT(
#include <backtrace.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
static void err(void* d, const char* m, int e) { (void)d; (void)m; (void)e; }
static int frame(void* d, uintptr_t pc, const char* file, int line, const char* fn) {
  (void)pc; (void)fn; if (file && line) ++*(int*)d; return 0; }
static long long now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1000000000LL + t.tv_nsec; }
int main(int argc, char** argv) {
  if (argc < 5) return 2;
  int cold = strcmp(argv[1], "cold") == 0, reps = atoi(argv[2]), frames = 0;
  const char* file = argv[3];
  long long total = 0;
  struct backtrace_state* st = cold ? 0 : backtrace_create_state(file, 0, err, 0);
  if (st) for (int i = 4; i < argc; ++i) backtrace_pcinfo(st, strtoull(argv[i], 0, 0), frame, err, &frames);
  for (int r = 0; r < reps; ++r) {
    frames = 0;
    long long t0 = now();
    if (cold) st = backtrace_create_state(file, 0, err, 0);
    for (int i = 4; i < argc; ++i) backtrace_pcinfo(st, strtoull(argv[i], 0, 0), frame, err, &frames);
    total += now() - t0;
  }
  printf("%lld %d\n", total / (reps ? reps : 1), frames);
  return 0;
}
)LBT";

// `rss OUT PROGRAM ARGS...` runs the program and writes its peak resident size (kB, wait4's
// ru_maxrss) to OUT. A small static program of its own does the waiting: a child started straight
// from the benchmark would inherit the benchmark's own high-water mark when it calls exec.
const char* RSS = R"RSS(
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pid_t p = fork();
  if (p == 0) { execvp(argv[2], argv + 2); _exit(127); }
  int st = 0; struct rusage ru;
  if (p < 0 || wait4(p, &st, 0, &ru) < 0) return 1;
  FILE* f = fopen(argv[1], "w");
  if (f) { fprintf(f, "%ld\n", ru.ru_maxrss); fclose(f); }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}
)RSS";

enum class Kind { Elf, MachO };

struct Layout {
  const char* name;
  std::string file;
  Kind kind;
  std::string debug_dir;  // for ELF: where separate debugging files are looked up by build ID
  bool libbacktrace;      // whether libbacktrace reads this layout (it reads no Mach-O, no zstd
                          // in GCC 12, and no debug directory but its built-in one)
  std::vector<uint64_t> addrs;  // 20 addresses inside the program's functions
};

std::string DIR, SELF, LBT_BIN, RSS_BIN;
std::vector<Layout> LAYOUTS;
std::vector<std::string> NAMES;  // the layouts' names (reserved: `Layout::name` points into them)

std::vector<uint64_t> spread(const std::string& file, bool macho) {
  // The program's functions from the symbol table; 20 addresses spread over them.
  std::istringstream in(sh("llvm-nm-14 -n " + file));
  std::vector<uint64_t> starts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string a, t, n;
    if (!(l >> a >> t >> n)) continue;
    const std::string bare = macho && n[0] == '_' ? n.substr(1) : n;
    if ((t == "T" || t == "t") && (bare == "leaf" || bare[0] == 'f' || bare == "main")) starts.push_back(std::stoull(a, nullptr, 16));
  }
  std::vector<uint64_t> out;
  for (size_t i = 0; i < 20 && !starts.empty(); ++i) out.push_back(starts[i % starts.size()] + 1 + (i / starts.size()) * 3);
  return out;
}

std::string hex_build_id(const std::string& file) {
  std::string n = sh("readelf -n " + file + " | sed -n 's/.*Build ID: *//p'");
  while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
  return n;
}

// A larger program of the same shape: `n` functions, each with an inlined call, so that the
// debugging information (hundreds of kilobytes) rather than fixed costs decides.
std::string big_program(int n) {
  std::string s = "extern \"C\" {\nstatic inline __attribute__((always_inline)) int mid(int x) { volatile int y = x; return y * 3; }\n"
                  "__attribute__((noinline)) int f0(int x) { return mid(x); }\n";
  for (int i = 1; i < n; ++i)
    s += "__attribute__((noinline)) int f" + std::to_string(i) + "(int x) { int r = mid(x + " + std::to_string(i) +
         "); return r ^ f" + std::to_string(i - 1) + "(x); }\n";
  s += "int main(int argc, char**) { return f" + std::to_string(n - 1) + "(argc); }\n}\n";
  return s;
}

// The layouts of one program `src` under the name prefix `tag` ("" or "big_").
void make_layouts(const std::string& tag, const std::string& src) {
  const std::string d = DIR + "/" + (tag.empty() ? std::string("small") : tag);
  if (!ok("mkdir -p " + d)) return;
  std::ofstream(d + "/p.cpp") << src;
  const std::string cd = "cd " + d + " && ";
  auto add = [&](const char* name, std::string file, Kind k, std::string debug_dir, bool lbt) {
    NAMES.push_back(tag + name);
    LAYOUTS.push_back({NAMES.back().c_str(), d + "/" + file, k, debug_dir.empty() ? "" : d + "/" + debug_dir, lbt, {}});
  };
  if (!ok(cd + "g++ -g -O1 -o plain p.cpp")) return;
  add("elf", "plain", Kind::Elf, "", true);
  if (ok(cd + "objcopy --compress-debug-sections=zlib plain zlib")) add("elf_zlib", "zlib", Kind::Elf, "", true);
  if (ok(cd + "objcopy --compress-debug-sections=zstd plain zstd")) add("elf_zstd", "zstd", Kind::Elf, "", false);
  if (ok(cd + "objcopy --only-keep-debug plain linked.debug && strip --strip-all -o linked plain && "
              "objcopy --add-gnu-debuglink=linked.debug linked"))
    add("elf_debuglink", "linked", Kind::Elf, "", true);
  if (const std::string id = hex_build_id(d + "/plain"); id.size() > 2 &&
      ok(cd + "mkdir -p debug/.build-id/" + id.substr(0, 2) + " && objcopy --only-keep-debug plain debug/.build-id/" +
         id.substr(0, 2) + "/" + id.substr(2) + ".debug && strip --strip-all -o by_id plain"))
    add("elf_build_id", "by_id", Kind::Elf, "debug", false);
  // dwz in multifile mode over two copies: the shared entries move to a supplementary file that
  // names, abstract origins and imported units are read from.
  if (ok(cd + "cp plain dwz1 && cp plain dwz2 && dwz -m dwz.alt -M dwz.alt dwz1 dwz2"))
    add("elf_dwz", "dwz1", Kind::Elf, "", false);
  // Split DWARF: the .dwo file beside the program; a .dwp package (the GNU form, which
  // llvm-dwp-14 packages from g++ 12).
  if (ok(cd + "g++ -g -O1 -gsplit-dwarf -c p.cpp -o split.o && g++ split.o -o split && test -f split.dwo"))
    add("elf_split_dwo", "split", Kind::Elf, "", false);
  if (ok(cd + "g++ -g -O1 -gdwarf-4 -gsplit-dwarf -c p.cpp -o packed.o && g++ packed.o -o packed && "
              "timeout 60 llvm-dwp-14 -e packed -o packed.dwp && rm packed.dwo"))
    add("elf_split_dwp", "packed", Kind::Elf, "", false);
  const std::string mcc = "clang-14 -target x86_64-apple-macos11 -g -O1 -c p.cpp -o p.o && "
                          "ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _main p.o -o ";
  if (ok(cd + mcc + "mapped")) add("macho_debug_map", "mapped", Kind::MachO, "", false);
  if (ok(cd + "mkdir ds && cp mapped ds/app && dsymutil-14 ds/app -o ds/app.dSYM"))
    add("macho_dsym", "ds/app", Kind::MachO, "", false);
  // Stripped files have the same code as the plain one: their addresses come from there.
  for (Layout& l : LAYOUTS) {
    if (l.file.rfind(d + "/", 0) != 0) continue;
    const bool stripped = l.file == d + "/linked" || l.file == d + "/by_id";
    l.addrs = spread(stripped ? d + "/plain" : l.file, l.kind == Kind::MachO);
  }
}

void make_files() {
  char tmpl[] = "/tmp/keel-symbench-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  DIR = tmpl;
  NAMES.reserve(64);
  LAYOUTS.reserve(64);
  make_layouts("", PROG);
  make_layouts("big_", big_program(1500));
  std::ofstream(DIR + "/lbt.c") << LBT;
  if (ok("cd " + DIR + " && gcc -O2 -static -I/usr/lib/gcc/x86_64-linux-gnu/12/include lbt.c "
         "/usr/lib/gcc/x86_64-linux-gnu/12/libbacktrace.a -o lbt"))
    LBT_BIN = DIR + "/lbt";
  std::ofstream(DIR + "/rss.c") << RSS;
  if (ok("cd " + DIR + " && gcc -O2 -static rss.c -o rss")) RSS_BIN = DIR + "/rss";
}

// Bytes of inflated sections held by the last ELF cold symbolization's stash (they may lie in a
// block kept from an earlier run, which the heap peak of a run then does not count).
size_t LAST_INFLATED = 0;

// One cold symbolization of the layout's 20 addresses: frames found.
size_t symbolize_cold(const Layout& l) {
  size_t n = 0;
  LAST_INFLATED = 0;
  if (l.kind == Kind::MachO) {
    auto m = sym::macho_mapping::Mapping::make(l.file.c_str());
    if (m.is_none()) return 0;
    for (uint64_t a : l.addrs) n += (*m)->resolve(a, [&](const sym::Symbol& s) { benchmark::DoNotOptimize(s.lineno()); });
  } else {
    auto m = l.debug_dir.empty() ? sym::symbolizer::Mapping::make(l.file.c_str())
                                 : sym::symbolizer::Mapping::make(l.file.c_str(), l.debug_dir.c_str());
    if (m.is_none() || (*m)->cx.is_none()) return 0;
    for (uint64_t a : l.addrs)
      n += (*(*m)->cx)->find_frames(a, [&](const sym::dwarf::FoundFrame& fr) { benchmark::DoNotOptimize(fr.line); });
    LAST_INFLATED = (*m)->stash.held_bytes();
  }
  return n;
}

// Counting of what the library maps and allocates, through the C library seam.
struct Counts {
  size_t mapped = 0, live = 0, peak = 0;
};
Counts COUNTS;
void* (*real_malloc)(size_t);
void* (*real_realloc)(void*, size_t);
void (*real_free)(void*);
void* (*real_mmap)(void*, size_t, int, int, int, off_t);
void* counting_malloc(size_t n) {
  void* p = real_malloc(n);
  if (p) COUNTS.live += malloc_usable_size(p);
  if (COUNTS.live > COUNTS.peak) COUNTS.peak = COUNTS.live;
  return p;
}
void* counting_realloc(void* old, size_t n) {
  const size_t before = old ? malloc_usable_size(old) : 0;
  void* p = real_realloc(old, n);
  if (p) COUNTS.live += malloc_usable_size(p) - before;
  if (COUNTS.live > COUNTS.peak) COUNTS.peak = COUNTS.live;
  return p;
}
void counting_free(void* p) {
  if (p) COUNTS.live -= malloc_usable_size(p);
  real_free(p);
}
void* counting_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
  void* p = real_mmap(a, n, prot, flags, fd, off);
  if (fd >= 0) COUNTS.mapped += n;
  return p;
}

// Cold symbolization of a zlib layout with zlib's own inflater, where libdeflate would be used.
void cold_zlib_library(benchmark::State& st, const Layout* l) {
  const bool was = sym::decompress::prefer_zlib_library(true);
  size_t frames = 0;
  for (auto _ : st) frames = symbolize_cold(*l);
  sym::decompress::prefer_zlib_library(was);
  st.counters["frames"] = static_cast<double>(frames);
}

void cold(benchmark::State& st, const Layout* l) {
  size_t frames = 0;
  for (auto _ : st) frames = symbolize_cold(*l);
  // One more run, counted.
  libc::Calls& c = libc::calls();
  real_malloc = c.malloc;
  real_realloc = c.realloc;
  real_free = c.free;
  real_mmap = c.mmap;
  COUNTS = Counts{};
  {
    libc::ScopedCall<void* (*)(size_t)> m(c.malloc, &counting_malloc);
    libc::ScopedCall<void* (*)(void*, size_t)> r(c.realloc, &counting_realloc);
    libc::ScopedCall<void (*)(void*)> f(c.free, &counting_free);
    libc::ScopedCall<void* (*)(void*, size_t, int, int, int, off_t)> mm(c.mmap, &counting_mmap);
    (void)symbolize_cold(*l);
  }
  st.counters["frames"] = static_cast<double>(frames);
  st.counters["mapped_kB"] = static_cast<double>(COUNTS.mapped) / 1024;
  st.counters["heap_peak_kB"] = static_cast<double>(COUNTS.peak) / 1024;
  if (l->kind == Kind::Elf) st.counters["inflated_kB"] = static_cast<double>(LAST_INFLATED) / 1024;
}

void warm(benchmark::State& st, const Layout* l) {
  size_t frames = 0;
  if (l->kind == Kind::MachO) {
    auto m = sym::macho_mapping::Mapping::make(l->file.c_str());
    for (uint64_t a : l->addrs) (void)(*m)->resolve(a, [](const sym::Symbol&) {});
    for (auto _ : st) {
      frames = 0;
      for (uint64_t a : l->addrs) frames += (*m)->resolve(a, [&](const sym::Symbol& s) { benchmark::DoNotOptimize(s.lineno()); });
    }
  } else {
    auto m = l->debug_dir.empty() ? sym::symbolizer::Mapping::make(l->file.c_str())
                                  : sym::symbolizer::Mapping::make(l->file.c_str(), l->debug_dir.c_str());
    auto& cx = *(*m)->cx;
    for (uint64_t a : l->addrs) (void)cx->find_frames(a, [](const sym::dwarf::FoundFrame&) {});
    for (auto _ : st) {
      frames = 0;
      for (uint64_t a : l->addrs)
        frames += cx->find_frames(a, [&](const sym::dwarf::FoundFrame& fr) { benchmark::DoNotOptimize(fr.line); });
    }
  }
  st.counters["frames"] = static_cast<double>(frames);
}

std::vector<std::string> addr_args(const Layout& l) {
  std::vector<std::string> out;
  char b[24];
  for (uint64_t a : l.addrs) {
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(a));
    out.push_back(b);
  }
  return out;
}

std::vector<std::string> llvm_args(const Layout& l) {
  std::vector<std::string> a = {"llvm-symbolizer-14", "--obj=" + l.file};
  if (!l.debug_dir.empty()) a.push_back("--debug-file-directory=" + l.debug_dir);
  for (auto& s : addr_args(l)) a.push_back(s);
  return a;
}

// Runs `args` with its output to a pipe; returns the output, and the child's peak resident
// size (kB) in `rss_kb`.
std::string run(const std::vector<std::string>& args, long* rss_kb) {
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 0, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return "";
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (rss_kb) *rss_kb = ru.ru_maxrss;
  return out;
}

void llvm_symbolizer(benchmark::State& st, const Layout* l) {
  const auto args = llvm_args(*l);
  for (auto _ : st) benchmark::DoNotOptimize(run(args, nullptr));
}

// libbacktrace, timed inside its program (the process start is not counted).
void libbacktrace(benchmark::State& st, const Layout* l, bool is_cold) {
  std::vector<std::string> args = {LBT_BIN, is_cold ? "cold" : "warm", is_cold ? "5" : "200", l->file};
  for (auto& s : addr_args(*l)) args.push_back(s);
  long frames = 0;
  for (auto _ : st) {
    std::istringstream in(run(args, nullptr));
    long long ns = 0;
    in >> ns >> frames;
    st.SetIterationTime(static_cast<double>(ns) * 1e-9);
  }
  st.counters["frames"] = static_cast<double>(frames);
}

// Peak resident size (kB) of `args` run as a child of the `rss` program; 0 if unknown.
long peak_rss(std::vector<std::string> args) {
  if (RSS_BIN.empty()) return 0;
  const std::string out = DIR + "/rss.out";
  args.insert(args.begin(), {RSS_BIN, out});
  (void)run(args, nullptr);
  long kb = 0;
  std::ifstream(out) >> kb;
  return kb;
}

// Peak resident size of one cold symbolization in a child process, and the same less a child
// that does nothing; beside it llvm-symbolizer's and the libbacktrace program's.
void memory(benchmark::State& st, const Layout* l) {
  long keel_kb = 0, keel_base = 0, llvm_kb = 0, lbt_kb = 0, lbt_base = 0;
  for (auto _ : st) {
    std::vector<std::string> once = {SELF, "--once", l->kind == Kind::MachO ? "macho" : "elf", l->file,
                                     l->debug_dir.empty() ? "-" : l->debug_dir};
    for (auto& s : addr_args(*l)) once.push_back(s);
    keel_kb = peak_rss(once);
    keel_base = peak_rss({SELF, "--once", "none"});
    llvm_kb = peak_rss(llvm_args(*l));
    if (!LBT_BIN.empty() && l->libbacktrace) {
      std::vector<std::string> a = {LBT_BIN, "cold", "1", l->file};
      for (auto& s : addr_args(*l)) a.push_back(s);
      lbt_kb = peak_rss(a);
      lbt_base = peak_rss({LBT_BIN, "cold", "0", l->file, "0"});
    }
  }
  if (!keel_kb) {
    st.SkipWithError("no rss program");
    return;
  }
  st.counters["keel_peak_rss_kB"] = static_cast<double>(keel_kb);
  st.counters["keel_over_base_kB"] = static_cast<double>(keel_kb - keel_base);
  if (l->kind == Kind::Elf || std::string(l->name).find("dsym") != std::string::npos)
    st.counters["llvm_peak_rss_kB"] = static_cast<double>(llvm_kb);
  if (lbt_kb) {
    st.counters["libbacktrace_peak_rss_kB"] = static_cast<double>(lbt_kb);
    st.counters["libbacktrace_over_base_kB"] = static_cast<double>(lbt_kb - lbt_base);
  }
}

// The debug-link check: CRC-32 of 1 MiB, keel's two forms beside zlib's crc32 (loaded with
// libkeel when it was built with zlib).
using ZlibCrc = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
std::vector<unsigned char>& crc_input() {
  static std::vector<unsigned char> v = [] {
    std::vector<unsigned char> b(1 << 20);
    uint64_t x = 88172645463325252ull;
    for (auto& c : b) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<unsigned char>(x);
    }
    return b;
  }();
  return v;
}
void crc(benchmark::State& st, int which) {
  auto& b = crc_input();
  const sym::reader::Bytes in{b.data(), b.size()};
  auto zlib = reinterpret_cast<ZlibCrc>(dlsym(RTLD_DEFAULT, "crc32"));
  if ((which == 1 && !sym::crc32::have_clmul()) || (which == 2 && !zlib)) {
    st.SkipWithError("not available");
    return;
  }
  for (auto _ : st) {
    unsigned long v = which == 0   ? sym::crc32::crc32_portable(in)
                      : which == 1 ? sym::crc32::crc32_clmul(in)
                                   : zlib(0, b.data(), static_cast<unsigned>(b.size()));
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

// The compressed sections of a layout's file (ELF64, SHF_COMPRESSED): each stream alone through
// each inflater that reads it, to show where a cold run's inflation goes, and how the libraries
// compare at each size.
struct Stream {
  std::string label;  // layout:section
  uint32_t type;      // 1 zlib, 2 zstd
  std::vector<unsigned char> raw;
  size_t size;
};
std::vector<Stream> STREAMS;

void add_streams(const Layout& l) {
  std::ifstream f(l.file, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto get = [&](size_t off, void* out, size_t n) {
    if (off > d.size() || n > d.size() - off) return false;
    std::memcpy(out, d.data() + off, n);
    return true;
  };
  uint64_t shoff = 0;
  uint16_t shnum = 0, shstrndx = 0;
  if (d.size() < 64 || d.compare(0, 4, "\x7f" "ELF") != 0 || d[4] != 2 || !get(0x28, &shoff, 8) ||
      !get(0x3c, &shnum, 2) || !get(0x3e, &shstrndx, 2) || shstrndx >= shnum)
    return;
  auto header = [&](unsigned i, uint32_t& name, uint64_t& flags, uint64_t& off, uint64_t& size) {
    const size_t h = shoff + size_t{i} * 64;
    return get(h, &name, 4) && get(h + 8, &flags, 8) && get(h + 24, &off, 8) && get(h + 32, &size, 8);
  };
  uint32_t nm;
  uint64_t fl, stroff, strsize;
  if (!header(shstrndx, nm, fl, stroff, strsize)) return;
  for (unsigned i = 0; i < shnum; ++i) {
    uint64_t off, size;
    uint32_t type;
    uint64_t out;
    if (!header(i, nm, fl, off, size) || !(fl & 0x800) || size < 24 || !get(off, &type, 4) || !get(off + 8, &out, 8) ||
        off + size > d.size() || stroff + nm >= d.size())
      continue;
    const std::string name(d.c_str() + stroff + nm);
    STREAMS.push_back({std::string(l.name) + ":" + name, type,
                       std::vector<unsigned char>(d.begin() + static_cast<long>(off + 24), d.begin() + static_cast<long>(off + size)),
                       static_cast<size_t>(out)});
  }
}

// `which`: 0 libdeflate, 1 zlib, 2 zstd.
void inflate(benchmark::State& st, const Stream* s, int which) {
  std::vector<unsigned char> out(s->size);
  const sym::reader::Bytes in{s->raw.data(), s->raw.size()};
  for (auto _ : st) {
    const bool good = which == 0   ? sym::decompress::zlib_by_libdeflate(in, out.data(), out.size())
                      : which == 1 ? sym::decompress::zlib_by_zlib_library(in, out.data(), out.size())
                                   : sym::decompress::zstd(in, out.data(), out.size());
    if (!good) {
      st.SkipWithError("did not inflate");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s->size));
}

}  // namespace

int main(int argc, char** argv) {
  // The child of the memory measurement: `--once none`, or `--once elf|macho FILE DEBUG_DIR
  // ADDR...` (DEBUG_DIR "-" for the default): one cold symbolization.
  // `--loop N elf|macho FILE DEBUG_DIR ADDR...`: N cold symbolizations in one process, for
  // perf stat and getrusage (user and system time, page faults) without the benchmark's set-up.
  const bool loop = argc >= 4 && std::strcmp(argv[1], "--loop") == 0;
  if (loop || (argc >= 3 && std::strcmp(argv[1], "--once") == 0)) {
    const int at = loop ? 3 : 2;
    const long times = loop ? std::strtol(argv[2], nullptr, 10) : 1;
    if (std::strcmp(argv[at], "none") == 0 || argc < at + 3) return 0;
    Layout l{"once", argv[at + 1], std::strcmp(argv[at], "macho") == 0 ? Kind::MachO : Kind::Elf,
             std::strcmp(argv[at + 2], "-") == 0 ? "" : argv[at + 2], false, {}};
    for (int i = at + 3; i < argc; ++i) l.addrs.push_back(std::strtoull(argv[i], nullptr, 0));
    size_t found = 0;
    for (long i = 0; i < times; ++i) found = symbolize_cold(l);
    return found ? 0 : 1;
  }
  char self[4096];
  const ssize_t sn = readlink("/proc/self/exe", self, sizeof self - 1);
  if (sn > 0) SELF.assign(self, static_cast<size_t>(sn));
  make_files();
  const bool have_llvm = ok("command -v llvm-symbolizer-14");
  for (const Layout& l : LAYOUTS) {
    if (l.addrs.size() != 20) continue;
    benchmark::RegisterBenchmark((std::string("keel_cold/") + l.name).c_str(), cold, &l);
    benchmark::RegisterBenchmark((std::string("keel_warm/") + l.name).c_str(), warm, &l);
    if (std::string(l.name).find("zlib") != std::string::npos && sym::decompress::have_libdeflate() &&
        sym::decompress::have_zlib_library())
      benchmark::RegisterBenchmark((std::string("keel_cold_zlib_library/") + l.name).c_str(), cold_zlib_library, &l);
    // llvm-symbolizer-14 reads no debug map; it is compared where it reads the layout.
    const bool llvm_reads = have_llvm && std::string(l.name).find("macho_debug_map") == std::string::npos;
    if (llvm_reads)
      benchmark::RegisterBenchmark((std::string("llvm_symbolizer/") + l.name).c_str(), llvm_symbolizer, &l)->Iterations(20);
    if (!LBT_BIN.empty() && l.libbacktrace) {
      benchmark::RegisterBenchmark((std::string("libbacktrace_cold/") + l.name).c_str(), libbacktrace, &l, true)
          ->UseManualTime()
          ->Iterations(10);
      benchmark::RegisterBenchmark((std::string("libbacktrace_warm/") + l.name).c_str(), libbacktrace, &l, false)
          ->UseManualTime()
          ->Iterations(10);
    }
    if (llvm_reads || l.kind == Kind::MachO)
      benchmark::RegisterBenchmark((std::string("mem/") + l.name).c_str(), memory, &l)->Iterations(1);
  }
  // Streams of the compressed layouts, each alone (`inflate/LIBRARY/LAYOUT:SECTION`).
  for (const Layout& l : LAYOUTS)
    if (l.kind == Kind::Elf && (std::strstr(l.name, "zlib") || std::strstr(l.name, "zstd"))) add_streams(l);
  for (const Stream& s : STREAMS) {
    auto reg = [&](const char* lib, int which) {
      benchmark::RegisterBenchmark((std::string("inflate/") + lib + "/" + s.label).c_str(), inflate, &s, which);
    };
    if (s.type == 1 && sym::decompress::have_libdeflate()) reg("libdeflate", 0);
    if (s.type == 1 && sym::decompress::have_zlib_library()) reg("zlib", 1);
    if (s.type == 2 && sym::decompress::have_zstd()) reg("zstd", 2);
  }
  benchmark::RegisterBenchmark("crc32_1MiB/keel_portable", crc, 0);
  benchmark::RegisterBenchmark("crc32_1MiB/keel_clmul", crc, 1);
  benchmark::RegisterBenchmark("crc32_1MiB/zlib", crc, 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!DIR.empty()) (void)ok("rm -rf " + DIR);
  return 0;
}
