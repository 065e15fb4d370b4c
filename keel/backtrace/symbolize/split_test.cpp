// Split DWARF on real files: a two-unit program built with -gsplit-dwarf by g++ and clang++-14,
// DWARF 5 and the GNU form of DWARF 4, resolved with its .dwo files, with a .dwp package made by
// llvm-dwp-14 (and binutils dwp) and with the split files gone. At every byte of code the frames
// (function, file, line, column, the inline chain) are those llvm-symbolizer-14 gives for the same
// files. Damaged and stale split files give fewer frames, never a crash; split files are opened
// only when an address needs them, once, and no descriptor stays open.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize/split.hpp"
#include "keel/backtrace/symbolize/symbolizer.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

namespace {

namespace sym = keel::std::backtrace_keel::symbolize;

using keel::testing::text_addresses;
using keel::testing::open_descriptor_count;
using keel::testing::shell_ok;
using keel::testing::shell_output;

const char* P_CPP = R"(
int q_entry(int);
__attribute__((noinline)) int leaf(int x) { volatile int y = x; return y * 3; }
static inline __attribute__((always_inline)) int mid(int x) { return leaf(x) + (x > 2 ? leaf(x + 1) : 7); }
namespace outer { __attribute__((noinline)) int top(int x) { int r = mid(x); return r ^ q_entry(x); } }
int main(int argc, char**) { return outer::top(argc) + mid(argc); }
)";
const char* Q_CPP = R"(
#include <cstdio>
template <class T> struct Box { T v; __attribute__((noinline)) T get() const { return v + 1; } };
static inline __attribute__((always_inline)) int twice(int x) { Box<int> b{x}; return b.get() * 2; }
static inline __attribute__((always_inline)) int thrice(int x) { return twice(x) + twice(x + 1) + x; }
int q_entry(int x) { if (x > 5) std::printf("%d\n", x); return thrice(x); }
)";

struct Frame {
  std::string name, loc;  // loc "file:line:col"
  bool operator==(const Frame& o) const { return name == o.name && loc == o.loc; }
};
std::ostream& operator<<(std::ostream& os, const Frame& f) { return os << f.name << "@" << f.loc; }

std::string str(sym::reader::Bytes b) { return std::string(reinterpret_cast<const char*>(b.p), b.n); }

// A clone's symbol ("_ZNK3BoxIiE3getEv.isra.0"), which llvm-symbolizer prefers for the
// outermost frame, names the function its debugging information names without the suffix.
std::string unclone(std::string n) {
  if (n.rfind("_Z", 0) == 0 && n.find('.') != std::string::npos) n.resize(n.find('.'));
  return n;
}

// keel's frames, named as the resolver names them: from the symbol table where the debugging
// information has no name (a skeleton without its split unit).
std::vector<Frame> keel_frames(sym::symbolizer::Mapping& m, uint64_t addr) {
  std::vector<Frame> out;
  if (m.cx.is_none()) return out;
  (*m.cx)->find_frames(addr, [&](const sym::dwarf::FoundFrame& f) {
    std::string name = str(f.name);
    if (name.empty())
      if (auto s = m.object.search_symtab(addr); s.is_some()) name = str(*s);
    out.push_back(Frame{unclone(name), f.line ? str(f.file) + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) : ""});
  });
  return out;
}

// llvm-symbolizer's frames for every address (linkage names, not demangled).
std::vector<std::vector<Frame>> oracle(const std::string& obj, const std::vector<uint64_t>& addrs) {
  std::string list;
  char b[24];
  for (auto a : addrs) {
    snprintf(b, sizeof b, "0x%llx\n", static_cast<unsigned long long>(a));
    list += b;
  }
  keel::testing::TempDir t;
  std::ofstream(t.join("addrs")) << list;
  std::istringstream in(
      shell_output("llvm-symbolizer-14 --inlining --functions=linkage --no-demangle --obj=" + obj + " < " + t.join("addrs") + " 2>/dev/null"));
  std::vector<std::vector<Frame>> out(1);
  std::string name, loc;
  while (std::getline(in, name)) {
    if (name.empty()) {
      out.emplace_back();
      continue;
    }
    std::getline(in, loc);
    if (loc.rfind("??", 0) == 0 || loc.find(":0:") != std::string::npos) loc.clear();
    out.back().push_back(Frame{name == "??" ? "" : unclone(name), loc});
  }
  if (out.size() > addrs.size()) out.pop_back();
  return out;
}

struct Build {
  const char* name;
  const char* compiler;
  const char* flags;
  // llvm-dwp-14 does not finish on g++ 12's DWARF 5 units of this program (it loops reading
  // their abbreviations) and binutils dwp reads DWARF 4 only: those builds have no package.
  bool packable = true;
};
const Build BUILDS[] = {
    {"gcc_dwarf5", "g++", "-O2 -gdwarf-5", false},
    {"gcc_dwarf4", "g++", "-O2 -gdwarf-4"},
    {"clang_dwarf5", "clang++-14", "-O2 -gdwarf-5"},
    {"clang_dwarf4", "clang++-14", "-O2 -gdwarf-4"},
    {"gcc_dwarf5_O0", "g++", "-O0 -gdwarf-5", false},
};

class Split : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const Build& b = GetParam();
    if (!shell_ok(std::string("command -v llvm-symbolizer-14 && command -v llvm-dwp-14 && command -v llvm-objdump-14 && command -v ") +
                  b.compiler))
      GTEST_SKIP() << "no toolchain";
    d = dir.path();
    std::ofstream(d + "/p.cpp") << P_CPP;
    std::ofstream(d + "/q.cpp") << Q_CPP;
    // Objects first, then the link: each unit's split file is p.dwo and q.dwo.
    ASSERT_TRUE(build(d));
    addrs = text_addresses(d + "/prog");
    ASSERT_GT(addrs.size(), 64u);
    // The oracle: llvm-symbolizer on the same program built without split units (the same
    // code: -gsplit-dwarf changes only where the debugging information goes). llvm-symbolizer-14
    // misplaces the ranges of split units of the GNU form whose ranges base is not 0.
    const std::string cc = std::string(b.compiler) + " " + b.flags;
    ASSERT_TRUE(shell_ok("cd " + d + " && " + cc + " -c p.cpp -o pp.o && " + cc + " -c q.cpp -o qq.o && " + cc +
                         " pp.o qq.o -o plain && objcopy -O binary --only-section=.text prog t1 && "
                         "objcopy -O binary --only-section=.text plain t2 && cmp t1 t2"));
    whole = oracle(d + "/plain", addrs);
    ASSERT_EQ(whole.size(), addrs.size());
  }
  bool build(const std::string& where) {
    const Build& b = GetParam();
    const std::string cc = std::string(b.compiler) + " -gsplit-dwarf " + b.flags;
    return shell_ok("cd " + where + " && " + cc + " -c p.cpp -o p.o && " + cc + " -c q.cpp -o q.o && " + cc +
                    " p.o q.o -o prog && test -f p.dwo && test -f q.dwo");
  }
  // Compares keel with llvm-symbolizer at every address (`want`: its frames taken earlier, of
  // the same program with its .dwo files); returns how many addresses had a frame with a line
  // and how many had an inline chain.
  std::pair<int, int> agree(std::vector<std::vector<Frame>> want) {
    EXPECT_EQ(want.size(), addrs.size());
    if (want.size() != addrs.size()) return {0, 0};
    auto m = sym::symbolizer::Mapping::make((d + "/prog").c_str(), "");
    EXPECT_TRUE(m.is_some());
    if (m.is_none()) return {0, 0};
    int lines = 0, chains = 0, failures = 0;
    for (size_t i = 0; i < addrs.size() && failures < 8; ++i) {
      auto got = keel_frames(**m, addrs[i]);
      if (want[i].size() == 1 && want[i][0].loc.empty()) continue;  // nothing known
      if (got != want[i]) {
        ++failures;
        ADD_FAILURE() << "at 0x" << std::hex << addrs[i] << ": keel " << ::testing::PrintToString(got) << " llvm "
                      << ::testing::PrintToString(want[i]);
      }
      lines += !got.empty() && !got[0].loc.empty();
      chains += got.size() > 1;
    }
    return {lines, chains};
  }
  keel::testing::TempDir dir;
  std::string d;
  std::vector<uint64_t> addrs;
  std::vector<std::vector<Frame>> whole;  // llvm-symbolizer's frames of `plain`
};

TEST_P(Split, WithDwoFiles) {
  const int before = open_descriptor_count();
  auto [lines, chains] = agree(whole);
  EXPECT_GT(lines, 32);
  EXPECT_GT(chains, 4);
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_P(Split, WithPackage) {
  if (!GetParam().packable) GTEST_SKIP() << "llvm-dwp-14 cannot package this build";
  ASSERT_TRUE(shell_ok("cd " + d + " && timeout 120 llvm-dwp-14 -e prog -o prog.dwp && rm p.dwo q.dwo"));
  auto [lines, chains] = agree(whole);
  EXPECT_GT(lines, 32);
  EXPECT_GT(chains, 4);
}

TEST_P(Split, WithBinutilsPackage) {
  // binutils dwp reads DWARF 4 split units only.
  if (std::string(GetParam().flags).find("dwarf-4") == std::string::npos || !shell_ok("command -v dwp")) GTEST_SKIP();
  ASSERT_TRUE(shell_ok("cd " + d + " && dwp -e prog -o prog.dwp && rm p.dwo q.dwo"));
  auto [lines, chains] = agree(whole);
  EXPECT_GT(lines, 32);
  EXPECT_GT(chains, 4);
}

TEST_P(Split, SplitFilesMissingFallBackToTheSkeleton) {
  // llvm-symbolizer on the program itself: the symbol table's names, the skeletons' lines.
  ASSERT_TRUE(shell_ok("cd " + d + " && rm p.dwo q.dwo"));
  auto [lines, chains] = agree(oracle(d + "/prog", addrs));
  EXPECT_GT(lines, 32);  // the skeletons' line tables are in the program
  EXPECT_EQ(chains, 0);
}

// A split file of another build (its id differs) is not used; one that is damaged gives fewer
// frames.
TEST_P(Split, StaleAndDamagedSplitFiles) {
  ASSERT_TRUE(shell_ok("mkdir " + d + "/other && cp " + d + "/p.cpp " + d + "/q.cpp " + d + "/other/ && (echo 'int extra(int x) { return x * 7; }'; cat " +
                       d + "/q.cpp) > " + d + "/other/q.cpp"));
  ASSERT_TRUE(build(d + "/other"));
  ASSERT_TRUE(shell_ok("cp " + d + "/other/q.dwo " + d + "/q.dwo"));
  auto m = sym::symbolizer::Mapping::make((d + "/prog").c_str(), "");
  ASSERT_TRUE(m.is_some());
  const std::string q_entry = shell_output("nm " + d + "/prog | sed -n 's/ T _Z7q_entryi$//p'");
  ASSERT_FALSE(q_entry.empty());
  const uint64_t at = std::stoull(q_entry, nullptr, 16) + 4;
  for (uint64_t a = at; a < at + 16; ++a) {
    // The skeleton's line, no name from the debugging information, no inline chain.
    std::string names;
    (*(*m)->cx)->find_frames(a, [&](const sym::dwarf::FoundFrame& f) { names += "[" + str(f.name) + "]"; });
    EXPECT_EQ(names, "[]") << std::hex << a;
  }
  auto got = keel_frames(**m, at);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "_Z7q_entryi");
  EXPECT_FALSE(got[0].loc.empty());

  // Damaged: every 97th byte of the split files or of the package flipped, or the files cut.
  ASSERT_TRUE(shell_ok("cd " + d + " && cp other/q.dwo stale.dwo && " + GetParam().compiler + " -gsplit-dwarf " +
                       GetParam().flags + " -c q.cpp -o q.o"));
  const bool package = GetParam().packable;
  if (package) ASSERT_TRUE(shell_ok("cd " + d + " && timeout 120 llvm-dwp-14 -e prog -o good.dwp"));
  std::vector<std::string> damage = {
      "cp p.dwo p.bak && python3 -c \"import sys;b=bytearray(open('p.dwo','rb').read());b[64::97]=bytes(x^0xff for x in b[64::97]);open('p.dwo','wb').write(b)\"",
      "cp p.bak p.dwo && truncate -s 300 p.dwo && truncate -s 1000 q.dwo",
  };
  if (package) damage.insert(damage.end(), {
      "cp good.dwp prog.dwp && python3 -c \"import sys;b=bytearray(open('prog.dwp','rb').read());b[40::97]=bytes(x^0x5a for x in b[40::97]);open('prog.dwp','wb').write(b)\"",
      "python3 -c \"import sys;b=bytearray(open('good.dwp','rb').read());open('prog.dwp','wb').write(b[:len(b)*3//4])\"",
  });
  const int before = open_descriptor_count();
  for (const std::string& how : damage) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(shell_ok("cd " + d + " && " + how));
    auto dm = sym::symbolizer::Mapping::make((d + "/prog").c_str(), "");
    ASSERT_TRUE(dm.is_some());
    for (uint64_t a : addrs) (void)keel_frames(**dm, a);
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

// Objects written to an absolute path name their split files by that path, which holds
// wherever the compilation directory is.
TEST_P(Split, AbsoluteSplitFileNames) {
  const Build& b = GetParam();
  const std::string cc = std::string(b.compiler) + " " + b.flags;
  ASSERT_TRUE(shell_ok("mkdir " + d + "/obj " + d + "/cwd && cd " + d + "/cwd && " + cc + " -gsplit-dwarf -c " + d + "/p.cpp -o " + d +
                       "/obj/p.o && " + cc + " -gsplit-dwarf -c " + d + "/q.cpp -o " + d + "/obj/q.o && " + cc + " " + d + "/obj/p.o " + d +
                       "/obj/q.o -o " + d + "/prog && " + cc + " -c " + d + "/p.cpp -o " + d + "/obj/pp.o && " + cc + " -c " + d +
                       "/q.cpp -o " + d + "/obj/qq.o && " + cc + " " + d + "/obj/pp.o " + d + "/obj/qq.o -o " + d + "/plain && test -f " +
                       d + "/obj/p.dwo && rmdir " + d + "/cwd"));
  ASSERT_NE(shell_output("readelf --debug-dump=info " + d + "/prog").find(d + "/obj/p.dwo"), std::string::npos);
  addrs = text_addresses(d + "/prog");
  auto [lines, chains] = agree(oracle(d + "/plain", addrs));
  EXPECT_GT(lines, 32);
  EXPECT_GT(chains, 4);
}

// Split files are opened when an address first falls into their unit, and once.
TEST_P(Split, OpenedLazilyAndOnce) {
  auto m = sym::symbolizer::Mapping::make((d + "/prog").c_str(), "");
  ASSERT_TRUE(m.is_some() && (*m)->split.is_some());
  const sym::split::Files& files = **(*m)->split;
  EXPECT_EQ(files.files_tried(), 0u);
  auto addr_of = [&](const char* symbol) {
    return std::stoull(shell_output("nm " + d + "/prog | sed -n 's/ T " + symbol + "$//p'"), nullptr, 16) + 1;
  };
  const uint64_t leaf = addr_of("_Z4leafi"), q = addr_of("_Z7q_entryi");
  EXPECT_FALSE(keel_frames(**m, leaf).empty());
  EXPECT_EQ(files.files_tried(), 2u);  // the package (absent) and p.dwo
  for (int i = 0; i < 3; ++i) (void)keel_frames(**m, leaf);
  EXPECT_EQ(files.files_tried(), 2u);
  EXPECT_FALSE(keel_frames(**m, q).empty());
  EXPECT_EQ(files.files_tried(), 3u);
}

namespace libc = keel::std::sys::unix::libc;
int g_fail_errno = 0, g_failures_left = 0, g_split_opens = 0;
// Opens of split files fail with `g_fail_errno`, `g_failures_left` times (-1: always).
int failing_split_open(const char* p, int flags, ...) {
  const size_t n = strlen(p);
  if (n > 4 && (strcmp(p + n - 4, ".dwo") == 0 || strcmp(p + n - 4, ".dwp") == 0)) {
    ++g_split_opens;
    if (g_failures_left != 0) {
      if (g_failures_left > 0) --g_failures_left;
      errno = g_fail_errno;
      return -1;
    }
  }
  return ::open(p, flags);
}

// A split file that cannot be opened leaves its unit to the skeleton (EIO, ENOSPC), an
// interrupted open is retried (EINTR); no descriptor is left open either way.
TEST_P(Split, FailingOpens) {
  const std::string leaf = shell_output("nm " + d + "/prog | sed -n 's/ T _Z4leafi$//p'");
  const uint64_t at = std::stoull(leaf, nullptr, 16) + 1;
  struct Case {
    int err, times;
    bool named;
  } cases[] = {{EIO, -1, false}, {ENOSPC, -1, false}, {EINTR, 1, true}, {EINTR, 3, true}};
  const int before = open_descriptor_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    g_fail_errno = c.err;
    g_failures_left = c.times;
    g_split_opens = 0;
    libc::ScopedCall<decltype(libc::CALLS.open)> s(libc::calls().open, &failing_split_open);
    auto m = sym::symbolizer::Mapping::make((d + "/prog").c_str(), "");
    ASSERT_TRUE(m.is_some());
    std::string names;
    for (int i = 0; i < 2; ++i) names.clear(), (*(*m)->cx)->find_frames(at, [&](const sym::dwarf::FoundFrame& f) { names += "[" + str(f.name) + "]"; });
    EXPECT_EQ(names, c.named ? "[_Z4leafi]" : "[]");
    // The package and p.dwo, each tried once (an interrupted open again at once).
    EXPECT_EQ(g_split_opens, 2 + (c.times > 0 ? c.times : 0));
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

INSTANTIATE_TEST_SUITE_P(Builds, Split, ::testing::ValuesIn(BUILDS),
                         [](const ::testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace
