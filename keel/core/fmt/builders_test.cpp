/*
 * Checks the exact text the debug builders produce, by running builder chains through a Formatter
 * into an in-memory sink and comparing strings. Most fixtures wrap a lambda in Dbg, whose Debug
 * specialisation calls the lambda with the formatter, so a chain can be passed as a format
 * argument or nested inside another chain. The dbg helper renders such a value with {:?} or {:#?}.
 * The failure and panic tests build a Formatter by hand instead, because they need the returned
 * Result or have to stop in the middle of the map protocol.
 */
#include "keel/core/fmt/builders.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/core/fmt/format_string.hpp"
#include "keel/testing/panics.hpp"

namespace {

using namespace keel;
using core::fmt::DebugRef;
using core::fmt::Formatter;
using core::fmt::Result;
using core::str::Str;

// A sink appending to a std::string; optionally fails on write number `fail_at` (0-based).
class Sink final : public core::fmt::Write {
 public:
  // The write counter starts at 0 and counts up, so the default of -1 matches no write and the
  // sink accepts everything.
  explicit Sink(int fail_at = -1) : fail_at_(fail_at) {}
  Result write_str(Str s) override {
    // The counter advances on the failing call too, so exactly one write is refused: with fail_at
    // 1, write 0 is stored, write 1 returns Err and leaves out untouched, and write 2 would be
    // stored again. A builder that kept writing after an error would therefore leave visible text
    // behind.
    if (writes_++ == fail_at_) return core::result::Err(core::fmt::Error{});
    out.append(s.data(), s.len());
    return core::result::Ok();
  }
  std::string out;

 private:
  int fail_at_;
  int writes_ = 0;
};

// A value whose Debug form is driven by a callable, to build fixtures inline.
template <class F>
struct Dbg {
  F f;
};
// Deduction guide, so that Dbg{lambda} works although a closure type has no name to spell.
template <class F>
Dbg(F) -> Dbg<F>;

}  // namespace

// A specialisation has to be declared in a namespace enclosing the primary template, which is why
// the unnamed namespace is closed before it and reopened after it.
template <class F>
struct keel::core::fmt::Debug<Dbg<F>> {
  // The wrapper arrives as const, so the callable must be callable on a const object; a lambda
  // marked mutable would not compile here.
  static Result fmt(const Dbg<F>& d, Formatter& f) { return d.f(f); }
};

namespace {

// A user record with an opt-in Debug form through the builders.
struct Point {
  int x;
  int y;
};
struct Shape {
  Str name;
  Point corner;
  int sides[3];
};

}  // namespace

template <>
struct keel::core::fmt::Debug<Point> {
  static Result fmt(const Point& p, Formatter& f) { return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish(); }
};
template <>
struct keel::core::fmt::Debug<Shape> {
  // The list is built on g, the formatter handed to the field, and not on the outer f, so in the
  // pretty form its lines get the indentation of the enclosing struct.
  static Result fmt(const Shape& s, Formatter& f) {
    return f.debug_struct("Shape").field("name", s.name).field("corner", s.corner).field("sides", Dbg{[&](Formatter& g) {
      return g.debug_list().entries(s.sides).finish();
    }}).finish();
  }
};

namespace {

template <class T>
std::string dbg(const T& v, bool pretty = false) {
  Sink sink;
  // Format strings are checked by a consteval constructor, so the flag picks between two calls and
  // not between two strings. The calls also take different routes: {:?} is a lone placeholder
  // without options and goes straight to the value's function, while the # in {:#?} sends it
  // through a full Arguments.
  Result r = pretty ? core::fmt::write_to(sink, "{:#?}", v) : core::fmt::write_to(sink, "{:?}", v);
  // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this function
  // returns a string.
  EXPECT_TRUE(r.is_ok());
  return sink.out;
}

struct Case {
  const char* name;
  std::string compact;
  std::string pretty;
};

// The rendered rows and the expected rows sit in two tables paired by position. The names are not
// compared, so a new row must go to the same place in both.
TEST(DebugBuilders, Layouts) {
  auto foo = Dbg{[](Formatter& f) { return f.debug_struct("Foo").field("a", 1).field("b", "x").finish(); }};
  auto empty_struct = Dbg{[](Formatter& f) { return f.debug_struct("Foo").finish(); }};
  // Without fields the ".." stays on the line of the braces even in pretty form; after a field it
  // gets its own line, with no comma behind it.
  auto ne_empty = Dbg{[](Formatter& f) { return f.debug_struct("Foo").finish_non_exhaustive(); }};
  auto ne_one = Dbg{[](Formatter& f) { return f.debug_struct("Foo").field("a", 1).finish_non_exhaustive(); }};
  // An unnamed tuple of one field prints "(1,)" in compact form, while a named one prints
  // "Some(1)". In pretty form each field ends in a comma anyway, so nothing extra appears.
  auto tup1 = Dbg{[](Formatter& f) { return f.debug_tuple("").field(1).finish(); }};
  auto tup2 = Dbg{[](Formatter& f) { return f.debug_tuple("").field(1).field(2).finish(); }};
  // With no name and no fields nothing is printed, not even parentheses.
  auto tup0 = Dbg{[](Formatter& f) { return f.debug_tuple("").finish(); }};
  auto named0 = Dbg{[](Formatter& f) { return f.debug_tuple("None").finish(); }};
  auto some = Dbg{[](Formatter& f) { return f.debug_tuple("Some").field(1).finish(); }};
  auto list0 = Dbg{[](Formatter& f) { return f.debug_list().finish(); }};
  auto list2 = Dbg{[](Formatter& f) { return f.debug_list().entry(1).entry(2).finish(); }};
  auto set2 = Dbg{[](Formatter& f) { return f.debug_set().entry(1).entry(2).finish(); }};
  auto map1 = Dbg{[](Formatter& f) { return f.debug_map().entry("a", 1).finish(); }};
  // Separate key and value calls must give the same layout as entry.
  auto map2 = Dbg{[](Formatter& f) { return f.debug_map().key("a").value(1).key("b").value(2).finish(); }};
  auto map0 = Dbg{[](Formatter& f) { return f.debug_map().finish(); }};
  auto nested = Dbg{[&](Formatter& f) { return f.debug_struct("R").field("l", list2).finish(); }};
  auto map_nested = Dbg{[&](Formatter& f) { return f.debug_map().entry("k", list2).finish(); }};
  // The entry's text ends in a newline, so in pretty form the comma that follows starts a new line
  // and is indented itself: "    a", "    b", "    ,". In compact form the newlines pass through
  // unchanged.
  auto multi = Dbg{[](Formatter& f) { return f.debug_list().entry(Dbg{[](Formatter& g) { return g.write_str("a\nb\n"); }}).finish(); }};

  const Case cases[] = {
      {"struct", dbg(foo), dbg(foo, true)},
      {"empty struct", dbg(empty_struct), dbg(empty_struct, true)},
      {"non-exhaustive empty", dbg(ne_empty), dbg(ne_empty, true)},
      {"non-exhaustive one", dbg(ne_one), dbg(ne_one, true)},
      {"tuple1", dbg(tup1), dbg(tup1, true)},
      {"tuple2", dbg(tup2), dbg(tup2, true)},
      {"tuple0", dbg(tup0), dbg(tup0, true)},
      {"named tuple0", dbg(named0), dbg(named0, true)},
      {"some", dbg(some), dbg(some, true)},
      {"list0", dbg(list0), dbg(list0, true)},
      {"list2", dbg(list2), dbg(list2, true)},
      {"set2", dbg(set2), dbg(set2, true)},
      {"map1", dbg(map1), dbg(map1, true)},
      {"map2", dbg(map2), dbg(map2, true)},
      {"map0", dbg(map0), dbg(map0, true)},
      {"nested", dbg(nested), dbg(nested, true)},
      {"map nested", dbg(map_nested), dbg(map_nested, true)},
      {"multi-line", dbg(multi), dbg(multi, true)},
  };
  const Case expected[] = {
      {"struct", "Foo { a: 1, b: \"x\" }", "Foo {\n    a: 1,\n    b: \"x\",\n}"},
      {"empty struct", "Foo", "Foo"},
      {"non-exhaustive empty", "Foo { .. }", "Foo { .. }"},
      {"non-exhaustive one", "Foo { a: 1, .. }", "Foo {\n    a: 1,\n    ..\n}"},
      {"tuple1", "(1,)", "(\n    1,\n)"},
      {"tuple2", "(1, 2)", "(\n    1,\n    2,\n)"},
      {"tuple0", "", ""},
      {"named tuple0", "None", "None"},
      {"some", "Some(1)", "Some(\n    1,\n)"},
      {"list0", "[]", "[]"},
      {"list2", "[1, 2]", "[\n    1,\n    2,\n]"},
      {"set2", "{1, 2}", "{\n    1,\n    2,\n}"},
      {"map1", "{\"a\": 1}", "{\n    \"a\": 1,\n}"},
      {"map2", "{\"a\": 1, \"b\": 2}", "{\n    \"a\": 1,\n    \"b\": 2,\n}"},
      {"map0", "{}", "{}"},
      {"nested", "R { l: [1, 2] }", "R {\n    l: [\n        1,\n        2,\n    ],\n}"},
      {"map nested", "{\"k\": [1, 2]}", "{\n    \"k\": [\n        1,\n        2,\n    ],\n}"},
      {"multi-line", "[a\nb\n]", "[\n    a\n    b\n    ,\n]"},
  };
  // The bound comes from cases alone, so expected must have at least as many rows.
  for (usize i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].compact, expected[i].compact);
    EXPECT_EQ(cases[i].pretty, expected[i].pretty);
  }
}

TEST(DebugBuilders, UserRecordCompactAndPretty) {
  Shape s{"tri", {1, -2}, {3, 4, 5}};
  EXPECT_EQ(dbg(s), "Shape { name: \"tri\", corner: Point { x: 1, y: -2 }, sides: [3, 4, 5] }");
  // Indentation adds up by nesting level: the fields of Shape sit at four spaces, those of the
  // inner Point and the list entries at eight.
  EXPECT_EQ(dbg(s, true),
            "Shape {\n"
            "    name: \"tri\",\n"
            "    corner: Point {\n"
            "        x: 1,\n"
            "        y: -2,\n"
            "    },\n"
            "    sides: [\n"
            "        3,\n"
            "        4,\n"
            "        5,\n"
            "    ],\n"
            "}");
}

TEST(DebugBuilders, NestedValuesKeepTheOptions) {
  // Width and hex flags reach the fields, in both layouts.
  Point p{255, 1};
  // One sink for each format, because out accumulates across writes.
  Sink a, b;
  // The width applies to each number, not to the record or the field names: 255 becomes "ff" and
  // is padded on the left to four characters, giving "x:   ff".
  ASSERT_TRUE(core::fmt::write_to(a, "{:4x?}", p).is_ok());
  EXPECT_EQ(a.out, "Point { x:   ff, y:    1 }");
  // The # does two jobs here: it selects the multi-line layout and adds the 0x prefix to the
  // numbers.
  ASSERT_TRUE(core::fmt::write_to(b, "{:#X?}", p).is_ok());
  EXPECT_EQ(b.out, "Point {\n    x: 0xFF,\n    y: 0x1,\n}");
}

TEST(DebugBuilders, Shortcuts) {
  int a = 1, b = 2, c = 3, d = 4, e = 5;
  auto s1 = Dbg{[&](Formatter& f) { return f.debug_struct_field1_finish("S", "a", a); }};
  auto s5 = Dbg{[&](Formatter& f) { return f.debug_struct_field5_finish("S", "a", a, "b", b, "c", c, "d", d, "e", e); }};
  auto sn = Dbg{[&](Formatter& f) {
    Str names[] = {"a", "b"};
    // DebugRef lets an int and a string literal share one array. Names and values pair up by
    // index.
    DebugRef vals[] = {a, "x"};
    return f.debug_struct_fields_finish("S", names, vals);
  }};
  auto t2 = Dbg{[&](Formatter& f) { return f.debug_tuple_field2_finish("T", a, b); }};
  auto t5 = Dbg{[&](Formatter& f) { return f.debug_tuple_field5_finish("", a, b, c, d, e); }};
  auto tn = Dbg{[&](Formatter& f) {
    // A single value without a name must get the "(1,)" comma through the array form too.
    DebugRef vals[] = {a};
    return f.debug_tuple_fields_finish("", vals);
  }};
  EXPECT_EQ(dbg(s1), "S { a: 1 }");
  EXPECT_EQ(dbg(s5), "S { a: 1, b: 2, c: 3, d: 4, e: 5 }");
  EXPECT_EQ(dbg(sn), "S { a: 1, b: \"x\" }");
  EXPECT_EQ(dbg(sn, true), "S {\n    a: 1,\n    b: \"x\",\n}");
  EXPECT_EQ(dbg(t2), "T(1, 2)");
  EXPECT_EQ(dbg(t5), "(1, 2, 3, 4, 5)");
  EXPECT_EQ(dbg(tn), "(1,)");
  // The type-erased form.
  auto erased = Dbg{[&](Formatter& f) {
    // The address and the function are passed separately, so the caller must make them agree: the
    // thunk for int has to receive the address of an int.
    return f.debug_struct("E").field("v", &a, &core::fmt::debug_thunk<int>).finish();
  }};
  EXPECT_EQ(dbg(erased), "E { v: 1 }");
}

TEST(DebugBuilders, PadAdapterIndentsEveryLine) {
  // A long text (past the 16-byte threshold of the newline search) with several lines; a text
  // ending in a newline indents the next write.
  std::string long_text = "first line is long enough\nsecond\n\nlast";
  auto v = Dbg{[&](Formatter& f) {
    return f.debug_list()
        .entry(Dbg{[&](Formatter& g) {
          // The chain stops at the first failed write, and the conditional turns the bool back
          // into a Result. The newline and the "x" are separate writes, so the adapter has to
          // remember between calls that it is at a line start.
          return g.write_str(Str(long_text.data(), long_text.size())).is_ok() && g.write_str("\n").is_ok() &&
                         g.write_str("x").is_ok()
                     ? Result(core::result::Ok())
                     : Result(core::result::Err(core::fmt::Error{}));
        }})
        .finish();
  }};
  // The empty line is indented as well and comes out as four spaces.
  EXPECT_EQ(dbg(v, true), "[\n    first line is long enough\n    second\n    \n    last\n    x,\n]");
}

TEST(DebugBuilders, SinkFailureIsSticky) {
  // Fail each write in turn: every later call writes nothing and finish reports the error.
  auto build = [](Formatter& f) { return f.debug_struct("Foo").field("a", 1).field("b", 2).finish(); };
  // The unlimited sink supplies the full text that the failing runs are compared with.
  Sink ok;
  {
    Formatter f(ok);
    ASSERT_TRUE(build(f).is_ok());
  }
  // The loop has no upper bound: it ends once k is past the last write of the chain, when nothing
  // fails and the output is complete.
  for (int k = 0;; ++k) {
    Sink s(k);
    Formatter f(s);
    Result r = build(f);
    if (s.out == ok.out) {
      EXPECT_TRUE(r.is_ok());
      break;
    }
    SCOPED_TRACE(k);
    EXPECT_TRUE(r.is_err());
    // Nothing written after the failing write: the output is a prefix of the full text.
    EXPECT_EQ(ok.out.compare(0, s.out.size(), s.out), 0);
  }
  // A map that failed reports the error from finish instead of panicking on a pending key.
  Sink s(1);
  Formatter f(s);
  auto m = f.debug_map();
  // The sink accepts one write and refuses the next, and the key gets no value. On a working sink
  // this finish would panic.
  m.key(1);
  EXPECT_TRUE(m.finish().is_err());
  // Later fields of a failed tuple still count (no trailing "," decision on a failed tuple).
  Sink t(1);
  Formatter g(t);
  // Write 0 is accepted yet the output stays empty, so it carried only the empty name; the refused
  // write 1 is the first with text.
  EXPECT_TRUE(g.debug_tuple("").field(1).field(2).finish().is_err());
  EXPECT_EQ(t.out, "");
}

TEST(DebugBuildersDeathTest, MapProtocolPanics) {
  // The threadsafe style runs the test binary afresh for each death statement instead of
  // continuing from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Takes the steps as a generic callable, so each case states only its calls on a fresh map.
  auto run = [](auto steps) {
    Sink s;
    Formatter f(s);
    auto m = f.debug_map();
    steps(m);
  };
  KEEL_EXPECT_PANIC(run([](auto& m) { m.key(1).key(2); }),
               "attempted to begin a new map entry without completing the previous one");
  KEEL_EXPECT_PANIC(run([](auto& m) { m.value(1); }), "attempted to format a map value before its key");
  KEEL_EXPECT_PANIC(run([](auto& m) { (void)m.key(1).finish(); }), "attempted to finish a map with a partial entry");
  // Kept outside the macro call, because the preprocessor would split the braced initialisers at
  // their commas.
  auto mismatched = [] {
    Sink s;
    Formatter f(s);
    Str names[] = {"a", "b"};
    int a = 1;
    DebugRef vals[] = {a};
    (void)f.debug_struct_fields_finish("S", names, vals);
  };
  // Left is the number of names, right the number of values. The parentheses are escaped because
  // the text is matched as a pattern.
  KEEL_EXPECT_PANIC(mismatched(),
      "assertion failed: `\\(left == right\\)`\n  left: `2`,\n right: `1`");
}

}  // namespace
