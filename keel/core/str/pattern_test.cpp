// The two-way substring search and the character search, against std::string_view::find on
// texts over small alphabets (which make periodic needles common), in both directions, and the
// search steps' invariants.
#include "keel/core/str/pattern.hpp"

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "keel/keel.hpp"

namespace {

using keel::usize;
using keel::core::str::Str;
using keel::core::str::pattern::CharSearcher;
using keel::core::str::pattern::SearchStep;
using keel::core::str::pattern::StrSearcher;

using Matches = std::vector<std::pair<usize, usize>>;

Matches forward(std::string_view h, std::string_view n) {
  StrSearcher s(Str(h.data(), h.size()), Str(n.data(), n.size()));
  Matches out;
  while (auto m = s.next_match()) out.emplace_back(m->start, m->end);
  return out;
}
Matches backward(std::string_view h, std::string_view n) {
  StrSearcher s(Str(h.data(), h.size()), Str(n.data(), n.size()));
  Matches out;
  while (auto m = s.next_match_back()) out.emplace_back(m->start, m->end);
  return out;
}
// Non-overlapping matches left to right / right to left by string_view.
// (The empty needle matches at every character boundary.)
Matches boundaries(std::string_view h) {
  Matches out;
  for (usize i = 0; i <= h.size(); ++i)
    if (i == h.size() || (h[i] & 0xC0) != 0x80) out.emplace_back(i, i);
  return out;
}
Matches ref_forward(std::string_view h, std::string_view n) {
  if (n.empty()) return boundaries(h);
  Matches out;
  for (usize p = 0; (p = h.find(n, p)) != std::string_view::npos; p += n.size()) out.emplace_back(p, p + n.size());
  return out;
}
Matches ref_backward(std::string_view h, std::string_view n) {
  if (n.empty()) {
    Matches b = boundaries(h);
    return Matches(b.rbegin(), b.rend());
  }
  Matches out;
  usize end = h.size();
  while (end >= n.size()) {
    usize p = h.substr(0, end).rfind(n);
    if (p == std::string_view::npos) break;
    out.emplace_back(p, p + n.size());
    end = p;
  }
  return out;
}

// Every step from one end: adjacent ranges covering the haystack, matches where string_view
// finds them (the matches and rejects together are the match iteration).
void check_steps(std::string_view h, std::string_view n) {
  StrSearcher s(Str(h.data(), h.size()), Str(n.data(), n.size()));
  usize pos = 0;
  Matches m;
  for (;;) {
    SearchStep st = s.next();
    if (st.kind == SearchStep::Done) break;
    ASSERT_EQ(st.a, pos);
    ASSERT_LE(st.a, st.b);
    if (st.kind == SearchStep::Match) m.emplace_back(st.a, st.b);
    else ASSERT_LT(st.a, st.b);
    pos = st.b;
  }
  ASSERT_EQ(pos, h.size());
  ASSERT_EQ(m, ref_forward(h, n));
  StrSearcher b(Str(h.data(), h.size()), Str(n.data(), n.size()));
  usize end = h.size();
  Matches mb;
  for (;;) {
    SearchStep st = b.next_back();
    if (st.kind == SearchStep::Done) break;
    ASSERT_EQ(st.b, end);
    if (st.kind == SearchStep::Match) mb.emplace_back(st.a, st.b);
    end = st.a;
  }
  ASSERT_EQ(end, 0u);
  ASSERT_EQ(mb, ref_backward(h, n));
}

TEST(StrSearcher, Examples) {
  EXPECT_EQ(forward("aaab", "aab"), (Matches{{1, 4}}));
  EXPECT_EQ(forward("ab", "abc"), Matches{});
  EXPECT_EQ(forward("ab", ""), (Matches{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(backward("ab", ""), (Matches{{2, 2}, {1, 1}, {0, 0}}));
  EXPECT_EQ(forward("", ""), (Matches{{0, 0}}));
  EXPECT_EQ(forward("abababab", "abab"), (Matches{{0, 4}, {4, 8}}));
  EXPECT_EQ(backward("abababab", "abab"), (Matches{{4, 8}, {0, 4}}));
  EXPECT_EQ(forward("aaaaa", "aa"), (Matches{{0, 2}, {2, 4}}));
  EXPECT_EQ(backward("aaaaa", "aa"), (Matches{{3, 5}, {1, 3}}));
  // The empty needle matches at character boundaries only.
  EXPECT_EQ(forward("\xC3\xA9x", ""), (Matches{{0, 0}, {2, 2}, {3, 3}}));
  // Long-period needle.
  EXPECT_EQ(forward("xxabcdefgxabcdefg", "abcdefg"), (Matches{{2, 9}, {10, 17}}));
  for (const char* h : {"aaab", "abababab", "ab", "", "xyz"}) {
    SCOPED_TRACE(h);
    check_steps(h, "ab");
    check_steps(h, "");
  }
}

TEST(StrSearcher, RandomSmallAlphabetsAgainstStringView) {
  std::mt19937_64 rng(2024);
  for (int alpha : {2, 3, 4}) {
    for (int iter = 0; iter < 6000; ++iter) {
      std::string h, n;
      int hl = int(rng() % 70), nl = 1 + int(rng() % 12);
      for (int i = 0; i < hl; ++i) h += char('a' + rng() % alpha);
      // Needles from the haystack itself half the time, so that they occur.
      if (hl >= nl && rng() % 2) n = h.substr(rng() % (hl - nl + 1), nl);
      else for (int i = 0; i < nl; ++i) n += char('a' + rng() % alpha);
      SCOPED_TRACE(h + " / " + n);
      ASSERT_EQ(forward(h, n), ref_forward(h, n));
      ASSERT_EQ(backward(h, n), ref_backward(h, n));
      if (iter % 4 == 0) check_steps(h, n);
    }
  }
}

TEST(StrSearcher, PeriodicNeedlesAndNonAsciiText) {
  std::mt19937_64 rng(77);
  const char* units[] = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC"};
  for (int iter = 0; iter < 3000; ++iter) {
    // A needle that repeats a short word, perhaps with a different last unit.
    std::string word, n, h;
    int wl = 1 + int(rng() % 3);
    for (int i = 0; i < wl; ++i) word += units[rng() % 4];
    int reps = 1 + int(rng() % 5);
    for (int i = 0; i < reps; ++i) n += word;
    if (rng() % 3 == 0) n += units[rng() % 4];
    int parts = int(rng() % 12);
    for (int i = 0; i < parts; ++i) h += rng() % 2 ? word : std::string(units[rng() % 4]);
    SCOPED_TRACE(h + " / " + n);
    ASSERT_EQ(forward(h, n), ref_forward(h, n));
    ASSERT_EQ(backward(h, n), ref_backward(h, n));
    check_steps(h, n);
  }
}

TEST(StrSearcher, MixedFrontAndBackSearchMeetInTheMiddle) {
  std::string h = "ab_ab_ab_ab_ab";
  StrSearcher s(Str(h.data(), h.size()), Str("ab"));
  EXPECT_EQ(s.next_match()->start, 0u);
  EXPECT_EQ(s.next_match_back()->start, 12u);
  EXPECT_EQ(s.next_match()->start, 3u);
  EXPECT_EQ(s.next_match_back()->start, 9u);
  EXPECT_EQ(s.next_match()->start, 6u);
  // The ends have met at 6: neither finds that match again, nor anything else.
  EXPECT_TRUE(s.next_match_back().is_none());
  EXPECT_TRUE(s.next_match().is_none());
  EXPECT_TRUE(s.next_match_back().is_none());
}

// The matches of a searcher driven from both ends, by a naive model: the front takes the
// leftmost match inside the range not yet searched, the back the rightmost; an empty needle
// hands out each character boundary once, from whichever end asks.
struct MixedModel {
  std::string_view h, n;
  usize lo, hi;
  Matches bounds;  // the empty needle's boundaries not yet reported
  MixedModel(std::string_view h_, std::string_view n_) : h(h_), n(n_), lo(0), hi(h_.size()), bounds(boundaries(h_)) {}
  std::optional<std::pair<usize, usize>> front() {
    if (n.empty()) {
      if (bounds.empty()) return std::nullopt;
      auto m = bounds.front();
      bounds.erase(bounds.begin());
      return m;
    }
    usize p = h.find(n, lo);
    if (p == std::string_view::npos || p + n.size() > hi) {
      lo = hi;
      return std::nullopt;
    }
    lo = p + n.size();
    return std::make_pair(p, lo);
  }
  std::optional<std::pair<usize, usize>> back() {
    if (n.empty()) {
      if (bounds.empty()) return std::nullopt;
      auto m = bounds.back();
      bounds.pop_back();
      return m;
    }
    usize p = hi - lo >= n.size() ? h.substr(lo, hi - lo).rfind(n) : std::string_view::npos;
    if (p == std::string_view::npos) {
      hi = lo;
      return std::nullopt;
    }
    hi = lo + p;
    return std::make_pair(hi, hi + n.size());
  }
};

TEST(StrSearcher, BothEndsMeetAndNeverCrossAgainstModel) {
  std::mt19937_64 rng(515);
  const char* units[] = {"a", "b", "\xC3\xA9"};
  for (int iter = 0; iter < 20000; ++iter) {
    std::string h, n;
    int hl = int(rng() % 14), nl = int(rng() % 4);
    for (int i = 0; i < hl; ++i) h += units[rng() % 3];
    for (int i = 0; i < nl; ++i) n += units[rng() % 2];
    StrSearcher s(Str(h.data(), h.size()), Str(n.data(), n.size()));
    MixedModel model(h, n);
    std::string ops;
    for (int k = 0; k < hl + 4; ++k) {
      bool back = rng() % 2;
      ops += back ? 'B' : 'F';
      SCOPED_TRACE(h + " / " + n + " / " + ops);
      auto want = back ? model.back() : model.front();
      auto got = back ? s.next_match_back() : s.next_match();
      ASSERT_EQ(got.is_some(), want.has_value());
      if (want) ASSERT_EQ(std::make_pair(got->start, got->end), *want);
    }
  }
}

// Steps from both ends tile the haystack: the front's ranges run on from 0, the back's down
// from the end, and when both are done they have met at one position.
TEST(StrSearcher, MixedStepsTileTheHaystackOnce) {
  std::mt19937_64 rng(99);
  const char* units[] = {"a", "b", "\xE2\x82\xAC"};
  for (int iter = 0; iter < 5000; ++iter) {
    std::string h, n;
    int hl = int(rng() % 12), nl = int(rng() % 3);
    for (int i = 0; i < hl; ++i) h += units[rng() % 3];
    for (int i = 0; i < nl; ++i) n += units[rng() % 3];
    SCOPED_TRACE(h + " / " + n);
    StrSearcher s(Str(h.data(), h.size()), Str(n.data(), n.size()));
    usize front = 0, back = h.size();
    usize empty_matches = 0;
    bool front_done = false, back_done = false;
    while (!front_done || !back_done) {
      bool from_back = front_done || (!back_done && rng() % 2);
      SearchStep st = from_back ? s.next_back() : s.next();
      if (st.kind == SearchStep::Done) {
        (from_back ? back_done : front_done) = true;
        continue;
      }
      ASSERT_LE(st.a, st.b);
      if (from_back) {
        ASSERT_EQ(st.b, back);
        back = st.a;
      } else {
        ASSERT_EQ(st.a, front);
        front = st.b;
      }
      ASSERT_LE(front, back);
      if (st.kind == SearchStep::Match) {
        ASSERT_EQ(h.substr(st.a, st.b - st.a), n);
        empty_matches += st.a == st.b;
      }
    }
    ASSERT_EQ(front, back);
    if (n.empty()) ASSERT_EQ(empty_matches, boundaries(h).size());
  }
}

TEST(CharSearcher, AgainstStringViewFind) {
  std::mt19937_64 rng(3);
  const char32_t chars[] = {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\u00A9'};
  const char* enc[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC2\xA9"};
  for (int iter = 0; iter < 3000; ++iter) {
    std::string h;
    int parts = int(rng() % 30);
    for (int i = 0; i < parts; ++i) h += enc[rng() % 5];
    int k = int(rng() % 5);
    SCOPED_TRACE(h);
    CharSearcher f(Str(h.data(), h.size()), chars[k]);
    Matches got;
    while (auto m = f.next_match()) got.emplace_back(m->start, m->end);
    ASSERT_EQ(got, ref_forward(h, enc[k]));
    CharSearcher b(Str(h.data(), h.size()), chars[k]);
    Matches gotb;
    while (auto m = b.next_match_back()) gotb.emplace_back(m->start, m->end);
    ASSERT_EQ(gotb, ref_backward(h, enc[k]));
  }
}

}  // namespace
