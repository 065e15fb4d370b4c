// Separate debugging files on real files: a program built with -g, its debugging information
// moved out with objcopy --only-keep-debug, the program stripped, and the file found by its
// .gnu_debuglink (beside it, in .debug/, under the debug directory) or by its build ID. The
// frames at every byte of code are those llvm-symbolizer-14 gives for the unstripped program.
// A link whose CRC does not match, or a build-ID file of another build, is not used.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize/debug_file.hpp"
#include "keel/backtrace/symbolize/symbolizer.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

namespace {

namespace sym = keel::std::backtrace_keel::symbolize;

using keel::testing::text_addresses;
using keel::testing::open_descriptor_count;
using keel::testing::shell_ok;
using keel::testing::shell_output;

const char* PROG = R"(
__attribute__((noinline)) int leaf(int x) { volatile int y = x; return y * 3; }
static inline __attribute__((always_inline)) int mid(int x) { return leaf(x) + leaf(x + 1); }
namespace outer { __attribute__((noinline)) int top(int x) { int r = mid(x); return r ^ 5; } }
int main(int argc, char**) { return outer::top(argc) + mid(argc); }
)";

using Loc = std::string;  // "file:line:col"

std::vector<Loc> keel_locs(sym::symbolizer::Mapping& m, uint64_t addr) {
  std::vector<Loc> out;
  if (m.cx.is_none()) return out;
  (*m.cx)->find_frames(addr, [&](const sym::dwarf::FoundFrame& f) {
    if (f.line)
      out.push_back(std::string(reinterpret_cast<const char*>(f.file.p), f.file.n) + ":" + std::to_string(f.line) +
                    ":" + std::to_string(f.column));
  });
  return out;
}

std::vector<std::vector<Loc>> oracle(const std::string& obj, const std::vector<uint64_t>& addrs) {
  std::string cmd = "llvm-symbolizer-14 --obj=" + obj;
  char b[24];
  for (auto a : addrs) {
    snprintf(b, sizeof b, " 0x%llx", static_cast<unsigned long long>(a));
    cmd += b;
  }
  std::istringstream in(shell_output(cmd));
  std::vector<std::vector<Loc>> out(1);
  std::string name, loc;
  while (std::getline(in, name)) {
    if (name.empty()) {
      out.emplace_back();
      continue;
    }
    std::getline(in, loc);
    if (loc.rfind("??", 0) == 0 || loc.size() < 4 || loc.substr(loc.rfind(':', loc.rfind(':') - 1)).rfind(":0:", 0) == 0)
      continue;
    out.back().push_back(loc);
  }
  if (out.size() > addrs.size()) out.pop_back();
  return out;
}

class DebugFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shell_ok("command -v llvm-symbolizer-14 && command -v objcopy && command -v g++ && command -v strip"))
      GTEST_SKIP() << "no toolchain";
    d = dir.path();
    std::ofstream(d + "/p.cpp") << PROG;
    ASSERT_TRUE(shell_ok("cd " + d + " && g++ -g -O1 -Wl,--build-id -o full p.cpp && g++ -g -O0 -Wl,--build-id -o other p.cpp"));
    addrs = text_addresses(d + "/full");
    want = oracle(d + "/full", addrs);
    ASSERT_EQ(want.size(), addrs.size());
  }
  // `prog` stripped of everything, with its debugging file `debug`, linked or not.
  void make(const std::string& prog, const std::string& debug, bool link) {
    ASSERT_TRUE(shell_ok("cd " + d + " && objcopy --only-keep-debug full " + debug + " && strip --strip-all -o " + prog +
                   " full" + (link ? " && objcopy --add-gnu-debuglink=" + debug + " " + prog : "")));
  }
  int agreeing(const std::string& prog, const char* debug_dir) {
    auto m = sym::symbolizer::Mapping::make((d + "/" + prog).c_str(), debug_dir);
    EXPECT_TRUE(m.is_some());
    if (m.is_none()) return -1;
    int with_lines = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
      auto got = keel_locs(**m, addrs[i]);
      if (got.empty()) continue;
      EXPECT_EQ(got, want[i]) << prog << " at 0x" << std::hex << addrs[i];
      ++with_lines;
    }
    return with_lines;
  }
  keel::testing::TempDir dir;
  std::string d;
  std::vector<uint64_t> addrs;
  std::vector<std::vector<Loc>> want;
};

TEST_F(DebugFiles, FoundByDebugLinkInEachPlace) {
  const std::string debug_dir = d + "/usr-lib-debug";
  make("beside", "beside.debug", true);
  make("sub", "sub.debug", true);
  ASSERT_TRUE(shell_ok("cd " + d + " && mkdir -p .debug && mv sub.debug .debug/"));
  make("global", "global.debug", true);
  ASSERT_TRUE(shell_ok("mkdir -p " + debug_dir + d + " && mv " + d + "/global.debug " + debug_dir + d + "/"));
  const int before = open_descriptor_count();
  for (const char* p : {"beside", "sub", "global"}) {
    SCOPED_TRACE(p);
    EXPECT_GT(agreeing(p, debug_dir.c_str()), 32);
  }
  // Stripped, with nothing to find: no lines.
  make("alone", "alone.debug", true);
  ASSERT_TRUE(shell_ok("rm " + d + "/alone.debug"));
  EXPECT_EQ(agreeing("alone", debug_dir.c_str()), 0);
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(DebugFiles, LinkWithWrongCrcIsIgnored) {
  make("prog", "prog.debug", true);
  // Another build's debugging file under the linked name: its CRC differs.
  ASSERT_TRUE(shell_ok("cd " + d + " && objcopy --only-keep-debug other prog.debug"));
  EXPECT_EQ(agreeing("prog", ""), 0);
}

TEST_F(DebugFiles, FoundByBuildId) {
  make("prog", "prog.debug", false);
  std::string id = shell_output("readelf -n " + d + "/full | sed -n 's/.*Build ID: *//p'");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  ASSERT_GT(id.size(), 4u);
  const std::string debug_dir = d + "/dbg";
  ASSERT_TRUE(shell_ok("mkdir -p " + debug_dir + "/.build-id/" + id.substr(0, 2) + " && mv " + d + "/prog.debug " + debug_dir +
                 "/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug"));
  EXPECT_GT(agreeing("prog", debug_dir.c_str()), 32);
  EXPECT_EQ(agreeing("prog", (d + "/nothing-here").c_str()), 0);
  // A file of another build at that path is not taken.
  ASSERT_TRUE(shell_ok("objcopy --only-keep-debug " + d + "/other " + debug_dir + "/.build-id/" + id.substr(0, 2) + "/" +
                 id.substr(2) + ".debug"));
  EXPECT_EQ(agreeing("prog", debug_dir.c_str()), 0);
}

// dwz: two programs share one supplementary file holding their common strings; locations
// still agree with llvm-symbolizer on the program before dwz, and names held only in the
// supplementary file come back through it.
TEST_F(DebugFiles, DwzSupplementaryFile) {
  if (!shell_ok("command -v dwz")) GTEST_SKIP() << "dwz is not installed";
  ASSERT_TRUE(shell_ok("cd " + d + " && g++ -g -O1 -DSECOND -o second p.cpp && cp full dwzed && "
                 "dwz -m common.dwz -M common.dwz dwzed second"));
  ASSERT_NE(shell_output("readelf -S -W " + d + "/dwzed").find(".gnu_debugaltlink"), std::string::npos);
  EXPECT_GT(agreeing("dwzed", ""), 32);
  auto names_at_main = [&]() {
    auto m = sym::symbolizer::Mapping::make((d + "/dwzed").c_str(), "");
    std::string names;
    const std::string a = shell_output("nm " + d + "/dwzed | sed -n 's/ T main$//p'");
    (*(*m)->cx)->find_frames(std::stoull(a, nullptr, 16) + 1, [&](const sym::dwarf::FoundFrame& f) {
      names += std::string(reinterpret_cast<const char*>(f.name.p), f.name.n) + ";";
    });
    return names;
  };
  EXPECT_NE(names_at_main().find("main;"), std::string::npos);
  // Without the supplementary file the lines remain, the names it held do not.
  ASSERT_TRUE(shell_ok("mv " + d + "/common.dwz " + d + "/gone"));
  EXPECT_GT(agreeing("dwzed", ""), 32);
  EXPECT_EQ(names_at_main().find("main;"), std::string::npos);
}

std::vector<std::string> g_opened;
int recording_open(const char* p, int flags, ...) {
  g_opened.push_back(p);
  return ::open(p, flags);
}

// The files a mapping opens, in each layout: the separate debugging file once, and no path twice
// (a failed probe is not repeated, also when dwz's supplementary file is missing and looked for
// beside the debugging file and beside the image).
TEST_F(DebugFiles, NoPathOpenedTwice) {
  if (!shell_ok("command -v dwz")) GTEST_SKIP() << "dwz is not installed";
  const std::string debug_dir = d + "/dbg";
  make("beside", "beside.debug", true);
  ASSERT_TRUE(shell_ok("cd " + d + " && g++ -g -O1 -DSECOND -o second p.cpp && cp full dwzed && "
                       "dwz -m common.dwz -M common.dwz dwzed second && objcopy --only-keep-debug dwzed dwzed.debug && "
                       "strip --strip-all -o stripped_dwz dwzed && objcopy --add-gnu-debuglink=dwzed.debug stripped_dwz && "
                       "mkdir -p .debug && mv dwzed.debug .debug/"));
  struct Case {
    const char* prog;
    const char* found;  // the debugging file it must open, once
    bool remove_alt;
  };
  const Case cases[] = {
      {"beside", "/beside.debug", false},
      {"dwzed", "/common.dwz", false},
      {"stripped_dwz", "/.debug/dwzed.debug", false},
      {"stripped_dwz", "/.debug/dwzed.debug", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prog) + (c.remove_alt ? ", no supplementary file" : ""));
    if (c.remove_alt) ASSERT_TRUE(shell_ok("mv " + d + "/common.dwz " + d + "/gone.dwz"));
    g_opened.clear();
    {
      keel::std::sys::unix::libc::ScopedCall<decltype(keel::std::sys::unix::libc::CALLS.open)> s(
          keel::std::sys::unix::libc::calls().open, &recording_open);
      EXPECT_GT(agreeing(c.prog, debug_dir.c_str()), 32);
    }
    std::vector<std::string> sorted = g_opened;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << testing::PrintToString(g_opened);
    EXPECT_EQ(std::count(g_opened.begin(), g_opened.end(), d + c.found), 1) << testing::PrintToString(g_opened);
  }
}

TEST(DebugLinkCrc, AgreesWithPythonZlib) {
  keel::testing::TempDir dir;
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + (i >> 3));
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{64}, size_t{4999}, size_t{5000}}) {
    SCOPED_TRACE(n);
    std::ofstream(dir.join("d"), std::ios::binary) << data.substr(0, n);
    const std::string want = shell_output("python3 -c 'import zlib,sys; print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " + dir.join("d"));
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    EXPECT_EQ(std::to_string(sym::debug_file::crc32(sym::reader::Bytes{p, n})) + "\n", want);
  }
}

}  // namespace
