// Both sorts over elements and comparisons chosen by the input: a comparison that panics at a
// chosen call, or answers at random. The slice always ends holding each of its elements once
// (nothing lost, duplicated, leaked or dropped twice); with an honest comparison it is sorted,
// and the stable sort keeps equal elements in their order (checked against std::stable_sort).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "fuzz/support.hpp"
#include "keel/alloc/slice_sort.hpp"
#include "keel/core/panicking.hpp"

namespace {

struct Chaos {
  uint32_t countdown = 0;
  bool lying = false;
  fuzz::Bits bits;
  bool less(int a, int b) {
    if (countdown && --countdown == 0)
      keel::core::panicking::panic(keel::core::str::Str("fuzz: comparison panics"), KEEL_LOC("fuzz", 1, 1));
    if (lying) return bits.next() % 2;
    return a < b;
  }
};


template <class T>
void run(FuzzedDataProvider& in, bool stable, Chaos chaos, const std::vector<std::pair<int, int>>& input) {
  keel::alloc::vec::Vec<T> v;
  for (auto [key, pos] : input) v.push(T::make(key, pos));
  std::string panic = fuzz::panic_text([&] {
    auto less = [&](const T& a, const T& b) { return chaos.less(a.key(), b.key()); };
    if (stable) keel::stable_sort_by(v, less);
    else keel::sort_by(v, less);
  });
  if (!panic.empty()) FUZZ_CHECK(panic == "fuzz: comparison panics");
  FUZZ_CHECK(v.len() == input.size());
  std::vector<std::pair<int, int>> got;
  for (const T& x : v) got.emplace_back(x.key(), x.pos());
  if (panic.empty() && !chaos.lying) {
    std::vector<std::pair<int, int>> want = input;
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (stable) {
      FUZZ_CHECK(got == want);
    } else {
      for (usize i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i].first == want[i].first);
    }
  }
  std::sort(got.begin(), got.end());
  std::vector<std::pair<int, int>> all = input;
  std::sort(all.begin(), all.end());
  FUZZ_CHECK(got == all);
}

// Copyable (the branchless merge) and owning (moves that empty the source) elements.
struct Plain {
  int k, p;
  static Plain make(int k, int p) { return {k, p}; }
  int key() const { return k; }
  int pos() const { return p; }
};
struct Boxed {
  fuzz::Owned k, p;
  static Boxed make(int k, int p) { return {fuzz::Owned(k), fuzz::Owned(p)}; }
  int key() const { return k.value(); }
  int pos() const { return p.value(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_panics();
  FuzzedDataProvider in(data, size);
  uint8_t mode = in.ConsumeIntegral<uint8_t>();
  Chaos chaos;
  chaos.countdown = in.ConsumeIntegral<uint16_t>() % (mode & 8 ? 20000 : 2000);
  chaos.lying = mode & 4;
  chaos.bits.s ^= in.ConsumeIntegral<uint64_t>();
  // Lengths: the raw bytes, or a repetition up to several thousand elements.
  usize n = in.ConsumeIntegralInRange<usize>(0, mode & 16 ? 6000 : 300);
  uint8_t spread = in.ConsumeIntegral<uint8_t>();
  std::vector<int> seed = [&] {
    std::vector<uint8_t> b = in.ConsumeRemainingBytes<uint8_t>();
    return std::vector<int>(b.begin(), b.end());
  }();
  std::vector<std::pair<int, int>> input;
  for (usize i = 0; i < n; ++i) {
    int base = seed.empty() ? 0 : seed[i % seed.size()];
    int key = mode & 32 ? base + static_cast<int>(i / (seed.size() + 1)) * spread : base % (spread | 1);
    input.emplace_back(key, static_cast<int>(i));
  }
  fuzz::Owned::live = 0;
  if (mode & 1) run<Boxed>(in, mode & 2, chaos, input);
  else run<Plain>(in, mode & 2, chaos, input);
  FUZZ_CHECK(fuzz::Owned::live == 0);
  return 0;
}
