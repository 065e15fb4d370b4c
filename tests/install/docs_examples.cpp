// The examples of docs/ARCHITECTURE.md ("C++ spelling of the shared types"), compiled against an
// installed keel and run by the install test. Each block is the snippet of the document, with a
// check of what it claims. Returns the number of failed checks.
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "keel/keel.hpp"

using namespace keel::prelude;

namespace {

int failed = 0;
void check(bool ok, const char* what) {
  if (!ok) {
    ::std::fprintf(stderr, "docs example failed: %s\n", what);
    ++failed;
  }
}

// Result and KEEL_TRY.
struct BadDigit {
  char c;
};
Result<u32, BadDigit> digit(char c) {
  if (c < '0' || c > '9') return Err(BadDigit{c});
  return Ok(static_cast<u32>(c - '0'));
}
Result<u32, BadDigit> two_digits(const char* s) {
  u32 tens = KEEL_TRY(digit(s[0]));  // digit() returns Ok(n) or Err(BadDigit{c})
  u32 ones = KEEL_TRY(digit(s[1]));
  return Ok(tens * 10 + ones);
}

// An interface: its slots, and how a type fills them.
struct Shape {
  struct Slots {
    double (*area)(const void*);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return {[](const void* p) { return static_cast<const T*>(p)->area(); }};
  }
};
struct Square {
  double side;
  double area() const { return side * side; }
};

// A text sink: fmt::Write is an abstract class, its slots are virtual functions.
struct Counter final : keel::core::fmt::Write {
  usize bytes = 0;
  keel::core::fmt::Result write_str(Str s) override { bytes += s.len(); return Ok(); }
};

}  // namespace

// A user type made printable with {}.
struct Point {
  int x, y;
};
template <>
struct keel::core::fmt::Display<Point> {
  static keel::core::fmt::Result fmt(const Point& p, keel::core::fmt::Formatter& f) {
    return keel::write(f, "({}, {})", p.x, p.y);
  }
};

int docs_examples() {
  {  // Option
    Option<int> found = None;
    if (found.is_none()) found = Some(42);
    int v = found.unwrap();  // panics on None, reporting this line
    check(v == 42, "Option");
  }
  {  // Result
    check(two_digits("42").unwrap() == 42, "Result ok");
    check(two_digits("4x").is_err() && two_digits("4x").unwrap_err().c == 'x', "Result err");
  }
  {  // Slice
    ::std::vector<int> xs = {1, 2, 3, 4};
    Slice<const int> s = xs;                      // from arrays, Vec, std::vector, std::span
    ::std::span<const int> tail = s.slice(1, 4);  // panics if out of range
    check(s.len() == 4 && tail.size() == 3 && tail[0] == 2, "Slice");
  }
  {  // Str
    Str name = "keel";
    ::std::string_view view = name;  // and back: Str(view)
    bool same = Str(view) == name;
    check(same && view.size() == 4, "Str");
  }
  {  // Interface tables
    Square square{2.0};
    Box<Dyn<Shape>> b = Box<Dyn<Shape>>::make<Square>(3.0);
    double a = b.slots().area(b.data());                  // 9.0
    auto r = keel::core::dyn::DynRef<Shape>::of(square);  // &square and the same table
    check(a == 9.0 && b.vtable().header.size == sizeof(Square), "Box<Dyn<I>>");
    check(r.vtable == &b.vtable() && r.vtable->slots.area(r.data) == 4.0, "DynRef");
  }
  {  // fmt::Write sinks
    Counter c;
    (void)keel::write(c, "{}-{}", 1, 22);
    check(c.bytes == 4, "fmt::Write");
  }
  {  // Box
    Box<int> b = Box<int>::make(41);
    *b += 1;  // freed when b goes out of scope
    check(*b == 42, "Box");
  }
  {  // Arc
    Arc<String> a = Arc<String>::make("shared");
    Arc<String> b = a;           // one more owner; the last one frees
    usize n = a.strong_count();  // 2
    check(n == 2 && *b == Str("shared"), "Arc");
  }
  {  // Vec
    Vec<int> v = {3, 1, 4};
    v.push(1);
    for (int& x : v) x *= 2;
    check(v.len() == 4 && v[2] == 8, "Vec");
  }
  {  // String
    String s = "hello";
    s.push_str(", world");
    s.push(U'!');
    ::std::string_view view = s;
    check(view == "hello, world!", "String");
  }
  {  // Cow
    Cow c = Str("copy ");  // borrowed: no allocation
    c += Str("on write");  // now an owned String
    bool owned = c.is_owned();
    check(owned && c == Str("copy on write"), "Cow");
  }
  {  // Format strings
    String s = keel::format("{:>5}|{:#x}|{}", "ab", 255, Point{1, -2});
    check(::std::string_view(s) == "   ab|0xff|(1, -2)", "format");
  }
  return failed;
}
