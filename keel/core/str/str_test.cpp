// Text slicing panics and the text operations of `Str` (search, split, lines, trim, iterators).
#include "keel/core/str/str.hpp"

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "keel/core/str/iter.hpp"
#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"

namespace {

using keel::u16;
using keel::usize;
using keel::core::str::Str;

// A POSIX extended regular expression that matches `s` literally.
std::string literal(const std::string& s) {
  // The result is compared as part of a death-test pattern, so text such as `[...]` must become
  // `\[\.\.\.\]`; unescaped it would be a bracket expression matching a single dot. Bytes of
  // multi-byte characters are copied through unchanged.
  std::string r;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) r += '\\';
    r += c;
  }
  return r;
}

TEST(StrSliceDeathTest, PanicsWithTheExactMessage) {
  struct Case {
    usize begin, end;
    std::string message;
  };
  // Six bytes long: the accented character fills bytes 1 and 2, so the boundaries are 0, 1, 3, 4,
  // 5 and 6.
  const Str s("h\xC3\xA9llo");
  // The rows also pin which fault is reported when several could be. For {7, 9} both ends are out
  // of bounds and `begin` is named; for {3, 1} both offsets are boundaries, so only their order is
  // wrong.
  const Case cases[] = {
      {0, 2, "byte index 2 is not a char boundary; it is inside '\xC3\xA9' (bytes 1..3) of `h\xC3\xA9llo`"},
      {2, 4, "byte index 2 is not a char boundary; it is inside '\xC3\xA9' (bytes 1..3) of `h\xC3\xA9llo`"},
      {3, 1, "begin <= end (3 <= 1) when slicing `h\xC3\xA9llo`"},
      {0, 9, "byte index 9 is out of bounds of `h\xC3\xA9llo`"},
      {7, 9, "byte index 7 is out of bounds of `h\xC3\xA9llo`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The closing quote in the pattern pins the end of the message, so extra text after the
    // slice's closing backquote would fail the match.
    KEEL_EXPECT_PANIC((void)s.slice(c.begin, c.end), "panicked at '" + literal(c.message) + "'");
  }
}

TEST(StrSliceDeathTest, LongTextIsCutAt256BytesOnABoundary) {
  std::string text(300, 'a');
  Str s(text.data(), text.size());
  KEEL_EXPECT_PANIC((void)s.slice(0, 301), literal("byte index 301 is out of bounds of `" + std::string(256, 'a') + "`[...]'"));
  // A three-byte character across byte 256 moves the cut back to its start.
  std::string t = std::string(255, 'b') + "\xE2\x82\xAC" + std::string(50, 'c');
  // The 255 leading bytes put the three-byte character at 255..258. Offset 256 falls inside it,
  // and the quoted text stops at 255 bytes instead of splitting it.
  Str u(t.data(), t.size());
  KEEL_EXPECT_PANIC((void)u.slice(256, 258),
               literal("byte index 256 is not a char boundary; it is inside '\xE2\x82\xAC' (bytes 255..258) of `" +
                       std::string(255, 'b') + "`[...]'"));
  // Called directly, since no `slice` call in this test leads to this message.
  KEEL_EXPECT_PANIC(keel::core::str::traits::str_index_overflow_fail(), "attempted to index str up to maximum usize");
}

std::vector<std::string> collect(auto&& it) {
  // The pieces are copied into owning strings, so the result compares by content and stays usable
  // after the iterator is gone. The parameter accepts any iterator yielding `Str`, so splits and
  // lines share this helper.
  std::vector<std::string> out;
  for (Str piece : it) out.emplace_back(piece);
  return out;
}

// Reference split: the pieces between non-overlapping matches, left to right.
std::vector<std::string> ref_split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator needs its own path: in the loop below, `find` would return `start` itself,
  // `start` would advance by 0, and the loop would never end.
  if (sep.empty()) {
    // Matches at every boundary: "", each character, "".
    out.emplace_back("");
    for (usize i = 0; i < s.size();) {
      // `w` grows over continuation bytes (10xxxxxx) to the full width of the character. For
      // "a\xC3\xA9" followed by "b" the widths are 1, 2 and 1.
      usize w = 1;
      while (i + w < s.size() && (s[i + w] & 0xC0) == 0x80) ++w;
      out.emplace_back(s.substr(i, w));
      i += w;
    }
    out.emplace_back("");
    return out;
  }
  usize start = 0;
  for (;;) {
    usize k = s.find(sep, start);
    if (k == std::string_view::npos) break;
    out.emplace_back(s.substr(start, k - start));
    // Resuming after the whole match keeps matches from overlapping. In "aaa" with "aa", the match
    // at 0 moves `start` to 2, no further match is found, and the pieces are "" and "a".
    start = k + sep.size();
  }
  // The remainder is added even when empty, which is why "," gives two pieces and an empty text
  // gives one. `start` may equal the size here, which `substr` accepts.
  out.emplace_back(s.substr(start));
  return out;
}

TEST(StrSplit, TableOfCases) {
  struct Case {
    const char* text;
    const char* sep;
    std::vector<std::string> want;
  };
  // The literal is broken before "b" because a hex escape takes in every hex digit that follows,
  // and 'b' is one.
  const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"abc", "", {"", "a", "b", "c", ""}},
      {"a\xC3\xA9" "b", "", {"", "a", "\xC3\xA9", "b", ""}},
      {"abababab", "abab", {"", "", ""}},
      {"aaa", "aa", {"", "a"}},
      {"x--y--", "--", {"x", "y", ""}},
      {"no separator", "::", {"no separator"}},
  };
  // The reference is held to the same table as `split`, so the random test below can rely on it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.sep);
    EXPECT_EQ(collect(Str(c.text).split(Str(c.sep))), c.want);
    EXPECT_EQ(ref_split(c.text, c.sep), c.want);
  }
  EXPECT_EQ(collect(Str("a\xE2\x82\xAC" "b\xE2\x82\xAC").split(U'\u20AC')), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(collect(Str("a,b,c").split(',')), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(collect(Str("a,b,c").rsplit(',')), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(collect(Str("a::b::c").rsplit("::")), (std::vector<std::string>{"c", "b", "a"}));
  // `n` counts pieces, not cuts: 2 allows one cut, 1 returns the text whole, and 0 gives nothing.
  // A limit above the number of pieces has no effect.
  EXPECT_EQ(collect(Str("a,b,c").splitn(2, ',')), (std::vector<std::string>{"a", "b,c"}));
  EXPECT_EQ(collect(Str("a,b,c").splitn(1, ",")), (std::vector<std::string>{"a,b,c"}));
  EXPECT_EQ(collect(Str("a,b,c").splitn(0, ",")), (std::vector<std::string>{}));
  EXPECT_EQ(collect(Str("a,b").splitn(5, ",")), (std::vector<std::string>{"a", "b"}));
}

TEST(StrSplit, RandomAgainstStringViewFind) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string s, sep;
    // The separator has at least one letter. With an empty one, the right-to-left loop below would
    // find a match at `end` each time and never finish.
    int n = int(rng() % 40), m = 1 + int(rng() % 4);
    // Just two letters are used so that full, partial and overlapping matches are frequent.
    for (int i = 0; i < n; ++i) s += char('a' + rng() % 2);
    for (int i = 0; i < m; ++i) sep += char('a' + rng() % 2);
    SCOPED_TRACE(s + " / " + sep);
    Str ks(s.data(), s.size()), ksep(sep.data(), sep.size());
    ASSERT_EQ(collect(ks.split(ksep)), ref_split(s, sep));
    // From the back: the pieces of non-overlapping matches taken right to left.
    std::vector<std::string> back;
    // The right-to-left pieces are computed separately because reversing the forward ones can be
    // wrong: "aaa" with "aa" gives "" then "a" from either end, as the match is taken at 0 from
    // the front but at 1 from the back.
    usize end = s.size();
    for (;;) {
      if (end < sep.size()) break;
      // Searching only the first `end` bytes makes the match end at or before the previous one, so
      // the two cannot overlap.
      usize k = std::string_view(s).substr(0, end).rfind(sep);
      if (k == std::string_view::npos) break;
      back.emplace_back(s.substr(k + sep.size(), end - k - sep.size()));
      end = k;
    }
    back.emplace_back(s.substr(0, end));
    ASSERT_EQ(collect(ks.rsplit(ksep)), back);
  }
}

// Splitting from both ends: "F" takes the next piece from the front, "B" from the back; "-"
// stands for no piece. Front and back meet in the middle and never hand out a piece twice or
// a piece from past the other end.
TEST(StrSplit, FromBothEndsTable) {
  struct Case {
    const char* text;
    const char* sep;  // "" is the empty separator; a one-character `sep` also runs as a char
    const char* ops;
    std::vector<std::string> want;
  };
  // In the last row the back takes the match at 1..3, leaving just "a". The front must then yield
  // "a" and not use the overlapping match at 0. Rows end with a call on an exhausted iterator.
  const Case cases[] = {
      {"a,,b,,c", ",,", "FBFF", {"a", "c", "b", "-"}},
      {"a,,b,,c", ",,", "BFBB", {"c", "a", "b", "-"}},
      {"a,b,c", ",", "FBFF", {"a", "c", "b", "-"}},
      {"ab_ab_ab", "ab", "FBFBF", {"", "", "_", "_", "-"}},
      {"ab", "", "FBFBF", {"", "", "a", "b", "-"}},
      {"ab", "", "BBFFB", {"", "b", "", "a", "-"}},
      {"", "", "FBF", {"", "", "-"}},
      {"aaa", "aa", "BFF", {"", "a", "-"}},
  };
  for (const Case& c : cases) {
    for (int as_char = 0; as_char < 2; ++as_char) {
      if (as_char && std::strlen(c.sep) != 1) continue;
      SCOPED_TRACE(std::string(c.text) + " / " + c.sep + " / " + c.ops + (as_char ? " (char)" : ""));
      // A generic lambda, because the string and character separators give different iterator
      // types. The iterator is taken by value and keeps its state across the mixed calls.
      auto run = [&](auto it) {
        std::vector<std::string> got;
        for (const char* op = c.ops; *op; ++op) {
          auto piece = *op == 'F' ? it.next() : it.next_back();
          got.emplace_back(piece.is_some() ? std::string(*piece) : "-");
        }
        return got;
      };
      auto got = as_char ? run(Str(c.text).split(char32_t(c.sep[0]))) : run(Str(c.text).split(Str(c.sep)));
      EXPECT_EQ(got, c.want);
    }
  }
}

// Random front/back sequences: the pieces, in text order, lie one after the other inside the
// text, separated by exactly one separator each.
TEST(StrSplit, FromBothEndsPiecesTileTheText) {
  std::mt19937 rng(8);
  const char* units[] = {"a", "b", "\xC3\xA9"};
  for (int iter = 0; iter < 20000; ++iter) {
    std::string s, sep;
    int n = int(rng() % 12), m = int(rng() % 3);
    for (int i = 0; i < n; ++i) s += units[rng() % 3];
    // The separator draws from the first two units only, while the text may also hold the two-byte
    // character. `m` can be 0, so empty separators are covered too.
    for (int i = 0; i < m; ++i) sep += units[rng() % 2];
    SCOPED_TRACE(s + " / " + sep);
    Str ks(s.data(), s.size());
    auto it = ks.split(Str(sep.data(), sep.size()));
    std::vector<Str> front, back;
    for (;;) {
      bool from_back = rng() % 2;
      auto piece = from_back ? it.next_back() : it.next();
      if (piece.is_none()) break;
      (from_back ? back : front).push_back(*piece);
    }
    std::vector<Str> pieces = front;
    // `back` was filled from the end of the text inwards, so it is appended in reverse to restore
    // text order.
    pieces.insert(pieces.end(), back.rbegin(), back.rend());
    ASSERT_FALSE(pieces.empty());
    usize at = 0;
    for (usize i = 0; i < pieces.size(); ++i) {
      // Comparing addresses, not contents, proves that each piece is a view at the expected
      // offset; equal text from elsewhere in `s` would not pass.
      ASSERT_EQ(static_cast<usize>(pieces[i].as_ptr() - ks.as_ptr()), at) << "piece " << i;
      at += pieces[i].len();
      // This must come before the comparison below, as `compare` throws when its position is past
      // the end of the string.
      ASSERT_LE(at, s.size());
      if (i + 1 < pieces.size()) {
        ASSERT_EQ(s.compare(at, sep.size(), sep), 0) << "piece " << i;
        at += sep.size();
      }
    }
    ASSERT_EQ(at, s.size());
    // Empty pieces take up no bytes, so with an empty separator a missing or repeated one would
    // still tile. The count catches that.
    if (sep.empty()) ASSERT_EQ(pieces.size(), ref_split(s, sep).size());
  }
}

TEST(StrSearch, FindContainsAndSplitOnce) {
  // Byte offsets: the two-byte characters start at 1 and 8, "llo" occurs at 3 and 17, and the
  // length is 20.
  Str s("h\xC3\xA9llo w\xC3\xB6rld, hello");
  EXPECT_EQ(s.find("llo").unwrap(), 3u);
  EXPECT_EQ(s.rfind("llo").unwrap(), 17u);
  EXPECT_EQ(s.find(U'\u00F6').unwrap(), 8u);
  EXPECT_EQ(s.rfind('o').unwrap(), 19u);
  EXPECT_EQ(s.find('l').unwrap(), 3u);
  EXPECT_TRUE(s.find("xyz").is_none());
  EXPECT_TRUE(s.find(U'\u20AC').is_none());
  EXPECT_EQ(s.find("").unwrap(), 0u);
  EXPECT_EQ(s.rfind("").unwrap(), s.len());
  EXPECT_TRUE(s.contains("w\xC3\xB6"));
  EXPECT_TRUE(s.contains(U'\u00E9'));
  EXPECT_FALSE(Str("ab").contains("abc"));
  auto kv = Str("key=value=x").split_once('=');
  ASSERT_TRUE(kv.is_some());
  EXPECT_EQ(std::string(kv->first), "key");
  EXPECT_EQ(std::string(kv->second), "value=x");
  // The pair is copied out of the temporary option, and its pieces point into the string literal,
  // so `a` and `b` stay valid.
  auto [a, b] = *Str("key=value=x").rsplit_once("=");
  EXPECT_EQ(std::string(a), "key=value");
  EXPECT_EQ(std::string(b), "x");
  EXPECT_TRUE(Str("abc").split_once(",").is_none());
  EXPECT_EQ(std::string(*Str("prefix.rest").strip_prefix("prefix.")), "rest");
  EXPECT_TRUE(Str("prefix.rest").strip_suffix("x").is_none());
  EXPECT_TRUE(Str("\xC3\xA9t\xC3\xA9").starts_with(U'\u00E9'));
  EXPECT_TRUE(Str("\xC3\xA9t\xC3\xA9").ends_with(U'\u00E9'));
  // Offset 2 lies inside the two-byte character, so `get` returns nothing where `slice` would
  // panic; 3 is the length and a valid end.
  EXPECT_TRUE(Str("h\xC3\xA9").get(0, 2).is_none());
  EXPECT_EQ(std::string(*Str("h\xC3\xA9").get(1, 3)), "\xC3\xA9");
}

TEST(StrLinesAndTrim, Tables) {
  struct LinesCase {
    const char* text;
    std::vector<std::string> want;
  };
  // Unlike `split`, an empty text has no lines at all. A "\r" is dropped only directly before
  // "\n", so "a\rb" stays whole.
  const LinesCase lines[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n\r\nc", {"a", "b", "", "c"}},
      {"a\rb\n", {"a\rb"}},
      {"\n\nx", {"", "", "x"}},
  };
  for (const LinesCase& c : lines) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collect(Str(c.text).lines()), c.want);
  }
  struct TrimCase {
    const char* text;
    // Expected results of `trim`, `trim_start` and `trim_end`, in that order.
    const char *both, *start, *end;
  };
  const TrimCase trims[] = {
      {"  a b \t\n", "a b", "a b \t\n", "  a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x", "x\xC2\xA0", "\xE3\x80\x80x"},  // U+3000, U+00A0
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const TrimCase& c : trims) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(Str(c.text).trim()), c.both);
    EXPECT_EQ(std::string(Str(c.text).trim_start()), c.start);
    EXPECT_EQ(std::string(Str(c.text).trim_end()), c.end);
  }
  EXPECT_EQ(std::string(Str(" \t x \r\n").trim_ascii()), "x");
}

TEST(StrChars, ForwardBackwardAndIndices) {
  // Characters of one, two, three and four bytes, starting at offsets 0, 1, 3 and 6, ten bytes in
  // total.
  Str s("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::vector<char32_t> fw, bw;
  for (char32_t c : s.chars()) fw.push_back(c);
  auto it = s.chars();
  while (auto c = it.next_back()) bw.insert(bw.begin(), *c);
  EXPECT_EQ(fw, (std::vector<char32_t>{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
  EXPECT_EQ(bw, fw);
  EXPECT_EQ(s.char_count(), 4u);
  EXPECT_EQ(s.chars().count(), 4u);
  std::vector<std::pair<usize, char32_t>> idx;
  for (auto [i, c] : s.char_indices()) idx.emplace_back(i, c);
  EXPECT_EQ(idx, (std::vector<std::pair<usize, char32_t>>{{0, U'a'}, {1, U'\u00E9'}, {3, U'\u20AC'}, {6, U'\U0001F600'}}));
  // One iterator is drawn from both ends, so the second call from the back must continue at 3, and
  // indices must count from the start of the text even when going backwards.
  auto ci = s.char_indices();
  EXPECT_EQ(ci.next_back()->index, 6u);
  EXPECT_EQ(ci.next()->index, 0u);
  EXPECT_EQ(ci.next_back()->index, 3u);
  usize n = 0;
  for (keel::u8 b : s.bytes()) n += b != 0;
  EXPECT_EQ(n, 10u);
}

TEST(StrUtf16, EncodesSurrogatePairs) {
  std::vector<u16> units;
  for (u16 u : Str("a\xC3\xA9\xF0\x9F\x98\x80").encode_utf16()) units.push_back(u);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD800 + 0x3D = 0xD83D, and its
  // lower ten, 0x200, give 0xDC00 + 0x200 = 0xDE00.
  EXPECT_EQ(units, (std::vector<u16>{0x61, 0xE9, 0xD83D, 0xDE00}));
}

}  // namespace
