// The two-ended substring search and split against a naive model. The input picks a haystack
// and a needle (possibly empty) over a few characters of one to three bytes, then a sequence of
// front and back steps. Each front match is the leftmost one inside the part not yet searched,
// each back match the rightmost; an empty needle reports each character boundary once. The
// pieces of a split taken from both ends lie one after the other in the text, a separator apart.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "keel/core/str/iter.hpp"
#include "keel/core/str/pattern.hpp"

namespace {

using keel::core::str::Str;
using Match = std::pair<usize, usize>;

struct Model {
  std::string_view h, n;
  usize lo, hi;
  std::vector<usize> bounds;  // the empty needle's boundaries not yet reported
  Model(std::string_view h_, std::string_view n_) : h(h_), n(n_), lo(0), hi(h_.size()) {
    for (usize i = 0; i <= h.size(); ++i)
      if (i == h.size() || (static_cast<uint8_t>(h[i]) & 0xC0) != 0x80) bounds.push_back(i);
  }
  std::optional<Match> front() {
    if (n.empty()) {
      if (bounds.empty()) return std::nullopt;
      usize b = bounds.front();
      bounds.erase(bounds.begin());
      return Match{b, b};
    }
    usize p = h.find(n, lo);
    if (p == std::string_view::npos || p + n.size() > hi) {
      lo = hi;
      return std::nullopt;
    }
    lo = p + n.size();
    return Match{p, lo};
  }
  std::optional<Match> back() {
    if (n.empty()) {
      if (bounds.empty()) return std::nullopt;
      usize b = bounds.back();
      bounds.pop_back();
      return Match{b, b};
    }
    usize p = hi - lo >= n.size() ? h.substr(lo, hi - lo).rfind(n) : std::string_view::npos;
    if (p == std::string_view::npos) {
      hi = lo;
      return std::nullopt;
    }
    hi = lo + p;
    return Match{hi, hi + n.size()};
  }
};

const char* const UNITS[] = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC", "ab", "\xF0\x9F\x98\x80"};

std::string text(FuzzedDataProvider& in, usize max_units) {
  std::string s;
  usize n = in.ConsumeIntegralInRange<usize>(0, max_units);
  for (usize i = 0; i < n && in.remaining_bytes(); ++i) s += UNITS[in.ConsumeIntegral<uint8_t>() % 6];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string needle = text(in, 4);
  std::string hay = text(in, 200);
  std::vector<uint8_t> ops = in.ConsumeRemainingBytes<uint8_t>();
  Str h(hay.data(), hay.size()), n(needle.data(), needle.size());

  // Matches from both ends.
  {
    keel::core::str::pattern::StrSearcher s(h, n);
    Model model(hay, needle);
    for (usize i = 0; i < ops.size() * 8 && i < 4000; ++i) {
      bool back = (ops[i / 8] >> (i % 8)) & 1;
      auto want = back ? model.back() : model.front();
      auto got = back ? s.next_match_back() : s.next_match();
      FUZZ_CHECK(got.is_some() == want.has_value());
      if (want) FUZZ_CHECK(got->start == want->first && got->end == want->second);
    }
  }
  // Steps from both ends tile the haystack once.
  {
    using keel::core::str::pattern::SearchStep;
    keel::core::str::pattern::StrSearcher s(h, n);
    usize front = 0, back = hay.size();
    bool front_done = false, back_done = false;
    for (usize i = 0; !front_done || !back_done; ++i) {
      bool from_back = front_done || (!back_done && !ops.empty() && (ops[(i / 8) % ops.size()] >> (i % 8)) & 1);
      SearchStep st = from_back ? s.next_back() : s.next();
      if (st.kind == SearchStep::Done) {
        (from_back ? back_done : front_done) = true;
        continue;
      }
      FUZZ_CHECK(st.a <= st.b);
      if (from_back) {
        FUZZ_CHECK(st.b == back);
        back = st.a;
      } else {
        FUZZ_CHECK(st.a == front);
        front = st.b;
      }
      FUZZ_CHECK(front <= back);
      FUZZ_CHECK(h.is_char_boundary(st.a) && h.is_char_boundary(st.b));
      if (st.kind == SearchStep::Match) FUZZ_CHECK(hay.compare(st.a, st.b - st.a, needle) == 0);
      FUZZ_CHECK(i < 4 * hay.size() + 8);
    }
    FUZZ_CHECK(front == back);
  }
  // A split from both ends.
  {
    auto it = h.split(n);
    std::vector<Str> fronts, backs;
    for (usize i = 0;; ++i) {
      bool from_back = !ops.empty() && (ops[(i / 8) % ops.size()] >> (i % 8)) & 1;
      auto piece = from_back ? it.next_back() : it.next();
      if (piece.is_none()) break;
      (from_back ? backs : fronts).push_back(*piece);
      FUZZ_CHECK(i < 2 * hay.size() + 4);
    }
    std::vector<Str> pieces = fronts;
    pieces.insert(pieces.end(), backs.rbegin(), backs.rend());
    FUZZ_CHECK(!pieces.empty());
    usize at = 0;
    for (usize i = 0; i < pieces.size(); ++i) {
      FUZZ_CHECK(pieces[i].as_ptr() == h.as_ptr() + at);
      at += pieces[i].len();
      FUZZ_CHECK(at <= hay.size());
      if (i + 1 < pieces.size()) {
        FUZZ_CHECK(hay.compare(at, needle.size(), needle) == 0);
        at += needle.size();
      }
    }
    FUZZ_CHECK(at == hay.size());
  }
  return 0;
}
