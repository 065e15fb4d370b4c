/*
 * Pins down how paths are split, joined, compared, printed and made absolute, using tables of
 * inputs with expected results. Short helpers turn strings into paths, and paths, options and
 * components back into strings, so that a failure prints readable text. Random tests with fixed
 * seeds check the iterators and the comparison against simpler models: a forward walk, a
 * component-by-component comparison and a plain split. Paths borrow their text, so the strings
 * behind them must outlive their use.
 */
#include "keel/std/path.hpp"

#include <unistd.h>

#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/core/hash/sip.hpp"

using keel::std::path::Component;
using keel::std::path::Components;
using keel::std::path::Path;
using keel::std::path::PathBuf;
using keel::std::ffi::OsStr;

namespace {

// The length is passed explicitly, so bytes that are not valid UTF-8, or a zero byte, come through
// unchanged.
std::string s(OsStr o) { return std::string(reinterpret_cast<const char*>(o.as_bytes().data()), o.len()); }
std::string s(Path p) { return s(p.as_os_str()); }
std::string s(const PathBuf& p) { return s(p.as_os_str()); }
// Keeps an absent value apart from an empty one: the extension of "foo." is "", while that of
// "foo" is nullopt.
std::optional<std::string> o(keel::core::option::Option<OsStr> x) {
  if (x.is_none()) return std::nullopt;
  return s(*x);
}
std::optional<std::string> o(keel::core::option::Option<Path> x) {
  if (x.is_none()) return std::nullopt;
  return s(*x);
}
// Borrows str. A temporary argument lasts to the end of the full expression, so a path or iterator
// kept longer needs a named string behind it.
Path P(const std::string& str) { return Path::from_bytes(keel::core::slice::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(str.data()), str.size())); }

// Components in a short text form: "/" for RootDir, "." CurDir, ".." ParentDir, the text else.
std::string show(Component c) {
  // Normal components get an "N:" prefix, so their text cannot be mistaken for the marks of the
  // other kinds.
  switch (c.tag()) {
    case Component::RootDir: return "/";
    case Component::CurDir: return ".";
    case Component::ParentDir: return "..";
    default: return "N:" + s(c.as_os_str());
  }
}
std::vector<std::string> fwd(const std::string& p) {
  std::vector<std::string> out;
  for (auto c = P(p).components(); auto x = c.next();) out.push_back(show(*x));
  return out;
}
std::vector<std::string> back(const std::string& p) {
  std::vector<std::string> out;
  // Components arrive last first, so each goes in at the front and the result reads in path order,
  // directly comparable with fwd.
  for (auto c = P(p).components(); auto x = c.next_back();) out.insert(out.begin(), show(*x));
  return out;
}

using V = std::vector<std::string>;
const std::nullopt_t none = std::nullopt;

}  // namespace

TEST(Path, ComponentsFromBothEnds) {
  struct Case {
    const char* path;
    V want;
  } cases[] = {
      {"/a//b/./c/", {"/", "N:a", "N:b", "N:c"}},
      {"./a", {".", "N:a"}},
      {"a/.", {"N:a"}},
      {"", {}},
      {"//a", {"/", "N:a"}},
      {".a", {"N:.a"}},
      {".", {"."}},
      {"./", {"."}},
      {"/", {"/"}},
      {"..", {".."}},
      {"../a/..", {"..", "N:a", ".."}},
      {"a/./././b", {"N:a", "N:b"}},
      {"/./a", {"/", "N:a"}},
      {".//.", {"."}},
      {"a", {"N:a"}},
  };
  // Both directions must give the same list. A "." survives at the start of a relative path but is
  // dropped elsewhere: "./a" keeps it, while "a/." and "/./a" lose it. ".." is kept, since nothing
  // is resolved.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fwd(c.path), c.want);
    EXPECT_EQ(back(c.path), c.want);
  }
}

// Mixing both ends on one iterator yields each component exactly once, in place.
TEST(Path, MixedIterationMatchesForward) {
  // The fixed seed gives the same paths and choices on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* pieces[] = {"/", "a", "b", ".", "..", "", "xyz", ".h"};
  for (int round = 0; round < 3000; ++round) {
    std::string p;
    int n = rng() % 6;
    // Adds up to five pieces, each followed by a slash two times in three. Neighbours without a
    // slash run together, so "." and "." can become "..".
    for (int i = 0; i < n; ++i) p += pieces[rng() % 8], p += (rng() % 3 ? "/" : "");
    SCOPED_TRACE(p);
    V all = fwd(p);
    V head, tail;
    auto c = P(p).components();
    for (;;) {
      bool front = rng() % 2;
      auto x = front ? c.next() : c.next_back();
      // The first empty answer from either end stops the loop, so a front that gave up before the
      // back was used up would show as missing components.
      if (x.is_none()) break;
      if (front) head.push_back(show(*x));
      else tail.insert(tail.begin(), show(*x));
    }
    // head holds the front items in order and tail the back items already reversed into order, so
    // joining them must give the forward list.
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, all);
    EXPECT_EQ(back(p), all);
  }
}

TEST(Path, ParentFileNameAndSplits) {
  struct Case {
    const char* path;
    std::optional<std::string> parent, name, stem, ext, prefix;
  } cases[] = {
      {"/a/b", "/a", "b", "b", none, "b"},
      {"/a", "/", "a", "a", none, "a"},
      {"a", "", "a", "a", none, "a"},
      {"/", none, none, none, none, none},
      {"", none, none, none, none, none},
      {"./a", ".", "a", "a", none, "a"},
      {"a/b/.", "a", "b", "b", none, "b"},
      {"a/..", "a", none, none, none, none},
      {"foo.tar.gz", "", "foo.tar.gz", "foo.tar", "gz", "foo"},
      {".bashrc", "", ".bashrc", ".bashrc", none, ".bashrc"},
      {"foo.", "", "foo.", "foo", "", "foo"},
      {"/x/.a.b", "/x", ".a.b", ".a", "b", ".a"},
      {"a/b/", "a", "b", "b", none, "b"},
      {"..", "", none, none, none, none},
  };
  // The stem ends at the last dot and the prefix at the first one after the start: "foo.tar.gz"
  // gives "foo.tar" and "foo". A leading dot begins no extension, so ".bashrc" is its own stem. A
  // path ending in ".." has a parent but no file name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Path p = c.path;
    EXPECT_EQ(o(p.parent()), c.parent);
    EXPECT_EQ(o(p.file_name()), c.name);
    EXPECT_EQ(o(p.file_stem()), c.stem);
    EXPECT_EQ(o(p.extension()), c.ext);
    EXPECT_EQ(o(p.file_prefix()), c.prefix);
  }
}

TEST(Path, PushPopSetters) {
  struct Push {
    const char *base, *add, *want;
  } pushes[] = {{"a", "/b", "/b"}, {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "", "a/"}, {"", "b", "b"}, {"/", "x", "/x"}};
  // An absolute argument replaces the base, and an empty one just adds a trailing slash. No second
  // slash appears when the base already ends in one. join must match push without changing its
  // base.
  for (const auto& c : pushes) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.add);
    PathBuf b = c.base;
    b.push(c.add);
    EXPECT_EQ(s(b), c.want);
    EXPECT_EQ(s(Path(c.base).join(c.add)), c.want);
  }
  // The root has no parent, so pop reports false and leaves the path as it was.
  PathBuf root = "/";
  EXPECT_FALSE(root.pop());
  EXPECT_EQ(s(root), "/");
  PathBuf a = "a";
  EXPECT_TRUE(a.pop());
  EXPECT_EQ(s(a), "");
  // Trailing slashes belong to no component, so one pop removes "b" together with them.
  PathBuf ab = "/a/b//";
  EXPECT_TRUE(ab.pop());
  EXPECT_EQ(s(ab), "/a");

  struct Set {
    const char *base, *arg, *want;
    bool ok;
  } exts[] = {{"foo.txt", "", "foo", true}, {"/", "x", "/", false}, {"foo", "rs", "foo.rs", true},
              {"a/foo.tar.gz", "xz", "a/foo.tar.xz", true}, {".bashrc", "old", ".bashrc.old", true}, {"a/..", "x", "a/..", false}};
  // An empty extension removes the old one with its dot, and otherwise just the last extension is
  // replaced. A path without a file name is refused and left unchanged, and with_extension then
  // gives an equal copy.
  for (const auto& c : exts) {
    SCOPED_TRACE(c.base);
    PathBuf b = c.base;
    EXPECT_EQ(b.set_extension(c.arg), c.ok);
    EXPECT_EQ(s(b), c.want);
    EXPECT_EQ(s(Path(c.base).with_extension(c.arg)), c.want);
  }
  Set names[] = {{"/a/b", "c", "/a/c", true}, {"/a/..", "c", "/a/../c", true}, {"", "c", "c", true}, {"/", "c", "/c", true}};
  // An existing file name is replaced. Where there is none, as in "/a/..", the new name is
  // appended instead, giving "/a/../c".
  for (const auto& c : names) {
    SCOPED_TRACE(c.base);
    PathBuf b = c.base;
    b.set_file_name(c.arg);
    EXPECT_EQ(s(b), c.want);
    EXPECT_EQ(s(Path(c.base).with_file_name(c.arg)), c.want);
  }
  PathBuf e = "x";
  // Works as pushes in order: "x/y", then "/z" replaces everything because it is absolute, then
  // "/z/w".
  e.extend({Path("y"), Path("/z"), Path("w")});
  EXPECT_EQ(s(e), "/z/w");
}

TEST(Path, ComparisonAndHashAgree) {
  struct Case {
    const char *a, *b;
    int want;  // -1, 0, 1
  } cases[] = {
      {"a//b", "a/b", 0}, {"a/./b", "a/b", 0}, {"a/b/", "a/b", 0}, {"./a", "a", -1}, {"/a", "a", -1},
      {"a/b", "a/c", -1}, {"a", "a/b", -1},   {"a/..", "a", 1},    {"..", ".", 1},  {"/", "", 1},
      {"ab", "a/b", 1},   {"a/bc", "a/b/c", 1}, {"a/.b", "a/b", -1}, {"./a/./b", "./a/b", 0}, {"/x/", "//x", 0},
  };
  // Fixed keys make the hashes repeatable, so the inequality checks below cannot fail by chance on
  // some runs. Equal paths must hash alike even when spelled differently, such as "a//b" and
  // "a/b".
  auto h = [](Path p) { return keel::core::hash::hash_one(p, keel::core::hash::sip::SipHasher13::new_with_keys(1, 2)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto r = Path(c.a) <=> Path(c.b);
    EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.want);
    // Swapping the operands must flip the sign, so this result is mapped the other way round
    // before it is compared with want.
    auto back = Path(c.b) <=> Path(c.a);
    EXPECT_EQ(back < 0 ? 1 : back > 0 ? -1 : 0, c.want);
    EXPECT_EQ(Path(c.a) == Path(c.b), c.want == 0);
    if (c.want == 0) EXPECT_EQ(h(c.a), h(c.b));
    else EXPECT_NE(h(c.a), h(c.b));
  }
  // The fast path must agree with a plain component-by-component comparison.
  std::mt19937 rng(3);
  const char* pieces[] = {"/", "a", "b", ".", "..", "ab", "./"};
  for (int i = 0; i < 5000; ++i) {
    std::string x, y;
    for (int k = rng() % 5; k > 0; --k) x += pieces[rng() % 7];
    // y starts as a random cut of x, so the pair often shares leading bytes and may part in the
    // middle of a component. The + 1 allows the whole of x and avoids a modulo by zero when x is
    // empty.
    y = x.substr(0, rng() % (x.size() + 1));
    for (int k = rng() % 3; k > 0; --k) y += pieces[rng() % 7];
    V fx = fwd(x), fy = fwd(y);
    // Components order: kind first, then the bytes.
    auto rank = [](const std::string& c) { return c == "/" ? 1 : c == "." ? 2 : c == ".." ? 3 : 4; };
    int want = 0;
    for (size_t j = 0; want == 0; ++j) {
      // With no difference so far, the list that runs out first is the smaller: "a" comes before
      // "a/b".
      if (j == fx.size() || j == fy.size()) { want = fx.size() < fy.size() ? -1 : fx.size() > fy.size() ? 1 : 0; break; }
      // Kind decides before text. For "a/b" against "a/..", the second components rank 4 and 3, so
      // want becomes 1.
      int ra = rank(fx[j]), rb = rank(fy[j]);
      if (ra != rb) want = ra < rb ? -1 : 1;
      else if (fx[j] != fy[j]) want = fx[j] < fy[j] ? -1 : 1;
    }
    auto r = P(x) <=> P(y);
    ASSERT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, want) << x << " vs " << y;
    if (want == 0) ASSERT_EQ(h(P(x)), h(P(y))) << x << " vs " << y;
  }
}

TEST(Path, PrefixTests) {
  Path pw = "/etc/passwd";
  // Matching goes by whole components: "/e" is no prefix of "/etc/passwd" although its bytes are,
  // and a trailing slash on the prefix makes no difference.
  EXPECT_TRUE(pw.starts_with("/etc"));
  EXPECT_TRUE(pw.starts_with("/etc/"));
  EXPECT_TRUE(pw.starts_with("/"));
  EXPECT_FALSE(pw.starts_with("/e"));
  EXPECT_FALSE(pw.starts_with("etc"));
  EXPECT_TRUE(pw.ends_with("passwd"));
  EXPECT_TRUE(pw.ends_with("etc/passwd"));
  EXPECT_FALSE(pw.ends_with("wd"));
  EXPECT_TRUE(pw.ends_with("/etc/passwd"));
  auto r = Path("/test/haha/foo.txt").strip_prefix("/test");
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(s(r.unwrap()), "haha/foo.txt");
  EXPECT_EQ(s(Path("/test/haha/foo.txt").strip_prefix("/test/haha/foo.txt/").unwrap()), "");
  // The root counts as a component, so a relative prefix cannot match an absolute path.
  auto bad = Path("/test/haha").strip_prefix("test");
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(keel::format("{}", bad.unwrap_err()), "prefix not found");
  EXPECT_EQ(keel::format("{:?}", bad.unwrap_err()), "StripPrefixError(())");
}

TEST(Path, AncestorsAbsoluteAndForms) {
  V seen;
  // The walk begins with the path itself and follows parents until there is none. An absolute path
  // therefore ends at "/", and a relative one at the empty path.
  for (auto a = Path("/a/b/c").ancestors(); auto p = a.next();) seen.push_back(s(*p));
  EXPECT_EQ(seen, (V{"/a/b/c", "/a/b", "/a", "/"}));
  seen.clear();
  for (auto a = Path("x/y").ancestors(); auto p = a.next();) seen.push_back(s(*p));
  EXPECT_EQ(seen, (V{"x/y", "x", ""}));
  EXPECT_TRUE(Path("/x").is_absolute());
  EXPECT_FALSE(Path("x/").is_absolute());
  EXPECT_FALSE(Path("").is_absolute());
  EXPECT_EQ(keel::std::path::MAIN_SEPARATOR, U'/');
  EXPECT_TRUE(keel::std::path::is_separator(U'/'));
  EXPECT_FALSE(keel::std::path::is_separator(U'\\'));

  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  std::string bad = std::string("a/\xff") + "b";
  // Display replaces the invalid byte with U+FFFD, written here as its three UTF-8 bytes, while
  // the debug form below keeps it visible as an escape.
  EXPECT_EQ(keel::format("{}", P(bad).display()), "a/\xEF\xBF\xBD" "b");
  EXPECT_EQ(keel::format("[{:>5}]", Path("ab").display()), "[   ab]");
  EXPECT_EQ(keel::format("{:?}", P(bad)), "\"a/\\xFFb\"");
  EXPECT_EQ(keel::format("{:?}", Path("/a/./b").components()), "Components([RootDir, Normal(\"a\"), Normal(\"b\")])");
  auto c = Path("/a/b").components();
  // Once the root is taken, the debug form and as_path describe just what remains, so the path has
  // become relative.
  c.next();
  EXPECT_EQ(keel::format("{:?}", c), "Components([Normal(\"a\"), Normal(\"b\")])");
  EXPECT_EQ(s(c.as_path()), "a/b");
  EXPECT_EQ(keel::format("{:?}", Path("a/b").iter()), "Iter(\"a/b\")");
  EXPECT_EQ(keel::format("{:?}", Path("a/b").ancestors()), "Ancestors { next: Some(\"a/b\") }");
  EXPECT_EQ(keel::format("{:?}", Component::parent_dir()), "ParentDir");
  // Invalid UTF-8 survives every operation unchanged.
  PathBuf b = P(std::string("/d\xfe/f\x80.t\xff"));
  EXPECT_EQ(o(b.extension()), std::string("t\xff"));
  EXPECT_EQ(o(b.file_stem()), std::string("f\x80"));
  EXPECT_EQ(o(b.parent()), std::string("/d\xfe"));
}

// Iterating as OS strings and as_path of a partly used iterator from the back.
TEST(Path, IterAndRemainingPath) {
  auto it = Path("/a/b/c/").iter();
  EXPECT_EQ(o(it.next()), "/");
  EXPECT_EQ(o(it.next_back()), "c");
  // With the root and "c" taken, the remaining path carries no slash at either end.
  EXPECT_EQ(s(it.as_path()), "a/b");
  auto c = Path("./a/b").components();
  c.next_back();
  EXPECT_EQ(s(c.as_path()), "./a");
}

TEST(Path, AbsoluteResolvesNothing) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char *in;
    std::string want;
  } cases[] = {
      {"//a/../b/", "//a/../b/"}, {"///a", "/a"}, {"./x", std::string(cwd) + "/x"}, {"/a/./b//c", "/a/b/c"},
      {"x/../y/", std::string(cwd) + "/x/../y/"}, {".", cwd}, {"/", "/"}, {"//", "//"},
  };
  // Exactly two leading slashes are kept, while three collapse to one. Inner "." parts and
  // repeated slashes go, but ".." and a trailing slash stay. Relative inputs are put after the
  // current directory read above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = keel::std::path::absolute(c.in);
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(s(r.unwrap()), c.want);
  }
  // A failing current directory is returned.
  namespace libc = keel::std::sys::unix::libc;
  // The unary plus turns the captureless lambda into a plain function pointer, which stands in for
  // getcwd.
  libc::ScopedCall fail(libc::calls().getcwd, +[](char*, size_t) -> char* {
    errno = EACCES;
    return nullptr;
  });
  auto r = keel::std::path::absolute("rel");
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().raw_os_error().unwrap(), EACCES);
  // Succeeds while getcwd is still replaced, which shows that an absolute input does not depend on
  // the current directory.
  EXPECT_TRUE(keel::std::path::absolute("/abs").is_ok());
}

// Pushing the components of a path one by one rebuilds it (normalised).
TEST(Path, ExtendWithComponents) {
  std::vector<Component> comps;
  for (auto c = Path("/usr//lib/./keel/").components(); auto x = c.next();) comps.push_back(*x);
  PathBuf b;
  // The root component is pushed first as "/", and each later one is then added with a single
  // slash.
  b.extend(comps);
  EXPECT_EQ(s(b), "/usr/lib/keel");
  std::vector<std::string> names = {"a", "b"};
  PathBuf r = "x";
  r.extend(std::vector<Path>{Path("a"), Path("b")});
  EXPECT_EQ(s(r), "x/a/b");
}

// Long components (the separator scan goes a word at a time) against a plain split.
TEST(Path, LongComponentsAgainstASplit) {
  std::mt19937 rng(9);
  for (int round = 0; round < 2000; ++round) {
    std::string p;
    V want;
    int n = 1 + rng() % 5;
    for (int k = 0; k < n; ++k) {
      std::string w;
      // Lengths from 1 to 20 end before, on and after eight-byte boundaries, and the 0xFF byte
      // puts a set high bit into the scanned words. The index stays below 5, so the literal's
      // closing zero is not picked.
      for (int len = 1 + rng() % 20; len > 0; --len) w += "abc\xff."[rng() % 5];
      // A bare "." or ".." would be parsed as a special component, so an "x" is added to keep it
      // Normal.
      if (w == "." || w == "..") w += "x";
      p += w;
      want.push_back("N:" + w);
      p += std::string(1 + rng() % 2, '/');
    }
    SCOPED_TRACE(p);
    EXPECT_EQ(fwd(p), want);
    EXPECT_EQ(back(p), want);
  }
}
