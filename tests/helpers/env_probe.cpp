// Argument probes (argv[1] is the mode; the rest are the arguments under test). Reports go to
// descriptor 2.
//   args_os ...     the debug form of every argument through args_os, then of ArgsOs itself
//   args ...        each argument through args (panics at the first one that is not UTF-8)
//   args_back ...   the same from the back
//   len ...         len() and size_hint of args, before and after taking one
#include <unistd.h>

#include <string>

#include "keel/keel.hpp"
#include "keel/std/env.hpp"

namespace env = keel::std::env;

namespace {
void report(const keel::String& s) { (void)!::write(2, s.as_str().data(), s.len()); }
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args_os") {
    auto a = env::args_os();
    report(keel::format("{:?}\n", a));
    while (auto s = a.next()) report(keel::format("{:?}\n", *s));
  } else if (mode == "args") {
    auto a = env::args();
    while (auto s = a.next()) report(keel::format("ok {}\n", *s));
  } else if (mode == "args_back") {
    auto a = env::args();
    while (auto s = a.next_back()) report(keel::format("ok {}\n", *s));
  } else if (mode == "len") {
    auto a = env::args();
    report(keel::format("{} {:?}\n", a.len(), a.size_hint().second));
    (void)a.next();
    report(keel::format("{} {}\n", a.len(), a.is_empty()));
  } else {
    return 2;
  }
  return 0;
}
