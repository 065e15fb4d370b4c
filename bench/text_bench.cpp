// Text benchmarks: UTF-8 validation, byte search and substring search, each beside its peers in
// the same run.
//
//   from_utf8 on 1 MiB of ASCII, mixed European text and CJK text   vs utfcpp utf8::is_valid,
//                                                                    simdjson::validate_utf8
//   core::slice::memchr::memchr / memrchr, 32 B .. 64 MiB           vs glibc memchr / memrchr
//   StrSearcher (two-way) on English text, 4..32-byte needles,
//   and on periodic worst cases                                     vs glibc memmem,
//                                                                    std::string_view::find
//
// The peers are optional: each is compiled in when its header is found (utfcpp is header-only;
// simdjson needs -lsimdjson).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "keel/core/slice/memchr.hpp"
#include "keel/core/str/utf8_simd.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/core/str/count.hpp"
#include "keel/core/str/pattern.hpp"

#if __has_include(<utf8cpp/utf8.h>)
#include <utf8cpp/utf8.h>
// Set only when the header exists; the same macro guards the benchmark below, so a machine without
// the library still builds the rest of the program.
#define KEEL_BENCH_UTFCPP 1
#endif
#if __has_include(<simdjson.h>)
#include <simdjson.h>
#define KEEL_BENCH_SIMDJSON 1
#endif

namespace {

using keel::u8;
using keel::usize;

constexpr usize MiB = 1 << 20;

// Words are drawn uniformly by index, so repeating one here would raise its frequency. The
// substring cases rely on this list too: a new word that contains one of their needles, such as
// "tapers", would give an early match and end that scan long before the end of the text.
const char* const WORDS[] = {
    "the", "of", "and", "to", "in", "is", "was", "that", "for", "with", "as", "his", "on", "be", "at", "by",
    "this", "had", "not", "are", "but", "from", "or", "have", "an", "they", "which", "one", "you", "were",
    "her", "all", "she", "there", "would", "their", "we", "him", "been", "has", "when", "who", "will",
    "more", "no", "if", "out", "so", "said", "what", "up", "its", "about", "into", "than", "them", "can",
    "only", "other", "new", "some", "could", "time", "these", "two", "may", "then", "do", "first", "any",
    "my", "now", "such", "like", "our", "over", "man", "me", "even", "most", "made", "after", "also",
    "did", "many", "before", "must", "through", "back", "years", "where", "much", "your", "way", "well",
    "down", "should", "because", "each", "just", "those", "people", "how", "too", "little", "state",
    "good", "very", "make", "world", "still", "own", "see", "men", "work", "long", "get", "here",
    "between", "both", "life", "being", "under", "never", "day", "same", "another", "know", "while",
    "last", "might", "us", "great", "old", "year", "off", "come", "since", "against", "go", "came",
    "right", "used", "take", "three", "himself", "few", "house", "use", "during", "without", "again",
    "place", "American", "around", "however", "home", "small", "found", "thought", "went", "say", "part",
    "once", "general", "high", "upon", "school", "every", "don't", "does", "got", "united", "left",
    "number", "course", "war", "until", "always", "away", "something", "fact", "though", "water", "less",
    "public", "put", "think", "almost", "hand", "enough", "far", "took", "head", "yet", "government"};

// Appends a word and a separator until the text reaches n bytes, then cuts it to exactly n. The
// generator is seeded with a constant, so a given n and seed give the same text on each run and
// the peers scan identical bytes. The 64 spare bytes in the reservation absorb the overshoot of
// the last word and separator.
std::string english(usize n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    s += WORDS[rng() % (sizeof WORDS / sizeof *WORDS)];
    s += rng() % 12 == 0 ? ". " : " ";
  }
  // The cut may split a word but not a character, because the words and separators are ASCII.
  s.resize(n);
  return s;
}

// European text: English words with accented words mixed in (about one non-ASCII character in
// eight), cut back to a character boundary.
std::string european(usize n) {
  // Some literals are split in two because a hex escape takes in as many hex digits as follow it:
  // in "\x9F" "e", joining the pieces would make the letter e part of the escape. The same holds
  // before the d, b and e that open other second halves.
  const char* const EU[] = {"f\xC3\xBCr", "\xC3\xA9t\xC3\xA9", "gar\xC3\xA7on", "stra\xC3\x9F" "e", "\xC5\x82\xC3\xB3" "d\xC5\xBA",
                            "se\xC3\xB1or", "\xC3\xA5r", "m\xC3\xB8" "de", "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\xA0", "\xC4\x8D" "esk\xC3\xBD",
                            "d\xC3\xA9j\xC3\xA0", "sch\xC3\xB6n", "\xC3\xBC" "ber", "cr\xC3\xA8me"};
  std::mt19937 rng(2);
  std::string s;
  while (s.size() < n) {
    // One word in three comes from the accented list, and each word there holds at least one
    // two-byte character.
    if (rng() % 3 == 0) s += EU[rng() % (sizeof EU / sizeof *EU)];
    else s += WORDS[rng() % (sizeof WORDS / sizeof *WORDS)];
    s += ' ';
  }
  // The resize can land inside a character. The loop then drops trailing continuation bytes
  // (10xxxxxx) and lead bytes (0xC0 and up) until an ASCII byte is last. A complete final
  // character goes as well: text ending in "caf" C3 A9 loses A9, then C3, and ends in "f". The
  // result can therefore be a few bytes shorter than n.
  s.resize(n);
  while ((s.back() & 0xC0) == 0x80 || (u8)s.back() >= 0xC0) s.pop_back();
  return s;
}

// CJK text: ideographs (3 bytes each) with a space or punctuation now and then.
std::string cjk(usize n) {
  std::mt19937 rng(3);
  std::string s;
  // A step adds three to six bytes and is never cut, so the text needs no trimming at the end. For
  // the 1 MiB used here the length ends between n - 4 and n + 1.
  while (s.size() + 4 < n) {
    // Yields 0x4E00 to 0x9FFE, which lies wholly in the three-byte range of UTF-8 and clear of the
    // surrogates. The next three lines encode it by hand: 0x4E00 gives E4 B8 80.
    unsigned c = 0x4E00 + rng() % (0x9FFF - 0x4E00);
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
    if (rng() % 20 == 0) s += rng() % 2 ? " " : "\xE3\x80\x82";  // U+3002
  }
  return s;
}

// The first call builds the three texts together and later calls return references to them.
// Callers fetch the text before their timed loop, so generation is not measured. The lengths
// differ slightly, which is why throughput is computed from t.size() and not from MiB.
const std::string& text_for(int kind) {
  static const std::string ascii = english(MiB), eu = european(MiB), cj = cjk(MiB);
  return kind == 0 ? ascii : kind == 1 ? eu : cj;
}
// Indexed by the same number as text_for, so the two must keep the same order.
const char* const KIND[] = {"ascii", "european", "cjk"};

// The slice only views the static text. Since the text is valid UTF-8, the validator has no error
// to stop at and must read to the end, which makes t.size() the right byte count per iteration.
void BM_from_utf8_keel(benchmark::State& st) {
  const std::string& t = text_for(int(st.range(0)));
  keel::core::slice::Slice<const u8> b(reinterpret_cast<const u8*>(t.data()), t.size());
  for (auto _ : st) {
    auto r = keel::core::str::from_utf8(b);
    benchmark::DoNotOptimize(r.is_ok());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * t.size());
  st.SetLabel(KIND[st.range(0)]);
}
BENCHMARK(BM_from_utf8_keel)->DenseRange(0, 2);

// The portable validator alone (the processor's vector form switched off).
void BM_from_utf8_keel_portable(benchmark::State& st) {
  // The path is chosen through a call outside the validator, so it is set before the shared
  // benchmark body runs and put back to Detect after it. Without the second call, the forced
  // choice would carry over to benchmarks that run later.
  keel::core::str::simd::force_utf8_path(keel::core::str::simd::Utf8Path::Portable);
  BM_from_utf8_keel(st);
  keel::core::str::simd::force_utf8_path(keel::core::str::simd::Utf8Path::Detect);
}
BENCHMARK(BM_from_utf8_keel_portable)->DenseRange(0, 2);

#ifdef KEEL_BENCH_UTFCPP
void BM_from_utf8_utfcpp(benchmark::State& st) {
  const std::string& t = text_for(int(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(utf8::is_valid(t.begin(), t.end()));
  st.SetBytesProcessed(int64_t(st.iterations()) * t.size());
  st.SetLabel(KIND[st.range(0)]);
}
BENCHMARK(BM_from_utf8_utfcpp)->DenseRange(0, 2);
#endif

#ifdef KEEL_BENCH_SIMDJSON
void BM_from_utf8_simdjson(benchmark::State& st) {
  const std::string& t = text_for(int(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(simdjson::validate_utf8(t.data(), t.size()));
  st.SetBytesProcessed(int64_t(st.iterations()) * t.size());
  st.SetLabel(KIND[st.range(0)]);
}
BENCHMARK(BM_from_utf8_simdjson)->DenseRange(0, 2);
#endif

void BM_count_chars_keel(benchmark::State& st) {
  const std::string& t = text_for(int(st.range(0)));
  keel::core::str::Str s(t.data(), t.size());
  for (auto _ : st) benchmark::DoNotOptimize(keel::core::str::count::count_chars(s));
  st.SetBytesProcessed(int64_t(st.iterations()) * t.size());
  st.SetLabel(KIND[st.range(0)]);
}
BENCHMARK(BM_count_chars_keel)->DenseRange(0, 2);

// Byte search over a buffer without the byte (a full scan), 32 B to 64 MiB.
const std::vector<u8>& scan_buffer() {
  static const std::vector<u8> b = [] {
    // The largest size passed by memchr_sizes is 64 MiB, so a scan stays inside the buffer with 64
    // bytes to spare. A larger size there needs a larger buffer here.
    std::vector<u8> v(64 * MiB + 64);
    std::mt19937 rng(4);
    // Only the letters a to z are written, so the '!' that the benchmarks look for does not occur
    // and each search covers its whole range.
    for (auto& x : v) x = u8('a' + rng() % 26);
    return v;
  }();
  return b;
}
void memchr_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {16, 32, 256, 4096, 16384, 1 << 20, 64 << 20}) b->Arg(n);
}

void BM_memchr_keel(benchmark::State& st) {
  const auto& v = scan_buffer();
  keel::core::slice::Slice<const u8> s(v.data(), usize(st.range(0)));
  for (auto _ : st) {
    // Besides keeping the pointer alive, this makes the compiler assume that memory may have
    // changed, so the search is repeated in each iteration and not computed once ahead of the
    // loop.
    benchmark::DoNotOptimize(s.data());
    auto r = keel::core::slice::memchr::memchr('!', s);
    benchmark::DoNotOptimize(r.is_some());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
BENCHMARK(BM_memchr_keel)->Apply(memchr_sizes);

void BM_memchr_glibc(benchmark::State& st) {
  const auto& v = scan_buffer();
  for (auto _ : st) {
    // A fresh local copy of the pointer passes through DoNotOptimize for the same reason:
    // compilers know memchr as a function without side effects and could otherwise reuse one
    // result.
    const void* p = v.data();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(memchr(p, '!', usize(st.range(0))));
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
BENCHMARK(BM_memchr_glibc)->Apply(memchr_sizes);

// Searches the same prefix of the buffer from its end towards its start; with the byte absent,
// this too is a full scan.
void BM_memrchr_keel(benchmark::State& st) {
  const auto& v = scan_buffer();
  keel::core::slice::Slice<const u8> s(v.data(), usize(st.range(0)));
  for (auto _ : st) {
    benchmark::DoNotOptimize(s.data());
    auto r = keel::core::slice::memchr::memrchr('!', s);
    benchmark::DoNotOptimize(r.is_some());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
BENCHMARK(BM_memrchr_keel)->Apply(memchr_sizes);

void BM_memrchr_glibc(benchmark::State& st) {
  const auto& v = scan_buffer();
  for (auto _ : st) {
    const void* p = v.data();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(memrchr(p, '!', usize(st.range(0))));
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
BENCHMARK(BM_memrchr_glibc)->Apply(memchr_sizes);

// Substring search. Case 0..3: English text, needles of 4, 8, 16, 32 bytes made of English
// words that occur once, at the end, then 6 and 64 bytes (case 4 and 5); cases 6..9: periodic worst cases (a 1 MiB run of 'a' with
// needle "a...ab" of 16, 32, 256 and 1024 bytes: quadratic for a naive search, linear here).
struct SearchCase {
  std::string hay, needle;
};
// Builds the ten cases once, on first use, and returns a reference into the static vector, so the
// views made by the benchmarks stay valid. The order of the cases must match SEARCH_LABEL and the
// range 0 to 9 given at registration.
const SearchCase& search_case(int k) {
  static const std::vector<SearchCase> cases = [] {
    std::vector<SearchCase> cs;
    const char* needles[] = {"vxqz", "quixotic", "unquestionable w", "thirty-two byte needle, at last.", "tapers",
                             "a sixty-four byte needle made of words that English text has too"};
    for (const char* n : needles) {
      // The same seed gives these cases the same 1 MiB of text. The needle is appended to it, so
      // the match lies at offset 1 MiB and a search has to pass over the whole text first.
      std::string h = english(MiB, 9);
      h += n;
      cs.push_back({h, n});
    }
    for (usize m : {16, 32, 256, 1024}) {
      std::string h(MiB, 'a');
      // The haystack has no 'b', so the search fails after a full scan. With m = 16, a
      // left-to-right comparison agrees on 15 bytes at each position before the last one differs.
      std::string n(m - 1, 'a');
      n += 'b';
      cs.push_back({h, n});
    }
    return cs;
  }();
  return cases[usize(k)];
}
const char* const SEARCH_LABEL[] = {"english/4",    "english/8",    "english/16",    "english/32",
                                     "english/6",    "english/64",   "periodic/16",   "periodic/32",
                                     "periodic/256", "periodic/1024"};

void BM_search_keel(benchmark::State& st) {
  const SearchCase& c = search_case(int(st.range(0)));
  keel::core::str::Str h(c.hay.data(), c.hay.size()), n(c.needle.data(), c.needle.size());
  for (auto _ : st) {
    // The searcher is built inside the timed loop, so its preparation of the needle counts, as it
    // does for memmem, which receives the bare needle on each call.
    keel::core::str::pattern::StrSearcher s(h, n);
    auto m = s.next_match();
    benchmark::DoNotOptimize(m.is_some());
  }
  // Counting the whole haystack is right because the match is at its very end or absent.
  st.SetBytesProcessed(int64_t(st.iterations()) * c.hay.size());
  st.SetLabel(SEARCH_LABEL[st.range(0)]);
}
BENCHMARK(BM_search_keel)->DenseRange(0, 9);

// Str::find: the vector prefilter where the processor has AVX2, Two-Way behind it.
void BM_find_keel(benchmark::State& st) {
  const SearchCase& c = search_case(int(st.range(0)));
  keel::core::str::Str h(c.hay.data(), c.hay.size()), n(c.needle.data(), c.needle.size());
  for (auto _ : st) {
    auto m = h.find(n);
    benchmark::DoNotOptimize(m.is_some());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * c.hay.size());
  st.SetLabel(SEARCH_LABEL[st.range(0)]);
}
BENCHMARK(BM_find_keel)->DenseRange(0, 9);

void BM_search_memmem(benchmark::State& st) {
  const SearchCase& c = search_case(int(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(memmem(c.hay.data(), c.hay.size(), c.needle.data(), c.needle.size()));
  st.SetBytesProcessed(int64_t(st.iterations()) * c.hay.size());
  st.SetLabel(SEARCH_LABEL[st.range(0)]);
}
BENCHMARK(BM_search_memmem)->DenseRange(0, 9);

void BM_search_string_view(benchmark::State& st) {
  const SearchCase& c = search_case(int(st.range(0)));
  // The views are made once, outside the loop; only find is timed.
  std::string_view h(c.hay), n(c.needle);
  for (auto _ : st) benchmark::DoNotOptimize(h.find(n));
  st.SetBytesProcessed(int64_t(st.iterations()) * c.hay.size());
  st.SetLabel(SEARCH_LABEL[st.range(0)]);
}
BENCHMARK(BM_search_string_view)->DenseRange(0, 9);

}  // namespace

// The BENCHMARK lines register their functions during static initialization, before this main
// runs. Inputs are built on first use, so a filtered run makes only the ones it needs.
BENCHMARK_MAIN();
