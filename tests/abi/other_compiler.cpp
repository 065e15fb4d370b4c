// A program built by the other compiler (clang when the library is built with g++) that calls
// libkeel through the values that cross the boundary by value: Option and Result of plain types
// (returned in registers), formatting results, text, errors. Exits 0 when every answer is right.
#include <cstdio>
#include <cstring>

#include "keel/keel.hpp"
#include "keel/core/slice/memchr.hpp"

using namespace keel::prelude;

static int failures = 0;
static void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "wrong: %s\n", what);
    ++failures;
  }
}

int main() {
  for (int round = 0; round < 200 && failures == 0; ++round) {
    String s = keel::format("{} {:?} {} {:>5}|", 42, Str("x"), 1.5, -7);
    check(s.as_str() == Str("42 \"x\" 1.5    -7|"), "format");
    const keel::u8 bytes[] = {'a', 'b', 'c', 0, 'd'};
    auto at = keel::core::slice::memchr::memchr(0, keel::Slice<const keel::u8>(bytes, 5));
    check(at.is_some() && *at == 3, "memchr's Option<usize>");
    auto none = keel::core::slice::memchr::memchr('z', keel::Slice<const keel::u8>(bytes, 5));
    check(none.is_none(), "memchr's None");
    auto text = keel::core::str::from_utf8(keel::Slice<const keel::u8>(bytes, 3));
    check(text.is_ok() && *text == Str("abc"), "from_utf8's Ok");
    const keel::u8 bad[] = {'o', 0xFF};
    auto err = keel::core::str::from_utf8(keel::Slice<const keel::u8>(bad, 2));
    check(err.is_err() && err.unwrap_err().valid_up_to() == 1, "from_utf8's Err");
    auto e = keel::std::io::Error::from_raw_os_error(2);
    String shown = keel::format("{}", e);
    check(shown.as_str() == Str("No such file or directory (os error 2)"), "io::Error display");
    auto f = keel::parse<double>(Str("2.5e3"));
    check(f.is_ok() && *f == 2500.0, "parse<f64>");
    auto g = keel::parse<double>(Str("2.5e"));
    check(g.is_err(), "parse<f64> error");
  }
  if (failures == 0) std::puts("all answers right");
  return failures == 0 ? 0 : 1;
}
