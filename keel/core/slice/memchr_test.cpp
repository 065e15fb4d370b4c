// Byte search against a naive loop at every alignment and length 0..300, with several
// occurrences, high bytes, and random inputs; each test runs once per form (portable, AVX2).
#include "keel/core/slice/memchr.hpp"

#include <optional>
#include <string>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>

#include "keel/keel.hpp"

namespace {

using keel::u8;
using keel::usize;
using keel::core::slice::Slice;
using keel::core::slice::memchr::memchr;
using keel::core::slice::memchr::memrchr;

std::optional<usize> naive_first(u8 x, const u8* p, usize n) {
  for (usize i = 0; i < n; ++i)
    if (p[i] == x) return i;
  return std::nullopt;
}
std::optional<usize> naive_last(u8 x, const u8* p, usize n) {
  for (usize i = n; i > 0; --i)
    if (p[i - 1] == x) return i - 1;
  return std::nullopt;
}
std::optional<usize> to_std(keel::core::option::Option<usize> o) {
  return o.is_some() ? std::optional<usize>(*o) : std::nullopt;
}

namespace mc = keel::core::slice::memchr;

class Memchr : public ::testing::TestWithParam<mc::MemchrPath> {
 protected:
  void SetUp() override {
    if (GetParam() == mc::MemchrPath::Avx2 && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    mc::force_memchr_path(GetParam());
  }
  void TearDown() override { mc::force_memchr_path(keel::core::option::None); }
};
INSTANTIATE_TEST_SUITE_P(Forms, Memchr, ::testing::Values(mc::MemchrPath::Portable, mc::MemchrPath::Avx2),
                         [](const auto& info) {
                           return std::string(info.param == mc::MemchrPath::Avx2 ? "avx2" : "portable");
                         });

TEST_P(Memchr, EveryAlignmentLengthAndPosition) {
  alignas(32) u8 buf[352];
  for (usize off = 0; off < 33; ++off)
    for (usize len = 0; len <= 300; len += (len < 80 ? 1 : 7)) {
      const u8* p = buf + off;
      // Absent, then present at each position alone, then at two positions.
      for (u8 x : {u8(0x00), u8(0x80), u8(0xFF), u8('x')}) {
        u8 filler = x == 0x80 ? 0x7F : 0x80;  // a neighbour that differs in the top or low bit
        memset(buf, filler, sizeof buf);
        ASSERT_FALSE(memchr(x, Slice<const u8>(p, len)).is_some());
        ASSERT_FALSE(memrchr(x, Slice<const u8>(p, len)).is_some());
        for (usize i = 0; i < len; ++i) {
          memset(buf, filler, sizeof buf);
          buf[off + i] = x;
          SCOPED_TRACE(::testing::Message() << "off " << off << " len " << len << " at " << i << " x " << int(x));
          ASSERT_EQ(to_std(memchr(x, Slice<const u8>(p, len))), i);
          ASSERT_EQ(to_std(memrchr(x, Slice<const u8>(p, len))), i);
          usize j = (i * 7 + 3) % len;
          buf[off + j] = x;
          ASSERT_EQ(to_std(memchr(x, Slice<const u8>(p, len))), naive_first(x, p, len));
          ASSERT_EQ(to_std(memrchr(x, Slice<const u8>(p, len))), naive_last(x, p, len));
        }
        // Bytes just outside the slice are not seen.
        memset(buf, filler, sizeof buf);
        if (off > 0) buf[off - 1] = x;
        buf[off + len] = x;
        ASSERT_FALSE(memchr(x, Slice<const u8>(p, len)).is_some());
        ASSERT_FALSE(memrchr(x, Slice<const u8>(p, len)).is_some());
      }
    }
}

TEST_P(Memchr, Examples) {
  u8 b[100];
  memset(b, 'a', sizeof b);
  b[99] = 'z';
  EXPECT_EQ(*memchr('z', Slice<const u8>(b, 100)), 99u);
  EXPECT_EQ(*memchr('a', Slice<const u8>(b, 15)), 0u);
  b[1] = 'z';
  b[50] = 'z';
  EXPECT_EQ(*memrchr('z', Slice<const u8>(b, 100)), 99u);
  EXPECT_EQ(*memrchr('z', Slice<const u8>(b, 99)), 50u);
  EXPECT_EQ(*memrchr('z', Slice<const u8>(b, 50)), 1u);
}

TEST_P(Memchr, RandomAgainstNaive) {
  std::mt19937_64 rng(11);
  std::vector<u8> v(5000);
  for (int iter = 0; iter < 20000; ++iter) {
    usize len = rng() % 600, off = rng() % 64;
    int alphabet = 1 + int(rng() % 255);
    for (usize i = 0; i < off + len; ++i) v[i] = u8(rng() % alphabet + (rng() % 2) * 128);
    u8 x = u8(rng() % 256);
    const u8* p = v.data() + off;
    ASSERT_EQ(to_std(memchr(x, Slice<const u8>(p, len))), naive_first(x, p, len));
    ASSERT_EQ(to_std(memrchr(x, Slice<const u8>(p, len))), naive_last(x, p, len));
  }
}

// Each form on its own, and the entry points (with their inlined short path) as callers see them,
// against the C library's memchr and memrchr: texts at every alignment 0..63 and every length
// 0..300 with the byte absent and at every position, the byte also lying just outside the text;
// then texts that touch an inaccessible page on either side or straddle a page boundary, so that
// a read past either end faults.
struct Form {
  const char* name;
  keel::core::option::Option<usize> (*first)(u8, Slice<const u8>) noexcept;
  keel::core::option::Option<usize> (*last)(u8, Slice<const u8>) noexcept;
  bool needs_avx2;
};
keel::core::option::Option<usize> entry_first(u8 x, Slice<const u8> t) noexcept { return memchr(x, t); }
keel::core::option::Option<usize> entry_last(u8 x, Slice<const u8> t) noexcept { return memrchr(x, t); }
const Form FORMS[] = {
    {"portable", &mc::memchr_portable, &mc::memrchr_portable, false},
    {"avx2", &mc::memchr_avx2, &mc::memrchr_avx2, true},
    {"entry", &entry_first, &entry_last, false},
};

std::optional<usize> oracle_first(u8 x, const u8* p, usize n) {
  const void* r = n ? ::memchr(p, x, n) : nullptr;
  return r ? std::optional<usize>(static_cast<const u8*>(r) - p) : std::nullopt;
}
std::optional<usize> oracle_last(u8 x, const u8* p, usize n) {
  const void* r = n ? ::memrchr(p, x, n) : nullptr;
  return r ? std::optional<usize>(static_cast<const u8*>(r) - p) : std::nullopt;
}

// Every position of one `x` in `p[0..n)` (which holds `filler`), and none; then `x` at the
// first and the last position together.
void check_every_position(const Form& f, u8* p, usize n, u8 x, u8 filler) {
  memset(p, filler, n);
  ASSERT_EQ(to_std(f.first(x, Slice<const u8>(p, n))), std::nullopt) << f.name << " len " << n;
  ASSERT_EQ(to_std(f.last(x, Slice<const u8>(p, n))), std::nullopt) << f.name << " len " << n;
  for (usize i = 0; i < n; ++i) {
    p[i] = x;
    ASSERT_EQ(to_std(f.first(x, Slice<const u8>(p, n))), oracle_first(x, p, n)) << f.name << " len " << n << " at " << i;
    ASSERT_EQ(to_std(f.last(x, Slice<const u8>(p, n))), oracle_last(x, p, n)) << f.name << " len " << n << " at " << i;
    p[i] = filler;
  }
  if (n >= 2) {
    p[0] = p[n - 1] = x;
    ASSERT_EQ(to_std(f.first(x, Slice<const u8>(p, n))), 0u) << f.name << " len " << n;
    ASSERT_EQ(to_std(f.last(x, Slice<const u8>(p, n))), n - 1) << f.name << " len " << n;
    p[0] = p[n - 1] = filler;
  }
}

bool runs(const Form& f) { return !f.needs_avx2 || __builtin_cpu_supports("avx2"); }

TEST(MemchrForms, EveryAlignmentLengthAndPositionAgainstLibc) {
  alignas(64) static u8 buf[64 + 64 + 300 + 64];
  for (const Form& f : FORMS) {
    if (!runs(f)) continue;
    for (usize off = 0; off < 64; ++off)
      for (usize len = 0; len <= 300; ++len) {
        memset(buf, '!', sizeof buf);  // the byte sought, around the text
        check_every_position(f, buf + 64 + off, len, '!', 'a');
      }
  }
}

// Two accessible pages between two inaccessible ones.
class GuardedPages {
 public:
  GuardedPages() {
    page_ = static_cast<usize>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    base_ = static_cast<u8*>(m);
    EXPECT_EQ(mprotect(base_, page_, PROT_NONE), 0);
    EXPECT_EQ(mprotect(base_ + 3 * page_, page_, PROT_NONE), 0);
  }
  ~GuardedPages() { munmap(base_, 4 * page_); }
  u8* begin() const { return base_ + page_; }         // just after the first guard page
  u8* middle() const { return base_ + 2 * page_; }    // the boundary between the two pages
  u8* end() const { return base_ + 3 * page_; }       // just before the second guard page

 private:
  usize page_;
  u8* base_;
};

TEST(MemchrForms, TextsAtPageBoundariesReadNothingOutside) {
  GuardedPages g;
  for (const Form& f : FORMS) {
    if (!runs(f)) continue;
    for (usize len = 0; len <= 300; ++len) {
      SCOPED_TRACE(::testing::Message() << f.name << " len " << len);
      check_every_position(f, g.begin(), len, 0, 0xFF);   // starts after a guard page
      check_every_position(f, g.end() - len, len, 0, 0xFF);  // ends before one
      // Across the boundary of the two pages, from 64 bytes before it to 64 bytes after.
      for (usize before = 0; before <= 64 && before <= len; ++before)
        if (len - before <= 64) check_every_position(f, g.middle() - before, len, 0x80, 0x7F);
    }
    // A full page against each guard.
    const usize page = usize(g.end() - g.middle());
    check_every_position(f, g.begin(), page, 'z', 'y');
    check_every_position(f, g.middle(), page, 'z', 'y');
  }
}

// Texts long enough for the backward search to read two streams, at a few alignments of either
// end: the byte absent, in the unaligned last vector, on either side of the middle where the two
// halves meet, in both halves at once (the upper one is the answer), and in the few bytes below
// both halves; against the C library.
TEST(MemchrForms, LongTextsAgainstLibc) {
  const usize longest = mc::detail::TWO_STREAMS_MIN + 3 * 4096 + 77;
  std::vector<u8> v(longest + 64, 'a');
  for (const Form& f : FORMS) {
    if (!runs(f) || std::string(f.name) == "portable") continue;
    for (usize off : {0, 1, 31, 37})
      for (usize len : {longest, longest - 200, mc::detail::TWO_STREAMS_MIN + 33}) {
        u8* p = v.data() + off;
        std::vector<std::vector<usize>> cases = {{}, {len - 1}, {len - 40}, {len - 300}, {0}, {5}, {130}, {290}};
        for (usize d = 0; d <= 600; d += 13) {
          cases.push_back({len / 2 - 300 + d});
          cases.push_back({len / 4, len / 2 - 300 + d});  // the lower half's match is seen first
        }
        cases.push_back({len / 2 - 1000, len / 2 + 1000});
        cases.push_back({3, len / 2 - 200});
        cases.push_back({3, len / 2 + 200});
        for (const auto& at : cases) {
          for (usize i : at) p[i] = '!';
          SCOPED_TRACE(::testing::Message() << f.name << " off " << off << " len " << len << " at "
                                            << (at.empty() ? std::string("none") : std::to_string(at.back())));
          ASSERT_EQ(to_std(f.last('!', Slice<const u8>(p, len))), oracle_last('!', p, len));
          for (usize i : at) p[i] = 'a';
        }
      }
  }
}

// The forced form is the one the entry points run past the short texts.
TEST(MemchrForms, ForcedFormRunsThroughTheEntryPoints) {
  std::vector<u8> v(1000, 'a');
  v[700] = 'b';
  v[900] = 'b';
  for (auto path : {mc::MemchrPath::Portable, mc::MemchrPath::Avx2}) {
    if (path == mc::MemchrPath::Avx2 && !__builtin_cpu_supports("avx2")) continue;
    mc::force_memchr_path(path);
    EXPECT_EQ(to_std(memchr('b', Slice<const u8>(v.data(), v.size()))), 700u);
    EXPECT_EQ(to_std(mc::memchr_chosen('b', Slice<const u8>(v.data(), v.size()))), 700u);
    EXPECT_EQ(to_std(memrchr('b', Slice<const u8>(v.data(), v.size()))), 900u);
    EXPECT_EQ(to_std(mc::memrchr_chosen('b', Slice<const u8>(v.data(), 800))), 700u);
  }
  mc::force_memchr_path(keel::core::option::None);
  EXPECT_EQ(to_std(mc::memchr_chosen('b', Slice<const u8>(v.data(), v.size()))), 700u);
}

}  // namespace
