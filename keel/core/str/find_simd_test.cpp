// Str::find with the vector prefilter and with Two-Way alone, against string_view::find: random
// texts over small alphabets (dense candidates), every needle length from 2 to 70 at every
// position near the ends, and periodic texts where the prefilter gives up and Two-Way takes over.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "keel/core/str/str.hpp"
#include "keel/core/str/utf8_simd.hpp"

namespace {

namespace simd = keel::core::str::simd;
using keel::core::str::Str;

std::string_view::size_type keel_find(const std::string& h, const std::string& n) {
  auto r = Str(h.data(), h.size()).find(Str(n.data(), n.size()));
  return r.is_some() ? *r : std::string_view::npos;
}

class Find : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    simd::force_find_portable(GetParam());
    ASSERT_EQ(simd::find_vector_enabled(), !GetParam());
  }
  void TearDown() override { simd::force_find_portable(false); }
  void check(const std::string& h, const std::string& n) {
    ASSERT_EQ(keel_find(h, n), std::string_view(h).find(n)) << "needle '" << n << "' in " << h.size() << " bytes";
  }
};
INSTANTIATE_TEST_SUITE_P(Forms, Find, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "two_way" : "vector"); });

TEST_P(Find, RandomTextsOverSmallAlphabets) {
  std::mt19937_64 rng(3);
  for (int t = 0; t < 20000; ++t) {
    const int alphabet = 1 + int(rng() % 4);
    std::string h(rng() % 400, 'a'), n(1 + rng() % 24, 'a');
    for (auto& c : h) c = char('a' + rng() % alphabet);
    if (rng() % 2 && h.size() >= n.size()) {
      n = h.substr(rng() % (h.size() - n.size() + 1), n.size());  // present at least once
    } else {
      for (auto& c : n) c = char('a' + rng() % alphabet);
    }
    check(h, n);
    if (HasFatalFailure()) return;
  }
}

TEST_P(Find, EveryNeedleLengthAtTheEnds) {
  std::mt19937_64 rng(5);
  for (size_t len : {2, 3, 4, 31, 32, 33, 63, 64, 65, 100, 300}) {
    std::string h(len, 'x');
    for (auto& c : h) c = char('a' + rng() % 26);
    for (size_t m = 2; m <= 70 && m <= len; ++m)
      for (size_t at : {size_t(0), size_t(1), len - m, len / 2 < len - m ? len / 2 : 0}) {
        std::string n = h.substr(at, m);
        check(h, n);
        n.back() = char(n.back() == 'z' ? 'y' : 'z');  // nearly there
        check(h, n);
        if (HasFatalFailure()) return;
      }
  }
}

TEST_P(Find, PeriodicTextsStayCorrectWhereThePrefilterGivesUp) {
  // Every position matches the needle's first, middle and last bytes: the prefilter runs out of
  // budget and Two-Way finishes from where it stopped.
  for (size_t m : {3, 5, 16, 33, 64, 200}) {
    std::string n(m, 'a');
    n[1] = 'b';
    std::string h(1 << 16, 'a');
    check(h, n);
    h.replace(h.size() - m, m, n);
    check(h, n);
    h.replace(40000, m, n);
    check(h, n);
    if (HasFatalFailure()) return;
  }
  // Multi-byte characters: the cut where Two-Way resumes may fall inside one.
  std::string h;
  for (int i = 0; i < 5000; ++i) h += "\xC3\xA9";  // é
  std::string n = "\xC3\xA9\xC3\xA9\xC3\xA9" "e";
  check(h, n);
  h += n;
  check(h, n);
}

}  // namespace
