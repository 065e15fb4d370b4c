// Uses an installed keel through its umbrella header: owned strings, formatting, the start-up
// frame. Exits non-zero if a result is not what keel promises.
#include <cstdio>
#include <string_view>

#include "keel/keel.hpp"

int docs_examples();

namespace {

int failures = 0;

void expect(::std::string_view got, ::std::string_view want) {
  if (got != want) {
    ::std::fprintf(stderr, "install_user: got '%.*s', want '%.*s'\n", static_cast<int>(got.size()), got.data(),
                   static_cast<int>(want.size()), want.data());
    ++failures;
  }
}

int run() {
  keel::String s = "installed";
  s.push_str(" keel");
  s.push(U'!');
  expect(s, "installed keel!");
  keel::String line = keel::format("{} has {} bytes [{:>5}] {:#x}", s, s.len(), "ok", 255);
  expect(line, "installed keel! has 15 bytes [   ok] 0xff");
  failures += docs_examples();
  ::std::printf("%.*s\n", static_cast<int>(line.len()), line.data());
  return failures == 0 ? 0 : 1;
}

}  // namespace

KEEL_MAIN(run)
