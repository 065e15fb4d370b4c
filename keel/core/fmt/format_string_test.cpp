// Bad format strings must not compile, with a message naming the problem. Each case is a small
// program compiled with the compiler that built this test; the test looks for the message in
// the compiler's diagnostics.
#include "keel/core/fmt/format_string.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keel/testing/testing.hpp"

namespace {

// Cuts the path at the last "/keel/core/fmt/", so /src/keel/core/fmt/x.cpp gives /src. When the
// marker is absent, rfind returns npos and the whole path comes back.
std::string repo_root() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("/keel/core/fmt/"));
}

// Only the compiler family is fixed at build time; the PATH decides which installed binary the
// shell runs.
const char* compiler() {
#if defined(__clang__)
  return "clang++";
#else
  return "g++";
#endif
}

// A null message means the body must compile. Otherwise compilation must fail and the diagnostics
// must contain message as a substring.
struct Case {
  const char* body;  // statements using `w` (a fmt::Write&)
  const char* message;
};

TEST(FormatStringCompileTime, BadStringsAreCompileErrors) {
  // The root is passed to -I, and a relative one would depend on the working directory of the test
  // run, so such a build skips the test.
  if (repo_root().empty() || repo_root()[0] != '/') GTEST_SKIP() << "source path unknown";
  std::string probe = std::string("command -v ") + compiler() + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no compiler on PATH";
  // The null-message cases guard the rest: if the include path were broken, every program would
  // fail to compile, and these would show it.
  const Case cases[] = {
      {"(void)write_to(w, \"{}\", 1);", nullptr},  // control: a good string compiles
      {"(void)write_to(w, \"{\", 1);", "expected `}`"},
      {"(void)write_to(w, \"a } b\");", "unmatched `}`"},
      {"(void)write_to(w, \"{:q}\", 1);", "unknown format type"},
      {"(void)write_to(w, \"{name}\", 1);", "named arguments are not supported"},
      {"(void)write_to(w, \"{2}\", 1);", "refers to a missing argument"},
      {"(void)write_to(w, \"{}\", 1, 2);", "argument never used"},
      {"(void)write_to(w, \"{:x}\", \"text\");", "argument has no LowerHex form"},
      {"struct NoDebug {}; (void)write_to(w, \"{:?}\", NoDebug{});", "argument has no Debug form"},
      {"(void)write_to(w, \"{:1$}\", 1, \"w\");", "width argument is not an integer"},
      {"(void)write_to(w, \"{:.*}\");", "`.*` needs an argument"},
      {"(void)write_to(w, \"{:.*}\", 1);", "refers to a missing argument"},
      {"(void)write_to(w, \"{:.}\", 1);", "expected a precision after `.`"},
      {"(void)write_to(w, \"{18446744073709551616}\", 1);", "number too large in format string"},
      {"(void)write_to(w, \"{:18446744073709551617}\", 1);", "number too large in format string"},
      {"(void)write_to(w, \"{:.65536}\", 1.5);", "width or precision too large in format string"},
      {"(void)write_to(w, \"{:70000}\", 1);", "width or precision too large in format string"},
      {"(void)write_to(w, \"[{:65535}]\", 1);", nullptr},  // the largest width still compiles
      {"struct Opaque {}; (void)write_to(w, \"{:>}\", Opaque{});", "argument has no Display form"},
  };
  keel::testing::TempDir dir;
  std::string root = repo_root();
  std::string script;
  size_t n = sizeof cases / sizeof cases[0];
  for (size_t i = 0; i < n; ++i) {
    std::string src = dir.path() + "/case" + std::to_string(i) + ".cpp";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // source before the script runs.
    std::ofstream(src) << "#include \"keel/core/fmt/format_string.hpp\"\nusing keel::core::fmt::write_to;\n"
                       << "void f(keel::core::fmt::Write& w) {\n  " << cases[i].body << "\n}\n";
    // Each compilation is a background subshell, so all cases run in parallel. Each has its own
    // .out and .rc files, which keeps diagnostics and exit codes from mixing.
    script += "(" + std::string(compiler()) + " -std=c++20 -fsyntax-only -I" + root + " " + src + " > " + src +
              ".out 2>&1; echo $? > " + src + ".rc) &\n";
  }
  script += "wait\n";
  // A plain wait returns 0 whatever the jobs returned, so this checks only that the script ran;
  // the compilers' results come from the .rc files.
  ASSERT_EQ(std::system(script.c_str()), 0);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].body);
    std::string base = dir.path() + "/case" + std::to_string(i) + ".cpp";
    std::stringstream out, rc;
    out << std::ifstream(base + ".out").rdbuf();
    rc << std::ifstream(base + ".rc").rdbuf();
    if (cases[i].message == nullptr) {
      EXPECT_EQ(std::stoi(rc.str()), 0) << out.str();
      continue;
    }
    // Both checks are needed: a program can also fail for an unrelated reason, and only the
    // message tells the two apart.
    EXPECT_NE(std::stoi(rc.str()), 0);
    EXPECT_NE(out.str().find(cases[i].message), std::string::npos) << out.str().substr(0, 3000);
  }
}

}  // namespace
