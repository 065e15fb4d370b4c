/*
 * Exercises the formatting engine from its single operations up to whole format strings. Some
 * tests set options straight into a Formatter's fields and call one padding method; others go
 * through format strings, or hand `write` an Arguments built piece by piece. Output mostly lands
 * in a recording sink that also counts calls and can refuse a chosen one, so tests can check text,
 * write pattern and error handling together. Further tests compare the lone-placeholder path with
 * the walk, check capacity estimates and scalar counts, and fill fixed buffers to their last byte.
 */
#include "keel/core/fmt/mod.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keel/alloc/fmt.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/num/fmt.hpp"
#include "keel/testing/panics.hpp"

namespace {

using namespace keel;
using core::fmt::ArgSpec;
using core::fmt::Arguments;
using core::fmt::ArgumentV1;
using core::fmt::CountSpec;
using core::fmt::Formatter;
using core::fmt::Result;
using core::str::Str;
using core::num::fmt::Formatted;
using core::num::fmt::Part;

// A sink that records every write and can fail on write number `fail_at` (0-based).
class Sink final : public core::fmt::Write {
 public:
  // The default of -1 never equals the write counter, which starts at 0 and goes up, so such a
  // sink accepts each write.
  explicit Sink(int fail_at = -1) : fail_at_(fail_at) {}
  Result write_str(Str s) override {
    // The post-increment compares the number of earlier writes and counts the refused write too.
    // With `fail_at` 1 the first write is kept, the second is refused without appending, and
    // `writes` is then 2.
    if (writes++ == fail_at_) return core::result::Err(core::fmt::Error{});
    out.append(s.data(), s.len());
    return core::result::Ok();
  }
  std::string out;
  int writes = 0;

 private:
  int fail_at_;
};

// A negative width or precision means absent, which leaves 0 free as a real value: precision 0
// cuts a text to nothing. The designated initializers in the tables must follow the field order
// here.
struct Opts {
  int width = -1, precision = -1;
  char32_t fill = U' ';
  u8 align = core::fmt::ALIGN_UNSET;
  u32 flags = 0;
};

// Runs `body` on a new Formatter whose options are written directly into its fields, so a padding
// method is tested without any format string. Returns the text the sink received.
template <class F>
std::string with_opts(const Opts& o, F&& body) {
  Sink s;
  Formatter f(s);
  // The sign test comes before the cast; casting -1 would ask for a gigantic width instead of
  // leaving the constructor's None.
  if (o.width >= 0) f.width_ = static_cast<usize>(o.width);
  if (o.precision >= 0) f.precision_ = static_cast<usize>(o.precision);
  f.fill_ = o.fill;
  f.align_ = o.align;
  f.flags_ = o.flags;
  Result r = body(f);
  EXPECT_TRUE(r.is_ok());
  // Every operation restores the options it changed.
  EXPECT_EQ(f.fill_, o.fill);
  EXPECT_EQ(f.align_, o.align);
  EXPECT_EQ(f.flags_, o.flags);
  EXPECT_EQ(f.width_.is_some(), o.width >= 0);
  return s.out;
}

using core::fmt::ALIGN_CENTER;
using core::fmt::ALIGN_LEFT;
using core::fmt::ALIGN_RIGHT;
using core::fmt::FLAG_ALTERNATE;
using core::fmt::FLAG_SIGN_AWARE_ZERO_PAD;
using core::fmt::FLAG_SIGN_PLUS;

// Width and precision count scalars, not bytes. In the last case precision 3 keeps three
// characters, which take nine bytes in UTF-8: counting bytes would find width 9 already met, while
// counting scalars adds six spaces. When centring leaves an odd remainder the extra fill goes
// after the text, so "abc" in width 6 gets one before and two after.
TEST(Formatter, PadCountsScalarsAndSplitsFill) {
  struct Case {
    const char* text;
    Opts o;
    const char* want;
  } cases[] = {
      {"héllo", {.precision = 2}, "hé"},
      {"héllo", {.width = 7}, "héllo  "},
      {"ab", {.width = 6, .fill = U'*', .align = ALIGN_CENTER}, "**ab**"},
      {"abc", {.width = 6, .fill = U'*', .align = ALIGN_CENTER}, "*abc**"},
      {"abc", {.width = 6, .fill = U'→', .align = ALIGN_RIGHT}, "→→→abc"},
      {"abc", {.width = 3, .fill = U'*'}, "abc"},
      {"abc", {.width = 2}, "abc"},
      {"abc", {.precision = 5}, "abc"},
      {"abc", {.precision = 0}, ""},
      {"日本語テキスト", {.width = 9, .precision = 3, .align = ALIGN_LEFT}, "日本語      "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(with_opts(c.o, [&](Formatter& f) { return f.pad(Str(c.text)); }), c.want);
  }
}

// Sign and prefix count towards the width, and zeros go between them and the digits: "0x" and "5"
// take three of six columns, so three zeros follow the prefix. Ordinary fill goes outside the sign
// and prefix instead. Without the alternate flag the prefix is neither written nor counted, and a
// width smaller than the number cuts nothing off.
TEST(Formatter, PadIntegralSignPrefixAndZeros) {
  struct Case {
    bool nonneg;
    const char* prefix;
    const char* digits;
    Opts o;
    const char* want;
  } cases[] = {
      {false, "", "5", {.width = 4, .flags = FLAG_SIGN_AWARE_ZERO_PAD}, "-005"},
      {true, "", "5", {.width = 4, .flags = FLAG_SIGN_AWARE_ZERO_PAD | FLAG_SIGN_PLUS}, "+005"},
      {true, "0x", "5", {.width = 6, .flags = FLAG_SIGN_AWARE_ZERO_PAD | FLAG_ALTERNATE}, "0x0005"},
      {true, "0x", "5", {.width = 6, .flags = FLAG_ALTERNATE}, "   0x5"},
      {true, "0x", "5", {.width = 6}, "     5"},
      // Zero padding ignores the fill and the alignment.
      {false, "", "5", {.width = 4, .fill = U'*', .align = ALIGN_LEFT, .flags = FLAG_SIGN_AWARE_ZERO_PAD}, "-005"},
      {true, "", "5", {.width = 4, .fill = U'*', .align = ALIGN_LEFT}, "5***"},
      {true, "", "5", {.width = 4, .fill = U'*', .align = ALIGN_CENTER}, "*5**"},
      {false, "", "123", {.width = 4}, "-123"},
      {false, "", "123", {.width = 2, .flags = FLAG_SIGN_AWARE_ZERO_PAD}, "-123"},
      {true, "0x", "ff", {.flags = FLAG_ALTERNATE | FLAG_SIGN_PLUS}, "+0xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(with_opts(c.o, [&](Formatter& f) { return f.pad_integral(c.nonneg, Str(c.prefix), Str(c.digits)); }),
              c.want);
  }
}

TEST(Formatter, FormattedParts) {
  const u8 mant[] = {'1', '.', '5'};
  const u8 ex[] = {'e', '3'};
  // Neighbouring parts are joined with no separator, so the numbers 4321 and 7 read as 43217.
  Part parts[] = {Part::make_text(core::slice::Slice<const u8>(mant)), Part::make_zeros(70),
                  Part::make_number(4321), Part::make_number(7), Part::make_text(core::slice::Slice<const u8>(ex))};
  Formatted neg{Str("-"), core::slice::Slice<const Part>(parts)};
  std::string body = "1.5" + std::string(70, '0') + "43217e3";
  // One byte of sign, then 3 + 70 + 4 + 1 + 2 = 80 bytes of parts, 81 in total.
  EXPECT_EQ(neg.len(), 1 + body.size());
  EXPECT_EQ(with_opts({}, [&](Formatter& f) { return f.write_formatted_parts(neg); }), "-" + body);
  // Numbers align right by default, so the 9 columns left of 90 become spaces before the sign.
  EXPECT_EQ(with_opts({.width = 90}, [&](Formatter& f) { return f.pad_formatted_parts(neg); }),
            std::string(90 - 1 - body.size(), ' ') + "-" + body);
  // Sign-aware zero padding overrides both the star fill and the left alignment: the sign goes
  // first, then the 9 spare columns as zeros, then the body.
  EXPECT_EQ(with_opts({.width = 90, .fill = U'*', .align = ALIGN_LEFT, .flags = FLAG_SIGN_AWARE_ZERO_PAD},
                      [&](Formatter& f) { return f.pad_formatted_parts(neg); }),
            "-" + std::string(90 - 1 - body.size(), '0') + body);
  // Zeros go out in blocks of at most 64, numbers as their digits.
  Sink s;
  Formatter f(s);
  Part z[] = {Part::make_zeros(130)};
  ASSERT_TRUE(f.write_formatted_parts(Formatted{Str(""), core::slice::Slice<const Part>(z)}).is_ok());
  // 130 zeros go out as 64, 64 and 2, and the empty sign adds no write of its own.
  EXPECT_EQ(s.writes, 3);
  EXPECT_EQ(s.out, std::string(130, '0'));
  u8 buf[8];
  // Five digits fit a slice of exactly five bytes, and the result is the number of bytes written.
  // One byte less gives None, as does the 81-byte number in a slice of eight.
  EXPECT_EQ(Part::make_number(65535).write(core::slice::Slice<u8>(buf, 5)).unwrap(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "65535");
  EXPECT_TRUE(Part::make_number(65535).write(core::slice::Slice<u8>(buf, 4)).is_none());
  EXPECT_TRUE(neg.write(core::slice::Slice<u8>(buf, 8)).is_none());
}

// Formats through `write_to` into a sink that never refuses, so an error here can come only from
// the formatting itself.
template <class... A>
std::string fmt(core::fmt::format_string<A...> fs, const A&... a) {
  Sink s;
  EXPECT_TRUE(core::fmt::write_to(s, fs, a...).is_ok());
  return s.out;
}

TEST(Formatter, FormatStringGrammar) {
  // These feed the counts that are taken from arguments, which are read as `usize`. `{:1$}` takes
  // its width from argument 1, here 6. `{:.*}` consumes two arguments, first the precision and
  // then the value, while `{1:.*}` still takes the precision from the next argument but names the
  // value by position.
  usize w = 6, p = 2;
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {fmt("{} and {}", 1, "two"), "1 and two"},
      {fmt("{1} {0} {1}", "a", "b"), "b a b"},
      {fmt("[{:>8}]", "r"), "[       r]"},
      {fmt("[{:<4}]", 7), "[7   ]"},
      {fmt("[{:*^9}]", "mid"), "[***mid***]"},
      {fmt("[{:é^5}]", 1), "[éé1éé]"},
      {fmt("{:+}", 5), "+5"},
      {fmt("{:#x} {:#X} {:#o} {:#b} {:x}", 255, 255, 8, 5, 255u), "0xff 0xFF 0o10 0b101 ff"},
      {fmt("[{:08.3}]", "abcdef"), "[abc     ]"},
      {fmt("[{:08}]", -42), "[-0000042]"},
      {fmt("[{:1$}]", 7, w), "[     7]"},
      {fmt("[{:>1$.2$}]", "abcdef", w, p), "[    ab]"},
      {fmt("[{:.*}]", p, "abcdef"), "[ab]"},
      {fmt("[{1:.*}]", p, "abcdef"), "[ab]"},
      {fmt("{{}} {{{}}}", 3), "{} {3}"},
      {fmt("}}{{"), "}{"},
      {fmt("{:?} {:?}", "q\"", U'\''), "\"q\\\"\" '\\''"},
      {fmt("{0:?} {0}", "x"), "\"x\" x"},
      {fmt("{:x?} {:X?}", 255, 255), "ff FF"},
      {fmt("{:5}|{:<5}|{:^5}|{:>5}", true, 'c', "s", 1), "true |c    |  s  |    1"},
      {fmt("{:#?}", 1), "1"},
      {fmt("{:e} {:E}", 1500, 12), "1.5e3 1.2E1"},
      {fmt(""), ""},
      {fmt("plain"), "plain"},
  };
  // The texts were formatted while the table was being built; this loop just compares them, with
  // the wanted text as the label of a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Formatter, StringAndCharDebug) {
  // A string escapes the double quote and leaves the single one alone; a char does the reverse, as
  // the next two checks show.
  EXPECT_EQ(fmt("{:?}", "a\"b'c\x07"), "\"a\\\"b'c\\u{7}\"");
  EXPECT_EQ(fmt("{:?}", U'\''), "'\\''");
  EXPECT_EQ(fmt("{:?}", U'"'), "'\"'");
  EXPECT_EQ(fmt("{:?}", "\t\r\n\\\x7f\0"), "\"\\t\\r\\n\\\\\\u{7f}\"");
  // The explicit length of 5 carries the null byte into the text, where it prints as an escape.
  // The plain literal in the check above ends at its null, so none appears there.
  EXPECT_EQ(fmt("{:?}", Str("nul\0!", 5)), "\"nul\\0!\"");
  EXPECT_EQ(fmt("{:?}", "héllo"), "\"héllo\"");
  // Debug ignores width, precision and fill.
  EXPECT_EQ(fmt("{:*>10.1?}", "ab"), "\"ab\"");
  EXPECT_EQ(fmt("{:*>10?}", U'x'), "'x'");
  // Unescaped runs go out in one write each.
  Sink s;
  ASSERT_TRUE(core::fmt::write_to(s, "{:?}", "abc\ndef").is_ok());
  // quote, "abc", '\', 'n', "def", quote
  EXPECT_EQ(s.writes, 6);
  // A constant text is the whole text of its Arguments.
  EXPECT_TRUE(core::fmt::fs::with_arguments(core::fmt::format_string<>("just text"), [](const Arguments& a) {
    return a.as_str().unwrap() == Str("just text");
  }));
  EXPECT_TRUE(core::fmt::fs::with_arguments(core::fmt::format_string<>(""), [](const Arguments& a) {
    return a.as_str().unwrap() == Str("");
  }));
}

// One char fills one column however many bytes it needs: 'é' takes two and the emoji four, yet
// both leave two spaces in width 3. Precision 0 drops the char altogether.
TEST(Formatter, CharDisplay) {
  EXPECT_EQ(fmt("{}", U'é'), "é");
  EXPECT_EQ(fmt("[{:3}]", U'é'), "[é  ]");
  EXPECT_EQ(fmt("[{:>3}]", U'😀'), "[  😀]");
  EXPECT_EQ(fmt("[{:.0}]", U'x'), "[]");
}

TEST(Formatter, Pointers) {
  // The pointer is made from a number just to have a known address to print; it must not be read
  // through.
  auto p = reinterpret_cast<const void*>(usize{0x1f});
  EXPECT_EQ(fmt("{:p}", p), "0x1f");
  // With the alternate flag and no width, zeros fill up to the full pointer size: 16 digits after
  // the prefix, as on a 64-bit target. An explicit width replaces that and includes the prefix, so
  // width 8 leaves six digits.
  EXPECT_EQ(fmt("{:#p}", p), "0x" + std::string(14, '0') + "1f");
  EXPECT_EQ(fmt("{:#8p}", p), "0x00001f");
  EXPECT_EQ(fmt("{:8p}", p), "    0x1f");
  EXPECT_EQ(fmt("{:?}", p), "0x1f");
  EXPECT_EQ(fmt("{:p}", static_cast<const void*>(nullptr)), "0x0");
}

TEST(Formatter, PrimitiveAndEngineTypes) {
  EXPECT_EQ(fmt("{} {:?} [{:>6}]", false, true, true), "false true [  true]");
  EXPECT_EQ(fmt("[{:4?}]", Unit{}), "[()  ]");
  EXPECT_EQ(fmt("{}", core::fmt::Error{}), "an error occurred when formatting an argument");
  // Width 6 would add one space to the five letters. None is expected, so this form ignores the
  // width, unlike the padded `()` above.
  EXPECT_EQ(fmt("[{:6?}]", core::fmt::Error{}), "[Error]");
  EXPECT_EQ(fmt("{:?} {:?} {:?}", core::fmt::Alignment::Left, core::fmt::Alignment::Right,
                core::fmt::Alignment::Center),
            "Left Right Center");
  // Arguments print their own text, ignoring the outer options.
  Str pieces[] = {"in", "ner"};
  // The slot stores the address of `v`, not a copy, so `v` has to be a named variable that
  // outlives each use of `inner`.
  int v = 5;
  ArgumentV1 args[] = {ArgumentV1::new_display(v)};
  Arguments inner = Arguments::new_v1(pieces, args);
  EXPECT_EQ(fmt("[{:>12}]", inner), "[in5ner]");
  EXPECT_EQ(fmt("[{:>12?}]", inner), "[in5ner]");
}

TEST(Formatter, AlignmentQuery) {
  Sink s;
  Formatter f(s);
  EXPECT_TRUE(f.align().is_none());
  f.align_ = ALIGN_CENTER;
  EXPECT_EQ(f.align().unwrap(), core::fmt::Alignment::Center);
  // 0x3F is the six flag bits from 0x01 to 0x20 set together, so each query must find its own bit.
  f.flags_ = 0x3F;
  EXPECT_TRUE(f.sign_plus() && f.sign_minus() && f.alternate() && f.sign_aware_zero_pad() && f.debug_lower_hex() &&
              f.debug_upper_hex());
}

// --- The walk over hand-built Arguments ----------------------------------------------------

int calls = 0;
// Formats like the ordinary int display but records that it ran. It casts the slot's address to an
// int, so it may be paired only with an int value.
Result counting(const void* v, Formatter& f) {
  ++calls;
  return core::fmt::Display<int>::fmt(*static_cast<const int*>(v), f);
}

TEST(Walk, PiecesSlotsAndSpecs) {
  int a = 1, b = 22;
  usize four = 4;
  {
    // Fast path: empty pieces are skipped, the trailing piece is written.
    Str pieces[] = {"", "-", "!"};
    ArgumentV1 args[] = {ArgumentV1::new_display(a), ArgumentV1::new_display(b)};
    Sink s;
    ASSERT_TRUE(core::fmt::write(s, Arguments::new_v1(pieces, args)).is_ok());
    EXPECT_EQ(s.out, "1-22!");
    // The writes are "1", "-", "22" and "!"; passing the empty first piece to the sink would make
    // five.
    EXPECT_EQ(s.writes, 4);
  }
  {
    // Specs: positions, Literal and FromArg counts; a FromArg that is not a count is absent.
    Str pieces[] = {"[", "][", "][", "]"};
    // Slot 2 is a count used for a width and never printed. Slot 1 is an ordinary value, which the
    // third record below names as its width.
    ArgumentV1 args[] = {ArgumentV1::new_display(a), ArgumentV1::new_display(b), ArgumentV1::from_usize(&four)};
    // Record 0 picks slot 1 with literal width 5, giving "22***". Record 1 reads width 4 from slot
    // 2 and zero-pads, giving "0001". Record 2 asks slot 1 for a width, but that slot lacks the
    // count marker, so 1 prints unpadded.
    ArgSpec specs[] = {
        {1, {CountSpec::Absent, 0}, {CountSpec::Literal, 5}, U'*', 0, ALIGN_LEFT},
        {0, {CountSpec::Absent, 0}, {CountSpec::FromArg, 2}, U' ', FLAG_SIGN_AWARE_ZERO_PAD, core::fmt::ALIGN_UNSET},
        {0, {CountSpec::Absent, 0}, {CountSpec::FromArg, 1}, U'*', 0, ALIGN_RIGHT},
    };
    Sink s;
    ASSERT_TRUE(core::fmt::write(s, Arguments::new_v1_formatted(pieces, args, specs)).is_ok());
    EXPECT_EQ(s.out, "[22***][0001][1]");
  }
  {
    // Specs present but empty: only pieces[0].
    Str pieces[] = {"only", "never"};
    Sink s;
    ASSERT_TRUE(core::fmt::write(s, Arguments::new_v1_formatted(pieces, {}, core::slice::Slice<const ArgSpec>())).is_ok());
    EXPECT_EQ(s.out, "only");
  }
  {
    // A sink failing on its first write fails before any formatting function runs.
    Str pieces[] = {"x", ""};
    ArgumentV1 args[] = {ArgumentV1{&a, &counting}};
    // The counter is a global shared by whatever uses `counting`, so it is reset before its value
    // is checked.
    calls = 0;
    Sink s(0);
    EXPECT_TRUE(core::fmt::write(s, Arguments::new_v1(pieces, args)).is_err());
    EXPECT_EQ(calls, 0);
    // This sink accepts "x" and refuses the next write, which comes from inside the formatting
    // function. That function has therefore run once, and the piece already written stays.
    Sink t(1);
    EXPECT_TRUE(core::fmt::write(t, Arguments::new_v1(pieces, args)).is_err());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.out, "x");
  }
}

struct Nested {};
}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, which does not enclose the
// primary template. That is why the namespace is closed and reopened around it.
template <>
struct keel::core::fmt::Debug<Nested> {
  static Result fmt(const Nested&, Formatter& f) {
    // The outer width must not reach the nested text.
    return core::fmt::write_to(f, "<{}>", 7);
  }
};

namespace {

// The 7 is formatted with fresh options; had width 10 leaked through, nine spaces would stand
// before it.
TEST(Walk, NestedWriteFmtUsesFreshOptions) { EXPECT_EQ(fmt("[{:>10?}]", Nested{}), "[<7>]"); }

// A lone placeholder ("{}", "{:?}", ...) is written without the walk; it must give what the walk
// over the same format string gives: the same bytes, the same sink calls, the same result when
// the sink fails, and fresh options for the value (also when nested in another value's form).
struct Inner {};
struct Outer {};
}  // namespace

template <>
struct keel::core::fmt::Display<Inner> {
  static Result fmt(const Inner&, Formatter& f) {
    // `pad` honours the formatter's options, so a leaked width would show up in the text as well
    // as fail this check.
    EXPECT_TRUE(f.width().is_none());
    return f.pad("in");
  }
};
template <>
struct keel::core::fmt::Display<Outer> {
  // Formats through a lone placeholder from inside another value, so the shortcut has to drop the
  // options that `Outer` itself was given.
  static Result fmt(const Outer&, Formatter& f) { return core::fmt::write_to(f, "{}", Inner{}); }
};

namespace {

// Formats the same value twice, through the walk and through `write_to`, and requires equal
// results, text and number of sink calls. `expected` pins the text too, so the two cannot agree on
// a wrong one.
template <class T>
void lone_matches_walk(core::fmt::format_string<T> f, const T& v, const char* expected) {
  SCOPED_TRACE(expected);
  // -1 refuses nothing, 0 refuses the first write and 1 the second. For a text that goes out in
  // one write, 1 is never reached and both sides must still succeed.
  for (int fail_at : {-1, 0, 1}) {
    Sink walked(fail_at), lone(fail_at);
    // Calling `write` on the pre-compiled Arguments forces the walk, even for a format string that
    // `write_to` would shortcut.
    const bool walk_ok = core::fmt::fs::with_arguments(
                             f, [&](const Arguments& a) { return core::fmt::write(walked, a); }, v)
                             .is_ok();
    EXPECT_EQ(core::fmt::write_to(lone, f, v).is_ok(), walk_ok) << fail_at;
    EXPECT_EQ(lone.out, walked.out);
    EXPECT_EQ(lone.writes, walked.writes);
    if (fail_at < 0) EXPECT_EQ(lone.out, expected);
  }
  // And from inside another value's formatting function (fresh options there too).
  Sink outer;
  ASSERT_TRUE(core::fmt::write_to(outer, "[{:>8}]", Outer{}).is_ok());
  EXPECT_EQ(outer.out, "[in]");
}

TEST(Walk, LonePlaceholderMatchesTheWalk) {
  const int i = -42;
  const char c = 'x';
  const Str s("t\"e");
  lone_matches_walk("{}", i, "-42");
  lone_matches_walk("{:x}", 255u, "ff");
  lone_matches_walk("{:?}", c, "'x'");
  lone_matches_walk("{:?}", s, "\"t\\\"e\"");
  lone_matches_walk("{}", true, "true");
  lone_matches_walk("{}", 1.5, "1.5");
  lone_matches_walk("{:?}", 1e16, "1e16");
  lone_matches_walk("{:E}", 0.25f, "2.5E-1");
  lone_matches_walk("{}", Outer{}, "in");
  // A literal precision alone takes the same path, with the precision set.
  lone_matches_walk("{:.3e}", 9.9995e20, "1.000e21");
  lone_matches_walk("{:.2}", 0x1p64, "18446744073709551616.00");
  // 2.5 is an exact tie and rounds to the even digit, 2; likewise 1.25 with one decimal gives 1.2
  // below.
  lone_matches_walk("{:.0}", 2.5, "2");
  lone_matches_walk("{:.2}", Str("abc"), "ab");
  lone_matches_walk("{:.3?}", 0.5f, "0.500");
  // Options, or text around the placeholder, keep the walk.
  lone_matches_walk("{:+.1}", 1.25, "+1.2");
  lone_matches_walk("{:6.1}", 1.25, "   1.2");
  lone_matches_walk("{:4}", 7, "   7");
  lone_matches_walk("{0}", 7, "7");
  lone_matches_walk("<{}", 7, "<7");
  lone_matches_walk("{}>", 7, "7>");
}

TEST(Walk, AsStr) {
  EXPECT_EQ(Arguments::new_const({}).as_str().unwrap(), Str(""));
  Str one[] = {"text"};
  EXPECT_EQ(Arguments::new_const(one).as_str().unwrap(), Str("text"));
  Str two[] = {"a", "b"};
  EXPECT_TRUE(Arguments::new_const(two).as_str().is_none());
  int v = 1;
  ArgumentV1 args[] = {ArgumentV1::new_display(v)};
  EXPECT_TRUE(Arguments::new_v1(one, args).as_str().is_none());
}

// The argument comes first in p1, p4 and p5, where 16 literal bytes is the threshold: 16 bytes
// double to 32, but 15 give 0. p2 starts with text, so its six bytes double to 12 although they
// are few.
TEST(Walk, EstimatedCapacity) {
  int v = 1;
  ArgumentV1 one_arg[] = {ArgumentV1::new_display(v)};
  Str p1[] = {"", "ab"};
  Str p2[] = {"hello ", ""};
  Str p3[] = {"abc"};
  Str p4[] = {"", "0123456789abcdef"};
  Str p5[] = {"", "0123456789abcde"};
  EXPECT_EQ(Arguments::new_v1(p1, one_arg).estimated_capacity(), 0u);
  EXPECT_EQ(Arguments::new_v1(p2, one_arg).estimated_capacity(), 12u);
  EXPECT_EQ(Arguments::new_const(p3).estimated_capacity(), 3u);
  EXPECT_EQ(Arguments::new_v1(p4, one_arg).estimated_capacity(), 32u);
  EXPECT_EQ(Arguments::new_v1(p5, one_arg).estimated_capacity(), 0u);
  // `format` reserves it up front.
  alloc::string::String s = alloc::fmt::format(Arguments::new_v1(p2, one_arg));
  EXPECT_EQ(s, "hello 1");
  // "hello 1" needs seven bytes, so the string never outgrew the 12 reserved at the start.
  EXPECT_EQ(s.capacity(), 12u);
}

// Reports an error without touching the sink, so the failure can be blamed only on the formatting
// function.
Result failing(const void*, Formatter&) { return core::result::Err(core::fmt::Error{}); }

TEST(WalkDeathTest, FormatPanicsOnABrokenFormattingFunction) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Str pieces[] = {"x"};
  int v = 0;
  ArgumentV1 args[] = {ArgumentV1{&v, &failing}};
  KEEL_EXPECT_PANIC((void)alloc::fmt::format(Arguments::new_v1(pieces, args)),
               "a formatting trait implementation returned an error: Error.*library/alloc/src/fmt");
}

TEST(Walk, CharCountMatchesByteCount) {
  // The fixed seed gives the same texts on each run. The samples take one to four bytes each, and
  // lengths run from 0 to 89 scalars, so the empty text can occur too.
  std::mt19937 rng(7);
  const char* samples[] = {"a", "é", "日", "😀"};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    int n = static_cast<int>(rng() % 90);
    int scalars = 0;
    for (int k = 0; k < n; ++k, ++scalars) t += samples[rng() % 4];
    EXPECT_EQ(core::fmt::char_count(Str(t.data(), t.size())), static_cast<usize>(scalars));
  }
}

}  // namespace

// FixedBuf copies a text by its length class (short steps, overlapping 16- and 32-byte moves, a
// library copy): every length from 0 to 100 lands whole, after what is already there, without
// touching a byte beyond it, and a text longer than the room left is refused with nothing written.
TEST(FixedBufWrite, EveryLengthLandsExactly) {
  std::string src(100, '\0');
  // The pattern runs A to Z, then a to z, and repeats after 52 bytes, so a block copied 16 or 32
  // bytes out of place shows up as wrong letters.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>('A' + i % 26 + (i / 26) % 2 * 32);
  // A lead of 3 makes the tested text start behind existing bytes, away from the beginning of the
  // buffer.
  for (size_t lead : {0u, 3u}) {
    for (size_t n = 0; n <= src.size(); ++n) {
      // Eight '#' bytes follow the stated capacity as guards. The pattern has no '#', so a write
      // past the end is visible.
      std::vector<char> mem(lead + n + 8, '#');
      keel::core::fmt::FixedBuf b(mem.data(), lead + n);
      // The lead comes from the tail of the pattern, to tell it apart from the text that follows;
      // with lead 0 this is an empty write, which must succeed.
      ASSERT_TRUE(b.write_str(keel::core::str::Str(src.data() + 100 - lead, lead)).is_ok());
      ASSERT_TRUE(b.write_str(keel::core::str::Str(src.data(), n)).is_ok()) << n;
      EXPECT_EQ(b.len(), lead + n);
      EXPECT_EQ(std::string(mem.data() + lead, n), src.substr(0, n)) << n;
      EXPECT_EQ(std::string(mem.data(), lead), src.substr(100 - lead)) << n;
      EXPECT_EQ(std::string(mem.data() + lead + n, 8), std::string(8, '#')) << n;
      // The buffer is now exactly full, so even one byte must be refused, and the first guard byte
      // must stay as it was.
      EXPECT_TRUE(b.write_str(keel::core::str::Str("x", 1)).is_err());
      EXPECT_EQ(mem[lead + n], '#');
    }
  }
}
