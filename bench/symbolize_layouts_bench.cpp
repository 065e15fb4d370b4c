// Symbolization of 20 addresses through each layout of debugging information: plain ELF,
// zlib-compressed sections, a separate debugging file found by .gnu_debuglink, split units in
// a .dwo file and in a .dwp package, a Mach-O file with a .dSYM bundle, and a Mach-O file
// resolved through its debug map. Cold: the file is
// opened and parsed each time; warm: the parsed file is reused. The peer is llvm-symbolizer-14
// as a subprocess (cold by nature), on the same files. The files are made at start-up with
// the toolchain (g++, objcopy, strip, clang-14, ld64.lld-14, dsymutil-14); a layout whose tools
// are missing is skipped. Figures are indicative (the machine is shared).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize/macho_mapping.hpp"
#include "keel/backtrace/symbolize/symbolizer.hpp"

namespace {

namespace sym = keel::std::backtrace_keel::symbolize;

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

struct Layout {
  const char* name;
  std::string file;
  bool macho;
  std::vector<uint64_t> addrs;  // 20 addresses inside the program's functions
};

std::string DIR;
std::vector<Layout> LAYOUTS;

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

void make_files() {
  char tmpl[] = "/tmp/keel-symbench-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  DIR = tmpl;
  std::ofstream(DIR + "/p.cpp") << PROG;
  const std::string cd = "cd " + DIR + " && ";
  if (ok(cd + "g++ -g -O1 -o plain p.cpp")) LAYOUTS.push_back({"elf", DIR + "/plain", false, {}});
  if (ok(cd + "objcopy --compress-debug-sections=zlib plain zlib")) LAYOUTS.push_back({"elf_zlib", DIR + "/zlib", false, {}});
  if (ok(cd + "objcopy --only-keep-debug plain linked.debug && strip --strip-all -o linked plain && "
              "objcopy --add-gnu-debuglink=linked.debug linked"))
    LAYOUTS.push_back({"elf_debuglink", DIR + "/linked", false, {}});
  // Split DWARF: the .dwo file beside the program; a .dwp package (the GNU form, which
  // llvm-dwp-14 packages from g++ 12).
  if (ok(cd + "g++ -g -O1 -gsplit-dwarf -c p.cpp -o split.o && g++ split.o -o split && test -f split.dwo"))
    LAYOUTS.push_back({"elf_split_dwo", DIR + "/split", false, {}});
  if (ok(cd + "g++ -g -O1 -gdwarf-4 -gsplit-dwarf -c p.cpp -o packed.o && g++ packed.o -o packed && "
              "timeout 60 llvm-dwp-14 -e packed -o packed.dwp && rm packed.dwo"))
    LAYOUTS.push_back({"elf_split_dwp", DIR + "/packed", false, {}});
  const std::string mcc = "clang-14 -target x86_64-apple-macos11 -g -O1 -c p.cpp -o p.o && "
                          "ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _main p.o -o ";
  if (ok(cd + mcc + "mapped")) LAYOUTS.push_back({"macho_debug_map", DIR + "/mapped", true, {}});
  if (ok(cd + "mkdir ds && cp mapped ds/app && dsymutil-14 ds/app -o ds/app.dSYM"))
    LAYOUTS.push_back({"macho_dsym", DIR + "/ds/app", true, {}});
  // The stripped file has the same code as the plain one: its addresses come from there.
  for (Layout& l : LAYOUTS) l.addrs = spread(std::string(l.name) == "elf_debuglink" ? DIR + "/plain" : l.file, l.macho);
}

template <class F>
size_t resolve_elf(sym::symbolizer::Mapping& m, const std::vector<uint64_t>& addrs, F&& f) {
  size_t n = 0;
  for (uint64_t a : addrs) {
    if (m.cx.is_some()) n += (*m.cx)->find_frames(a, [&](const sym::dwarf::FoundFrame& fr) { f(fr.line); });
  }
  return n;
}
size_t resolve_macho(sym::macho_mapping::Mapping& m, const std::vector<uint64_t>& addrs) {
  size_t n = 0;
  for (uint64_t a : addrs) n += m.resolve(a, [&](const sym::Symbol& s) { benchmark::DoNotOptimize(s.lineno()); });
  return n;
}

void cold(benchmark::State& st, const Layout* l) {
  size_t frames = 0;
  for (auto _ : st) {
    if (l->macho) {
      auto m = sym::macho_mapping::Mapping::make(l->file.c_str());
      frames = resolve_macho(**m, l->addrs);
    } else {
      auto m = sym::symbolizer::Mapping::make(l->file.c_str());
      frames = resolve_elf(**m, l->addrs, [](unsigned v) { benchmark::DoNotOptimize(v); });
    }
  }
  st.counters["frames"] = static_cast<double>(frames);
}

void warm(benchmark::State& st, const Layout* l) {
  if (l->macho) {
    auto m = sym::macho_mapping::Mapping::make(l->file.c_str());
    (void)resolve_macho(**m, l->addrs);
    for (auto _ : st) benchmark::DoNotOptimize(resolve_macho(**m, l->addrs));
  } else {
    auto m = sym::symbolizer::Mapping::make(l->file.c_str());
    (void)resolve_elf(**m, l->addrs, [](unsigned) {});
    for (auto _ : st) benchmark::DoNotOptimize(resolve_elf(**m, l->addrs, [](unsigned v) { benchmark::DoNotOptimize(v); }));
  }
}

void llvm_symbolizer(benchmark::State& st, const Layout* l) {
  std::string cmd = "llvm-symbolizer-14 --obj=" + l->file;
  char b[24];
  for (uint64_t a : l->addrs) {
    snprintf(b, sizeof b, " 0x%llx", static_cast<unsigned long long>(a));
    cmd += b;
  }
  for (auto _ : st) benchmark::DoNotOptimize(sh(cmd));
}

}  // namespace

int main(int argc, char** argv) {
  make_files();
  const bool have_llvm = ok("command -v llvm-symbolizer-14");
  for (const Layout& l : LAYOUTS) {
    if (l.addrs.size() != 20) continue;
    benchmark::RegisterBenchmark((std::string("keel_cold/") + l.name).c_str(), cold, &l);
    benchmark::RegisterBenchmark((std::string("keel_warm/") + l.name).c_str(), warm, &l);
    // llvm-symbolizer-14 reads no debug map; it is compared where it reads the layout.
    if (have_llvm && std::string(l.name) != "macho_debug_map")
      benchmark::RegisterBenchmark((std::string("llvm_symbolizer/") + l.name).c_str(), llvm_symbolizer, &l)->Iterations(20);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!DIR.empty()) (void)ok("rm -rf " + DIR);
  return 0;
}
