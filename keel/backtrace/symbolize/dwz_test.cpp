// Debugging information rewritten by dwz in multifile mode: two programs built from the same
// translation units (sharing a header of inline functions and types) have their common entries
// moved into partial units and into one supplementary file named by `.gnu_debugaltlink`. The
// abstract origins and declarations of the inlined calls and of the functions then live in the
// supplementary file and are reached through DW_FORM_GNU_ref_alt, and compilation units import
// partial units. At every return address of each program's own stack, the frames keel finds in
// the rewritten program (names, files, lines, columns, the inline chain) are those that
// llvm-symbolizer-14 finds in the program as built, before dwz. A missing supplementary file,
// or one of another build (its build ID differs from the link's), gives the same locations and
// fewer names, never a crash. The standard forms of the same (`dwz -5`: DW_FORM_ref_sup4,
// DW_FORM_strp_sup and the `.debug_sup` link with its checksum) are read alike.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize/symbolizer.hpp"
#include "keel/testing/testing.hpp"

namespace {

namespace sym = keel::std::backtrace_keel::symbolize;

using keel::testing::open_descriptor_count;
using keel::testing::shell_ok;
using keel::testing::shell_output;

// The sources: a header of inline functions, methods and a template shared by three units; the
// stack goes through inlined calls of them in two units and a function they define alike.
const char* SHARED = R"(#pragma once
namespace shared {
void record();
struct Acc {
  int v;
  __attribute__((always_inline)) inline int bump(int x) { record(); v += x; return v * 3; }
};
template <class T> __attribute__((always_inline)) inline T twice(T x) { Acc a{static_cast<int>(x)}; return a.bump(x) + x; }
inline __attribute__((noinline)) int common(int x) { Acc a{x}; return a.bump(twice(x)) + 1; }
}
int unit_a(int);
int unit_b(int);
)";
const char* UNIT_A = R"(#include "shared.hpp"
volatile int sink_a;
namespace a { struct Runner { __attribute__((noinline)) int run(int x) { int r = shared::twice(x) + shared::common(x); sink_a = r; return r; } }; }
__attribute__((noinline)) int unit_a(int x) { a::Runner r; int v = r.run(x); sink_a = v; return v; }
)";
const char* UNIT_B = R"(#include "shared.hpp"
volatile int sink_b;
__attribute__((noinline)) int unit_b(int x) { shared::Acc acc{x}; int r = acc.bump(shared::twice(x + 1)) + unit_a(x) + shared::common(x + 2); sink_b = r; return r; }
)";
// Prints the return addresses of the stack that lie in the program, as offsets in its file.
const char* MAIN = R"(#include "shared.hpp"
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <cstdio>
void shared::record() {
  void* b[64];
  int n = backtrace(b, 64);
  for (int i = 1; i < n; ++i) {
    Dl_info info;
    link_map* lm = nullptr;
    if (dladdr1(static_cast<char*>(b[i]) - 1, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) && lm &&
        !(lm->l_name && lm->l_name[0]))
      printf("%lx\n", reinterpret_cast<unsigned long>(b[i]) - lm->l_addr);
  }
}
int main(int argc, char**) { return unit_b(argc) & 1; }
)";

struct Frame {
  std::string name, loc;  // loc: "file:line:column"
  bool operator==(const Frame& o) const { return name == o.name && loc == o.loc; }
};
std::ostream& operator<<(std::ostream& o, const Frame& f) { return o << f.name << " @ " << f.loc; }

std::vector<Frame> keel_frames(sym::symbolizer::Mapping& m, uint64_t addr) {
  std::vector<Frame> out;
  if (m.cx.is_none()) return out;
  (*m.cx)->find_frames(addr, [&](const sym::dwarf::FoundFrame& f) {
    const std::string file(reinterpret_cast<const char*>(f.file.p), f.file.n);
    out.push_back(Frame{std::string(reinterpret_cast<const char*>(f.name.p), f.name.n),
                        file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column)});
  });
  return out;
}

// A clone's symbol ("_ZN1a6Runner3runEi.isra.0"), which llvm-symbolizer takes from the symbol
// table for the outermost function, is the function its debugging information names.
std::string without_clone_suffix(std::string n) {
  static const std::regex clone(R"((\.(isra|part|constprop|cold)(\.[0-9]+)?)+$)");
  return std::regex_replace(n, clone, "");
}

// llvm-symbolizer's frames at each address (linkage names, not demangled); none where the
// program has no debugging information (its start-up code).
std::vector<std::vector<Frame>> oracle(const std::string& obj, const std::vector<uint64_t>& addrs) {
  std::string cmd = "llvm-symbolizer-14 --inlining --functions=linkage --no-demangle --obj=" + obj;
  char b[24];
  for (auto a : addrs) {
    snprintf(b, sizeof b, " 0x%llx", static_cast<unsigned long long>(a));
    cmd += b;
  }
  std::istringstream in(shell_output(cmd));
  std::vector<std::vector<Frame>> out(1);
  std::string name, loc;
  while (std::getline(in, name)) {
    if (name.empty()) {
      out.emplace_back();
      continue;
    }
    std::getline(in, loc);
    if (loc.rfind("??:", 0) != 0) out.back().push_back(Frame{without_clone_suffix(name), loc});
  }
  if (out.size() > addrs.size()) out.pop_back();
  return out;
}

struct Build {
  const char* name;
  const char* compiler;
  const char* flags;
  const char* dwz = "";  // "-5": the standard forms and link (DW_FORM_ref_sup4, .debug_sup)
};

class Dwz : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    const Build& b = GetParam();
    if (!shell_ok(
            std::string(
                "command -v dwz && command -v llvm-symbolizer-14 && command -v llvm-dwarfdump-14 && command -v ") +
            b.compiler))
      GTEST_SKIP() << "no toolchain";
    d = dir.path();
    std::ofstream(d + "/shared.hpp") << SHARED;
    std::ofstream(d + "/a.cpp") << UNIT_A;
    std::ofstream(d + "/b.cpp") << UNIT_B;
    std::ofstream(d + "/main.cpp") << MAIN;
    cc = std::string("cd ") + d + " && " + b.compiler + " " + b.flags + " -Wl,--build-id ";
    // The second program links the units in another order, so its code lies elsewhere.
    ASSERT_TRUE(shell_ok(cc + "-o one main.cpp a.cpp b.cpp -ldl && " + cc + "-o two b.cpp main.cpp a.cpp -ldl"));
    ASSERT_TRUE(shell_ok("cd " + d + " && cp one one.orig && cp two two.orig && dwz " + std::string(GetParam().dwz) +
                         " -m common.debug -M common.debug one two"));
    for (const char* p : {"one", "two"}) {
      std::vector<uint64_t> a;
      std::istringstream in(shell_output(d + "/" + p));
      std::string line;
      while (std::getline(in, line))
        if (!line.empty()) a.push_back(std::stoull(line, nullptr, 16) - 1);
      addrs.push_back(a);
    }
  }
  keel::testing::TempDir dir;
  std::string d, cc;
  std::vector<std::vector<uint64_t>> addrs;  // of "one" and "two": return addresses - 1
};

TEST_P(Dwz, FramesAgreeWithLlvmSymbolizerBeforeDwz) {
  // The rewritten programs really name entries of the supplementary file and import units.
  for (const char* p : {"one", "two"}) {
    const std::string dump = shell_output("llvm-dwarfdump-14 -v " + d + "/" + p + " 2>/dev/null");
    EXPECT_NE(dump.find(*GetParam().dwz ? "DW_AT_abstract_origin [DW_FORM_ref_sup4]"
                                        : "DW_AT_abstract_origin [DW_FORM_GNU_ref_alt]"),
              std::string::npos)
        << p;
    EXPECT_NE(dump.find("DW_TAG_imported_unit"), std::string::npos) << p;
    EXPECT_NE(dump.find("DW_TAG_partial_unit"), std::string::npos) << p;
  }
  const int before = open_descriptor_count();
  for (int k = 0; k < 2; ++k) {
    const std::string p = k == 0 ? "one" : "two";
    SCOPED_TRACE(p);
    ASSERT_GE(addrs[k].size(), 8u);
    auto want = oracle(d + "/" + p + ".orig", addrs[k]);
    ASSERT_EQ(want.size(), addrs[k].size());
    auto m = sym::symbolizer::Mapping::make((d + "/" + p).c_str(), "");
    ASSERT_TRUE(m.is_some());
    int inlined = 0, alt_named = 0;
    for (size_t i = 0; i < addrs[k].size(); ++i) {
      SCOPED_TRACE(addrs[k][i]);
      auto got = keel_frames(**m, addrs[k][i]);
      EXPECT_EQ(got, want[i]);
      inlined += got.size() > 1;
      for (const Frame& f : got) alt_named += f.name.find("shared") != std::string::npos;
    }
    EXPECT_GE(inlined, 3);
    EXPECT_GE(alt_named, 3);  // names of the header's functions, held by the supplementary file
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_P(Dwz, MissingOrMismatchedSupplementaryFileGivesFewerNames) {
  auto want = oracle(d + "/one.orig", addrs[0]);
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    auto m = sym::symbolizer::Mapping::make((d + "/one").c_str(), "");
    ASSERT_TRUE(m.is_some());
    int lost = 0;
    for (size_t i = 0; i < addrs[0].size(); ++i) {
      auto got = keel_frames(**m, addrs[0][i]);
      ASSERT_EQ(got.size(), want[i].size());
      for (size_t j = 0; j < got.size(); ++j) {
        // The compilation directory may be a string of the supplementary file: then the path
        // is the one the line table gives, relative.
        const std::string& w = want[i][j].loc;
        EXPECT_TRUE(got[j].loc == w ||
                    (w.size() > got[j].loc.size() &&
                     w.compare(w.size() - got[j].loc.size() - 1, std::string::npos, "/" + got[j].loc) == 0))
            << got[j].loc << " vs " << w;
        if (got[j].name != want[i][j].name) {
          // An unknown name, or the plain one the program's own entry holds ("run" of
          // "_ZN1a6Runner3runEi"), never a wrong one.
          EXPECT_TRUE(got[j].name.empty() ||
                      want[i][j].name.find(std::to_string(got[j].name.size()) + got[j].name) != std::string::npos)
              << got[j].name << " vs " << want[i][j].name;
          ++lost;
        }
      }
    }
    EXPECT_GT(lost, 0);
  };
  // Another build's supplementary file under the linked name: its build ID differs.
  // (Built from sources whose shared type and names differ, so that the common entries and
  // strings differ: names read through the wrong file would be wrong.)
  ASSERT_TRUE(shell_ok("cd " + d +
                       " && mkdir other && cp *.cpp shared.hpp other/ && "
                       "sed -i 's/int v;/int v, w;/; s/Acc/Accumulator/g; s/bump/bump_by/g' other/*"));
  ASSERT_TRUE(shell_ok(cc + "-o other/x other/main.cpp other/a.cpp other/b.cpp -ldl && " + cc +
                       "-o other/y other/b.cpp other/a.cpp other/main.cpp -ldl"));
  ASSERT_TRUE(shell_ok("cd " + d + " && mv common.debug kept.debug && dwz " + std::string(GetParam().dwz) +
                       " -m common.debug -M common.debug other/x other/y"));
  ASSERT_NE(shell_output("cmp " + d + "/common.debug " + d + "/kept.debug; echo"), "\n");
  check("mismatched");
  ASSERT_TRUE(shell_ok("rm " + d + "/common.debug"));
  check("missing");
}

// The program stripped, its debugging information (with the link to the supplementary file) in a
// separate file under .debug/, and the supplementary file beside that: the link's relative name
// is taken from the directory of the file that holds it, as debuggers do.
TEST_P(Dwz, SupplementaryFileBesideASeparateDebuggingFile) {
  auto want = oracle(d + "/one.orig", addrs[0]);
  ASSERT_TRUE(
      shell_ok("cd " + d +
               " && mkdir -p sep/.debug && objcopy --only-keep-debug one sep/.debug/prog.debug && "
               "strip --strip-all -o sep/prog one && objcopy --add-gnu-debuglink=sep/.debug/prog.debug sep/prog && "
               "mv common.debug sep/.debug/"));
  auto m = sym::symbolizer::Mapping::make((d + "/sep/prog").c_str(), "");
  ASSERT_TRUE(m.is_some());
  for (size_t i = 0; i < addrs[0].size(); ++i) {
    SCOPED_TRACE(addrs[0][i]);
    EXPECT_EQ(keel_frames(**m, addrs[0][i]), want[i]);
  }
}

// A function that only a partial unit holds, with an inlined call, reached through the
// compilation unit that imports it. No compiler here puts code into partial units (dwz moves
// only what several units share, and code is never shared), so the unit is written out in
// assembly and linked. The call's file is an index into the partial unit's own line table, not
// into the importing unit's; the rows at the address come from the importing unit's table.
// (llvm-symbolizer does not follow imported units: it names only the symbol here.)
const char* IMPORTED = R"(	.text
	.globl _start
_start:
pu_func:
	nop
	nop
	nop
	nop
.Linl_begin:
	nop
	nop
	nop
	nop
.Linl_end:
	nop
	nop
	nop
	ret
.Lfunc_end:
	nop
	ret
.Ltext_end:

	.section .debug_abbrev,"",@progbits
.Labbrev:
	.uleb128 1, 0x3c
	.byte 1
	.uleb128 0x10, 0x17
	.uleb128 0, 0
	.uleb128 2, 0x2e
	.byte 1
	.uleb128 0x03, 0x08, 0x11, 0x01, 0x12, 0x07
	.uleb128 0, 0
	.uleb128 3, 0x1d
	.byte 0
	.uleb128 0x31, 0x13, 0x11, 0x01, 0x12, 0x07, 0x58, 0x0b, 0x59, 0x0b, 0x57, 0x0b
	.uleb128 0, 0
	.uleb128 4, 0x2e
	.byte 0
	.uleb128 0x03, 0x08, 0x20, 0x0b
	.uleb128 0, 0
	.uleb128 5, 0x11
	.byte 1
	.uleb128 0x03, 0x08, 0x1b, 0x08, 0x10, 0x17, 0x11, 0x01, 0x12, 0x07
	.uleb128 0, 0
	.uleb128 6, 0x3d
	.byte 0
	.uleb128 0x18, 0x10
	.uleb128 0, 0
	.byte 0

	.section .debug_info,"",@progbits
.Lpu:
	.long .Lpu_end - .Lpu - 4
	.short 4
	.long .Labbrev
	.byte 8
.Lpu_die:
	.uleb128 1
	.long .Lline_pu
	.uleb128 2
	.asciz "pu_func"
	.quad pu_func
	.quad .Lfunc_end - pu_func
	.uleb128 3
	.long .Linl_die - .Lpu
	.quad .Linl_begin
	.quad .Linl_end - .Linl_begin
	.byte 1, 7, 3
	.byte 0
.Linl_die:
	.uleb128 4
	.asciz "inl"
	.byte 3
	.byte 0
.Lpu_end:
.Lcu:
	.long .Lcu_end - .Lcu - 4
	.short 4
	.long .Labbrev
	.byte 8
	.uleb128 5
	.asciz "c.c"
	.asciz "/src"
	.long .Lline_cu
	.quad pu_func
	.quad .Ltext_end - pu_func
	.uleb128 6
	.long .Lpu_die
	.byte 0
.Lcu_end:

	.section .debug_line,"",@progbits
.Lline_pu:
	.long .Lline_pu_end - .Lline_pu - 4
	.short 4
	.long .Lline_pu_prog - .Lline_pu - 10
	.byte 1, 1, 1, -5, 14, 13
	.byte 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1
	.byte 0
	.asciz "/inc/b.h"
	.uleb128 0, 0, 0
	.byte 0
.Lline_pu_prog:
.Lline_pu_end:
.Lline_cu:
	.long .Lline_cu_end - .Lline_cu - 4
	.short 4
	.long .Lline_cu_prog - .Lline_cu - 10
	.byte 1, 1, 1, -5, 14, 13
	.byte 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1
	.byte 0
	.asciz "/src/c.c"
	.uleb128 0, 0, 0
	.byte 0
.Lline_cu_prog:
	.byte 0, 9, 2
	.quad pu_func
	.byte 3
	.sleb128 9
	.byte 1
	.byte 2
	.uleb128 .Ltext_end - pu_func
	.byte 0, 1, 1
.Lline_cu_end:
)";

TEST(DwzImportedUnit, FunctionsAndInlinedCallsOfAnImportedPartialUnit) {
  if (!shell_ok("command -v gcc")) GTEST_SKIP() << "no toolchain";
  keel::testing::TempDir dir;
  std::ofstream(dir.join("x.s")) << IMPORTED;
  ASSERT_TRUE(shell_ok("gcc -nostdlib -static -Wl,--build-id=none -o " + dir.join("x") + " " + dir.join("x.s")));
  const uint64_t f = std::stoull(shell_output("nm " + dir.join("x") + " | sed -n 's/ t pu_func$//p'"), nullptr, 16);
  auto m = sym::symbolizer::Mapping::make(dir.join("x").c_str(), "");
  ASSERT_TRUE(m.is_some());
  struct Case {
    uint64_t offset;
    std::vector<Frame> want;
  } cases[] = {
      {1, {{"pu_func", "/src/c.c:10:0"}}},
      {5, {{"inl", "/src/c.c:10:0"}, {"pu_func", "/inc/b.h:7:3"}}},
      {11, {{"pu_func", "/src/c.c:10:0"}}},
      {13, {{"", "/src/c.c:10:0"}}},  // past the function: the unit's rows, no function
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(keel_frames(**m, f + c.offset), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Dwz,
                         ::testing::Values(Build{"gcc_O2", "g++", "-std=c++20 -O2 -g"},
                                           Build{"gcc_O2_dwarf4", "g++", "-std=c++20 -O2 -gdwarf-4"},
                                           Build{"gcc_O2_dwarf5_sup", "g++", "-std=c++20 -O2 -gdwarf-5", "-5"},
                                           // dwz reads clang's DWARF 4 (not its DWARF 5 address tables).
                                           Build{"clang_O2_dwarf4", "clang++-14", "-std=c++20 -O2 -gdwarf-4"}),
                         [](const ::testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace
