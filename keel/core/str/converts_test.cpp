// UTF-8 validation: the edge cases as a table, then differential checks against an arithmetic
// reference decoder and glibc's mbrtowc on exhaustive short inputs and random byte strings.
#include "keel/core/str/converts.hpp"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keel/core/char/methods.hpp"
#include "keel/core/str/count.hpp"
#include "keel/core/str/utf8_simd.hpp"
#include "keel/keel.hpp"

namespace {

using keel::u8;
using keel::usize;
using keel::core::str::from_utf8;

struct Outcome {
  bool ok;
  usize valid_up_to;
  int error_len;  // -1: absent
  bool operator==(const Outcome&) const = default;
};

std::string show(const Outcome& o) {
  if (o.ok) return "ok";
  return "err(" + std::to_string(o.valid_up_to) + ", " + (o.error_len < 0 ? "None" : std::to_string(o.error_len)) + ")";
}

std::string hex(const u8* p, usize n) {
  std::string s;
  char b[4];
  for (usize i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

Outcome keel_outcome(const u8* p, usize n) {
  auto r = from_utf8(keel::core::slice::Slice<const u8>(p, n));
  if (r.is_ok()) {
    if (n) {
      EXPECT_EQ(static_cast<const void*>((*r).data()), static_cast<const void*>(p));
    }
    EXPECT_EQ((*r).len(), n);
    return {true, n, -1};
  }
  auto e = r.unwrap_err();
  return {false, e.valid_up_to(), e.error_len().is_some() ? int(*e.error_len()) : -1};
}

// Reference: a prefix is acceptable when some scalar's encoding starts with it. Decides by the
// range of code points that the prefix can still reach, computed arithmetically.
bool valid_prefix(const u8* p, usize k) {
  u8 b0 = p[0];
  int n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || int(k) > n) return false;
  for (usize i = 1; i < k; ++i)
    if ((p[i] & 0xC0) != 0x80) return false;
  unsigned lo = n == 1 ? b0 : (b0 & (0x7F >> n)), hi = lo;
  for (int i = 1; i < n; ++i) {
    unsigned c = i < int(k) ? (p[i] & 0x3F) : 0;
    lo = (lo << 6) | (i < int(k) ? c : 0x00);
    hi = (hi << 6) | (i < int(k) ? c : 0x3F);
  }
  unsigned min_cp[] = {0, 0, 0x80, 0x800, 0x10000}, max_cp[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  unsigned a = std::max(lo, min_cp[n]), b = std::min(hi, max_cp[n]);
  if (a > b) return false;
  // Some value in [a, b] outside the surrogates?
  if (a >= 0xD800 && b <= 0xDFFF) return false;
  return true;
}

Outcome reference_outcome(const u8* p, usize n) {
  usize i = 0;
  while (i < n) {
    u8 b0 = p[i];
    int w = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (!valid_prefix(p + i, 1)) return {false, i, 1};
    for (int k = 2; k <= w; ++k) {
      if (i + k > n) return {false, i, -1};
      if (!valid_prefix(p + i, k)) return {false, i, k - 1};
    }
    i += w;
  }
  return {true, n, -1};
}

// glibc: where mbrtowc stops decoding, and whether it got through. glibc also decodes the
// 4-byte forms of values above U+10FFFF; those count as a stop here.
Outcome glibc_outcome(const u8* p, usize n) {
  std::mbstate_t st{};
  usize i = 0;
  while (i < n) {
    wchar_t wc;
    size_t r = std::mbrtowc(&wc, reinterpret_cast<const char*>(p + i), n - i, &st);
    if (r == 0) r = 1;  // the NUL character
    if (r == size_t(-1) || r == size_t(-2) || uint32_t(wc) > 0x10FFFF) return {false, i, r == size_t(-2) ? -1 : -2};
    i += r;
  }
  return {true, n, -1};
}

class Utf8Validation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { have_glibc_utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr; }
  static inline bool have_glibc_utf8 = false;

  // Checks one input against both oracles; `p` is copied to every alignment 0..7.
  void check(const u8* p, usize n, bool against_glibc = true) {
    alignas(16) static u8 buf[4096 + 16];
    for (usize off = 0; off < 8; off += (n > 64 ? 3 : 1)) {
      if (n) memcpy(buf + off, p, n);
      Outcome k = keel_outcome(buf + off, n);
      Outcome r = reference_outcome(buf + off, n);
      ASSERT_EQ(k, r) << hex(p, n) << " keel " << show(k) << " reference " << show(r) << " offset " << off;
      if (against_glibc && have_glibc_utf8) {
        Outcome g = glibc_outcome(buf + off, n);
        ASSERT_EQ(k.ok, g.ok) << hex(p, n);
        ASSERT_EQ(k.valid_up_to, g.valid_up_to) << hex(p, n);
      }
    }
  }
};

TEST_F(Utf8Validation, EdgeCases) {
  struct Case {
    std::vector<u8> bytes;
    Outcome want;
  };
  const Case cases[] = {
      {{0x66, 0x6F, 0x80}, {false, 2, 1}},
      {{0xE2, 0x82}, {false, 0, -1}},
      {{0xE2, 0x82, 0x41}, {false, 0, 2}},
      {{0xED, 0xA0, 0x80}, {false, 0, 1}},        // surrogate
      {{0xC0, 0x80}, {false, 0, 1}},              // overlong NUL
      {{0xE0, 0x80, 0x80}, {false, 0, 1}},        // overlong
      {{0xF0, 0x8F, 0xBF, 0xBF}, {false, 0, 1}},  // overlong
      {{0xF4, 0x90, 0x80, 0x80}, {false, 0, 1}},  // above U+10FFFF
      {{0xF0, 0x9F, 0x98}, {false, 0, -1}},
      {{0xF0, 0x9F, 0x98, 0x41}, {false, 0, 3}},
      {{0xF0, 0x9F, 0x41}, {false, 0, 2}},
      {{0xF5, 0x80, 0x80, 0x80}, {false, 0, 1}},
      {{0xFF}, {false, 0, 1}},
      {{0x80}, {false, 0, 1}},
      {{0xC2}, {false, 0, -1}},
      {{0xC2, 0x41}, {false, 0, 1}},
      {{0x41, 0xED, 0x9F, 0xBF}, {true, 4, -1}},   // U+D7FF
      {{0xEE, 0x80, 0x80}, {true, 3, -1}},         // U+E000
      {{0xF4, 0x8F, 0xBF, 0xBF}, {true, 4, -1}},   // U+10FFFF
      {{0xEF, 0xBF, 0xBF, 0xC2, 0x80}, {true, 5, -1}},
      {{}, {true, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.bytes.data(), c.bytes.size()));
    Outcome got = keel_outcome(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(got, c.want) << show(got);
    check(c.bytes.data(), c.bytes.size());
  }
}

TEST_F(Utf8Validation, ErrorForms) {
  auto e1 = from_utf8(keel::core::slice::Slice<const u8>((const u8*)"fo\x80", 3)).unwrap_err();
  EXPECT_EQ(std::string(keel::format("{}", e1).as_str()), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(std::string(keel::format("{:?}", e1).as_str()), "Utf8Error { valid_up_to: 2, error_len: Some(1) }");
  auto e2 = from_utf8(keel::core::slice::Slice<const u8>((const u8*)"ab\xE2\x82", 4)).unwrap_err();
  EXPECT_EQ(std::string(keel::format("{}", e2).as_str()), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(std::string(keel::format("{:?}", e2).as_str()), "Utf8Error { valid_up_to: 2, error_len: None }");
  EXPECT_EQ(std::string(e2.description()), "invalid utf-8: corrupt contents");
  EXPECT_EQ(std::string(keel::format("{:#?}", e1).as_str()),
            "Utf8Error {\n    valid_up_to: 2,\n    error_len: Some(\n        1,\n    ),\n}");
}

// The ASCII block skip: every position of a bad byte inside long ASCII runs at every alignment.
TEST_F(Utf8Validation, BadByteAtEveryPositionOfAsciiRuns) {
  alignas(16) u8 buf[200];
  for (usize off = 0; off < 8; ++off) {
    for (usize len : {15, 16, 17, 31, 32, 33, 100}) {
      memset(buf, 'a', sizeof buf);
      ASSERT_EQ(keel_outcome(buf + off, len), (Outcome{true, len, -1}));
      for (usize pos = 0; pos < len; ++pos) {
        for (u8 bad : {u8(0x80), u8(0xFF), u8(0xC3)}) {
          memset(buf, 'a', sizeof buf);
          buf[off + pos] = bad;
          SCOPED_TRACE(::testing::Message() << "off " << off << " len " << len << " pos " << pos << " bad " << int(bad));
          Outcome want = reference_outcome(buf + off, len);
          ASSERT_EQ(keel_outcome(buf + off, len), want);
          ASSERT_EQ(want.valid_up_to, pos);
        }
      }
    }
  }
  // 1000 ASCII bytes at an odd address.
  std::vector<u8> big(1001, 'x');
  EXPECT_EQ(keel_outcome(big.data() + 1, 1000), (Outcome{true, 1000, -1}));
}

// Every 1- and 2-byte input, every 3-byte input with a non-ASCII lead, and 4-byte inputs over
// the bytes that matter at each position; each also with an ASCII prefix and suffix.
TEST_F(Utf8Validation, ExhaustiveShortInputs) {
  u8 b[8];
  for (int x = 0; x < 256; ++x) {
    b[0] = u8(x);
    check(b, 1);
    for (int y = 0; y < 256; ++y) {
      b[1] = u8(y);
      check(b, 2, x >= 0x80);
    }
  }
  for (int x = 0xC0; x < 256; ++x)
    for (int y = 0; y < 256; ++y)
      for (int z = 0; z < 256; ++z) {
        b[0] = u8(x), b[1] = u8(y), b[2] = u8(z);
        Outcome k = keel_outcome(b, 3), r = reference_outcome(b, 3);
        ASSERT_EQ(k, r) << hex(b, 3);
        if (have_glibc_utf8) {
          Outcome g = glibc_outcome(b, 3);
          ASSERT_EQ(k.ok, g.ok) << hex(b, 3);
          ASSERT_EQ(k.valid_up_to, g.valid_up_to) << hex(b, 3);
        }
      }
  const u8 interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int x = 0xE0; x < 256; ++x)
    for (u8 y : interesting)
      for (u8 z : interesting)
        for (u8 w : interesting) {
          u8 s[6] = {'a', u8(x), y, z, w, 'b'};
          check(s + 1, 4);
          check(s, 6);
          check(s, 5);
        }
}

// Random inputs built from valid scalars, truncated sequences, surrogates, overlong forms and
// random bytes, at random alignments.
TEST_F(Utf8Validation, RandomDifferential) {
  std::mt19937_64 rng(12345);
  auto encode = [](uint32_t c, std::vector<u8>& out) {
    u8 b[4];
    usize n = keel::core::char_::encode_utf8_raw(c, b);
    out.insert(out.end(), b, b + n);
  };
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<u8> v;
    int pieces = int(rng() % 40);
    for (int k = 0; k < pieces; ++k) {
      switch (rng() % 10) {
        case 0: case 1: case 2: v.push_back(u8(rng() % 0x80)); break;
        case 3: encode(0x80 + rng() % 0x780, v); break;
        case 4: { uint32_t c = 0x800 + rng() % 0xF800; if (c >= 0xD800 && c < 0xE000) c += 0x800; encode(c, v); break; }
        case 5: encode(0x10000 + rng() % 0x100000, v); break;
        case 6: { std::vector<u8> t; encode(0x800 + rng() % 0x10F800, t); t.resize(1 + rng() % (t.size() - 1 ? t.size() - 1 : 1)); v.insert(v.end(), t.begin(), t.end()); break; }
        case 7: encode(0xD800 + rng() % 0x800, v); break;  // surrogate bit patterns
        case 8: { uint32_t c = rng() % 0x800; v.push_back(u8(0xE0)); v.push_back(u8(0x80 | (c >> 6))); v.push_back(u8(0x80 | (c & 0x3F))); break; }  // overlong
        default: v.push_back(u8(rng())); break;
      }
    }
    if (iter % 8 == 0) v.insert(v.begin(), 40 + rng() % 60, 'z');  // long ASCII runs before the hard part
    check(v.data(), v.size());
  }
}

TEST(Utf8Count, AgainstByteCountAtEveryAlignment) {
  using keel::core::str::Str;
  using keel::core::str::count::count_chars;
  EXPECT_EQ(count_chars(Str("h\xC3\xA9llo")), 5u);
  std::string two;
  for (int i = 0; i < 500; ++i) two += "\xC3\xA9";
  EXPECT_EQ(count_chars(Str(two.data(), two.size())), 500u);
  std::mt19937 rng(7);
  std::string text;
  const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  while (text.size() < 5000) text += pieces[rng() % 4];
  for (usize off = 0; off < 16; ++off)
    for (usize len : {0, 1, 7, 8, 9, 31, 32, 33, 63, 100, 767, 768, 1535, 1536, 1537, 4000}) {
      // Cut at character boundaries only.
      usize a = off, b = off + len;
      while (a < text.size() && (text[a] & 0xC0) == 0x80) ++a;
      if (b > text.size()) b = text.size();
      while (b < text.size() && (text[b] & 0xC0) == 0x80) ++b;
      if (b < a) b = a;
      usize want = 0;
      for (usize i = a; i < b; ++i) want += (text[i] & 0xC0) != 0x80;
      SCOPED_TRACE(::testing::Message() << a << ".." << b);
      EXPECT_EQ(count_chars(Str(text.data() + a, b - a)), want);
      EXPECT_EQ(keel::core::str::count::do_count_chars(Str(text.data() + a, b - a)), want);
    }
}

}  // namespace

// The vector validator only finds how far the text is certainly valid; the portable one finishes.
// Both paths, forced in turn, against the reference on inputs long enough for the vector form:
// every byte pair, the interesting 3- and 4-byte sequences astride a 64-byte block boundary,
// and random mixed-script texts with a few corrupted bytes.
namespace simd = keel::core::str::simd;

TEST(Utf8Paths, EachPathAgreesWithTheReferenceOnLongInputs) {
  std::vector<simd::Utf8Path> paths = {simd::Utf8Path::Portable};
  if (__builtin_cpu_supports("avx2")) paths.push_back(simd::Utf8Path::Avx2);
  struct Restore {
    ~Restore() { simd::force_utf8_path(simd::Utf8Path::Detect); }
  } restore;
  std::mt19937_64 rng(7);
  const u8 probes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
  std::vector<u8> buf(200);
  auto run = [&](usize n) {
    Outcome k = keel_outcome(buf.data(), n), r = reference_outcome(buf.data(), n);
    ASSERT_EQ(k, r) << hex(buf.data(), n) << " keel " << show(k) << " reference " << show(r);
  };
  for (auto path : paths) {
    simd::force_utf8_path(path);
    ASSERT_EQ(simd::utf8_path(), path);
    SCOPED_TRACE(path == simd::Utf8Path::Avx2 ? "avx2" : "portable");
    for (usize at : {0, 31, 62, 63, 64, 95, 126, 127, 128, 196, 198, 199}) {
      for (unsigned b0 = 0x80; b0 < 0x100; ++b0)
        for (unsigned b1 = 0; b1 < 0x100; ++b1) {
          std::fill(buf.begin(), buf.end(), 'a');
          buf[at] = u8(b0);
          if (at + 1 < buf.size()) buf[at + 1] = u8(b1);
          run(buf.size());
          if (HasFatalFailure()) return;
        }
      for (unsigned b0 = 0xE0; b0 < 0x100; ++b0)
        for (u8 b1 : probes)
          for (u8 b2 : probes)
            for (u8 b3 : probes) {
              std::fill(buf.begin(), buf.end(), 'a');
              const u8 seq[] = {u8(b0), b1, b2, b3};
              for (usize i = 0; i < 4 && at + i < buf.size(); ++i) buf[at + i] = seq[i];
              run(buf.size());
              if (HasFatalFailure()) return;
            }
    }
    // Random texts of 1- to 4-byte characters, valid or with a few bytes changed.
    const char32_t ranges[][2] = {{0x20, 0x7E}, {0xA0, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
    for (int t = 0; t < 3000; ++t) {
      std::string s;
      const usize want = 64 + rng() % 1500;
      const int mix = int(rng() % 4);
      while (s.size() < want) {
        const auto& r = ranges[rng() % 5 < unsigned(mix) + 1 ? rng() % 5 : 0];
        const char32_t c = r[0] + char32_t(rng() % (r[1] - r[0] + 1));
        u8 out[4];
        const usize w = keel::core::char_::encode_utf8_raw(keel::u32(c), out);
        s.append(reinterpret_cast<const char*>(out), w);
      }
      const int corrupt = int(rng() % 3);
      for (int i = 0; i < corrupt; ++i) s[rng() % s.size()] = char(rng());
      buf.assign(s.begin(), s.end());
      run(buf.size());
      if (HasFatalFailure()) return;
    }
    buf.resize(200);
  }
}

// from_utf8_mut gives a writable view of the caller's own bytes, or the same error as from_utf8.
TEST(Utf8Mut, WritableViewOfTheSameBytes) {
  u8 buf[] = {'a', 0xC3, 0xA9, 'Z', '1'};
  auto r = keel::core::str::from_utf8_mut(keel::Slice<u8>(buf, sizeof buf));
  ASSERT_TRUE(r.is_ok());
  keel::core::str::StrMut s = *r;
  EXPECT_EQ(s.as_mut_ptr(), buf);
  EXPECT_EQ(s.len(), sizeof buf);
  s.make_ascii_uppercase();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), sizeof buf), "A\xC3\xA9Z1");
  s.make_ascii_lowercase();
  EXPECT_EQ(std::string(keel::Str(s)), "a\xC3\xA9z1");
  u8 bad[] = {'f', 'o', 0x80};
  auto e = keel::core::str::from_utf8_mut(keel::Slice<u8>(bad, 3));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().valid_up_to(), 2u);
}
