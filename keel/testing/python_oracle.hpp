// Test-only: runs a Python 3 script and returns its standard output, so that tests can compare
// with Python's `unicodedata` (Unicode 14.0 on the build machines). `python_unicode_14()` says
// whether such a Python is there; tests skip the comparison otherwise.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "keel/testing/testing.hpp"

namespace keel_test {

inline bool python_run(const ::std::string& script, ::std::string* out, const ::std::string& input = "") {
  static keel::testing::TempDir dir;
  const ::std::string path = dir.join("oracle.py"), in = dir.join("input.txt");
  ::std::ofstream(path) << script;
  ::std::ofstream(in, ::std::ios::binary) << input;
  FILE* p = ::popen(("python3 " + path + " < " + in + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return ::pclose(p) == 0;
}

inline bool python_unicode_14() {
  static const bool ok = [] {
    ::std::string out;
    return python_run("import unicodedata\nprint(unicodedata.unidata_version)\n", &out) && out == "14.0.0\n";
  }();
  return ok;
}

}  // namespace keel_test
