// The resolver against independent symbolizers: a probe program, built here with several
// compilers, optimisation levels and DWARF versions, resolves every frame of a real stack
// (its own code, a library loaded with dlopen, libkeel itself) with keel, and the same addresses
// go to llvm-symbolizer-14 and binutils addr2line. Files, lines, columns and the inlined-frame
// structure must agree; names must agree up to qualification and parameter lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "keel/testing/testing.hpp"

namespace {

struct Sym {
  std::string name, file;
  unsigned line = 0, col = 0;
};
struct Frame {
  unsigned long ip = 0;
  std::string module;
  unsigned long offset = 0;
  std::vector<Sym> syms;
};

using keel::testing::have_tool;
using keel::testing::shell_output;

std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> v;
  std::string cur;
  for (char ch : s) {
    if (ch == c) {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  v.push_back(cur);
  return v;
}

std::vector<Frame> parse_probe(const std::string& out) {
  std::vector<Frame> frames;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("F ", 0) == 0) {
      Frame f;
      size_t sp = line.find(' ', 2);
      f.ip = std::stoul(line.substr(2, sp - 2), nullptr, 16);
      auto parts = split(line.substr(sp + 1), '|');
      f.module = parts[0];
      f.offset = std::stoul(parts[1], nullptr, 16);
      frames.push_back(f);
    } else if (line.rfind("S ", 0) == 0 && !frames.empty()) {
      auto parts = split(line.substr(2), '|');
      if (parts.size() != 4) continue;
      frames.back().syms.push_back(Sym{parts[0], parts[1], static_cast<unsigned>(std::stoul(parts[2])),
                                       static_cast<unsigned>(std::stoul(parts[3]))});
    }
  }
  return frames;
}

// "ns::f<int>(int) const" -> "ns::f<int>"; then the last "::" component outside brackets.
std::string base_name(std::string n) {
  for (const char* q : {" const", " &&", " &"})
    if (n.size() > strlen(q) && n.compare(n.size() - strlen(q), strlen(q), q) == 0) n.resize(n.size() - strlen(q));
  if (!n.empty() && n.back() == ')') {
    int depth = 0;
    for (size_t i = n.size(); i > 0; --i) {
      if (n[i - 1] == ')') ++depth;
      else if (n[i - 1] == '(' && --depth == 0) {
        n.resize(i - 1);
        break;
      }
    }
  }
  return n;
}
// The two demanglers spell lambdas and clones differently: "{lambda(int)#1}" / "'lambda'(int)",
// " [clone .isra.0]" / " (.isra.0)".
std::string normal(std::string n) {
  static const std::regex lambda(R"(\{lambda\(([^()]*)\)#[0-9]+\})");
  static const std::regex clone(R"( (\[clone [^\]]*\]|\(\.[a-z_.0-9]+\)))");
  n = std::regex_replace(n, lambda, "'lambda'($1)");
  return std::regex_replace(n, clone, "");
}
bool same_function(const std::string& a, const std::string& b) {
  std::string x = base_name(normal(a)), y = base_name(normal(b));
  if (x == y) return true;
  auto ends = [](const std::string& s, const std::string& t) {
    return s.size() > t.size() + 2 && s.compare(s.size() - t.size(), t.size(), t) == 0 &&
           s.compare(s.size() - t.size() - 2, 2, "::") == 0;
  };
  return ends(x, y) || ends(y, x);
}

// The oracle's frames for one address: (name, file, line, column) innermost first.
std::vector<Sym> llvm_frames(const std::string& module, unsigned long offset) {
  char addr[32];
  snprintf(addr, sizeof addr, "0x%lx", offset);
  std::string out = shell_output("llvm-symbolizer-14 --inlining --functions=linkage --demangle --obj='" + module + "' " + addr);
  std::vector<Sym> v;
  auto lines = split(out, '\n');
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    if (lines[i].empty()) break;
    Sym s;
    s.name = lines[i];
    auto loc = split(lines[i + 1], ':');
    if (loc.size() >= 3) {
      s.file = loc[0];
      s.line = static_cast<unsigned>(std::stoul(loc[1]));
      s.col = static_cast<unsigned>(std::stoul(loc[2]));
    }
    v.push_back(s);
  }
  return v;
}

std::vector<Sym> addr2line_frames(const std::string& module, unsigned long offset) {
  char addr[32];
  snprintf(addr, sizeof addr, "0x%lx", offset);
  std::string out = shell_output("addr2line -i -f -C -e '" + module + "' " + addr);
  std::vector<Sym> v;
  auto lines = split(out, '\n');
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    if (lines[i].empty()) break;
    Sym s;
    s.name = lines[i];
    std::string loc = lines[i + 1];
    if (size_t d = loc.find(" (discriminator"); d != std::string::npos) loc.resize(d);
    size_t colon = loc.rfind(':');
    s.file = loc.substr(0, colon);
    s.line = loc.substr(colon + 1) == "?" ? 0 : static_cast<unsigned>(std::stoul(loc.substr(colon + 1)));
    v.push_back(s);
  }
  return v;
}

struct Variant {
  const char* name;
  const char* compiler;
  const char* flags;
  bool binutils = true;  // addr2line 2.40 loses the inlined frames of DWARF64 units
  // Split units (built with -gsplit-dwarf, addr2line reads none of them): after the build, a
  // shell step in the build directory (packages made, split files removed).
  const char* split = nullptr;
};

class Differential : public ::testing::TestWithParam<Variant> {};

TEST_P(Differential, AgreesWithLlvmSymbolizerAndAddr2line) {
  const Variant& v = GetParam();
  if (!have_tool(v.compiler) || !have_tool("llvm-symbolizer-14") || !have_tool("addr2line")) GTEST_SKIP() << "tools missing";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the probe programs are built plain and cannot load a sanitized libkeel";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the probe programs are built plain and cannot load a sanitized libkeel";
#endif
#endif
  keel::testing::TempDir dir;
  const std::string src = std::string(KEEL_SOURCE_DIR) + "/tests/backtrace/";
  const std::string exe = dir.path() + "/probe", lib = dir.path() + "/libprobe.so";
  // Split builds run in the build directory, where the compilers put the .dwo files.
  const std::string common = (v.split ? "cd " + dir.path() + " && " : std::string()) + v.compiler + " -std=c++20 -g " + v.flags;
  ASSERT_EQ(system((common + " -fPIC -shared " + src + "symprobe_lib.cpp -o " + lib).c_str()), 0);
  ASSERT_EQ(system((common + " -I" KEEL_SOURCE_DIR " " + src + "symprobe.cpp -o " + exe + " -L" KEEL_BINARY_DIR
                    " -lkeel -Wl,-rpath," KEEL_BINARY_DIR " -ldl")
                       .c_str()),
            0);
  if (v.split) ASSERT_EQ(system(("cd " + dir.path() + " && ls *.dwo >/dev/null && " + v.split).c_str()), 0);
  std::string out = shell_output(exe + " " + lib);
  auto frames = parse_probe(out);
  ASSERT_GT(frames.size(), 6u) << out;

  int compared = 0, in_probe = 0, in_lib = 0, inlined = 0;
  for (const Frame& f : frames) {
    std::string module = f.module == "/proc/self/exe" ? exe : f.module;
    // Only images with debugging information: the probe, its library and libkeel.
    if (module != exe && module != lib && module.find("libkeel.so") == std::string::npos) continue;
    SCOPED_TRACE(module + " " + std::to_string(f.offset));
    auto want = llvm_frames(module, f.offset - 1);
    ASSERT_FALSE(want.empty());
    if (want[0].file.empty() || want[0].line == 0) continue;  // nothing known to compare
    ASSERT_EQ(f.syms.size(), want.size()) << out;
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(f.syms[i].file, want[i].file);
      EXPECT_EQ(f.syms[i].line, want[i].line);
      EXPECT_EQ(f.syms[i].col, want[i].col);
      EXPECT_TRUE(same_function(f.syms[i].name, want[i].name)) << f.syms[i].name << " vs " << want[i].name;
    }
    // The probe's own images of a DWARF64 build are judged by llvm-symbolizer alone.
    if (v.binutils || (module != exe && module != lib)) {
      auto binutils = addr2line_frames(module, f.offset - 1);
      ASSERT_EQ(f.syms.size(), binutils.size());
      for (size_t i = 0; i < binutils.size(); ++i) {
        EXPECT_EQ(f.syms[i].file, binutils[i].file);
        EXPECT_EQ(f.syms[i].line, binutils[i].line);
      }
    }
    ++compared;
    in_probe += module == exe;
    in_lib += module == lib;
    inlined += f.syms.size() > 1;
  }
  // The stack went through all three images, and (optimised or not) through inlined code.
  EXPECT_GE(in_probe, 4) << out;
  EXPECT_GE(in_lib, 1) << out;
  // (Without their split files, skeletons know no inlined calls.)
  if (!v.split || std::string(v.split) != "rm *.dwo") EXPECT_GE(inlined, 1) << out;
  EXPECT_GE(compared, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Differential,
    ::testing::Values(Variant{"gcc_O0_dwarf4_pie", "g++", "-O0 -gdwarf-4 -fPIE -pie"},
                      Variant{"gcc_O2_dwarf5_pie", "g++", "-O2 -gdwarf-5 -fPIE -pie"},
                      Variant{"gcc_O2_dwarf4_nopie", "g++", "-O2 -gdwarf-4 -fno-pie -no-pie"},
                      Variant{"clang_O2_dwarf5", "clang++-14", "-O2 -gdwarf-5"},
                      Variant{"clang_O0_dwarf4", "clang++-14", "-O0 -gdwarf-4"},
                      Variant{"gcc_O2_dwarf5_dwarf64", "g++", "-O2 -gdwarf-5 -gdwarf64", false},
                      Variant{"gcc_O1_dwarf3", "g++", "-O1 -gdwarf-3"},
                      Variant{"gcc_O0_dwarf2", "g++", "-O0 -gdwarf-2"},
                      // Discarded sections leave their ranges at address 0.
                      Variant{"gcc_O2_gc_sections", "g++", "-O2 -gdwarf-5 -ffunction-sections -Wl,--gc-sections"},
                      Variant{"clang_O2_dwarf4_gc_sections", "clang++-14", "-O2 -gdwarf-4 -ffunction-sections -Wl,--gc-sections"},
                      Variant{"gcc_O2_split_dwo", "g++", "-O2 -gsplit-dwarf", false, "true"},
                      Variant{"gcc_O1_dwarf4_split_dwo", "g++", "-O1 -gdwarf-4 -gsplit-dwarf", false, "true"},
                      Variant{"gcc_O2_dwarf4_split_dwp", "g++", "-O2 -gdwarf-4 -gsplit-dwarf", false,
                              "llvm-dwp-14 -e probe -o probe.dwp && llvm-dwp-14 -e libprobe.so -o libprobe.so.dwp && rm *.dwo"},
                      Variant{"clang_O2_split_dwo", "clang++-14", "-O2 -gsplit-dwarf", false, "true"},
                      Variant{"clang_O2_split_dwp", "clang++-14", "-O2 -gsplit-dwarf", false,
                              "llvm-dwp-14 -e probe -o probe.dwp && llvm-dwp-14 -e libprobe.so -o libprobe.so.dwp && rm *.dwo"},
                      Variant{"clang_O0_dwarf4_split_dwp", "clang++-14", "-O0 -gdwarf-4 -gsplit-dwarf", false,
                              "llvm-dwp-14 -e probe -o probe.dwp && llvm-dwp-14 -e libprobe.so -o libprobe.so.dwp && rm *.dwo"},
                      // The split files gone: names from the symbol table, lines from the skeletons.
                      Variant{"gcc_O2_split_missing", "g++", "-O2 -gsplit-dwarf", false, "rm *.dwo"}),
    [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

}  // namespace
