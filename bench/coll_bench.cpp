// Collections side by side: the ordered map, sorting, SipHash and the hash map, each against
// the C++ standard library and the peers that are installed (KEEL_BENCH_HAVE_<PEER>).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "keel/alloc/collections/btree/map.hpp"
#include "keel/alloc/slice_sort.hpp"
#include "keel/core/hash/sip.hpp"
#include "keel/std/collections/hash/fast.hpp"
#include "keel/std/collections/hash/map.hpp"

#ifdef KEEL_BENCH_HAVE_ABSL
#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>
#endif
#ifdef KEEL_BENCH_HAVE_BOOST
#include <boost/sort/flat_stable_sort/flat_stable_sort.hpp>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <boost/sort/spinsort/spinsort.hpp>
#endif
#ifdef KEEL_BENCH_HAVE_HWY
#include <hwy/contrib/sort/vqsort.h>
#endif
#ifdef KEEL_BENCH_HAVE_HIGHWAYHASH
#include <highwayhash/sip_hash.h>
#endif

namespace {

using keel::u64;
using keel::usize;

// A fixed seed gives the same keys on every run. Duplicates are not removed, but among 10^6 random
// 64-bit values one is very unlikely.
std::vector<u64> random_keys(usize n, u64 seed) {
  std::mt19937_64 rng(seed);
  std::vector<u64> v(n);
  for (auto& x : v) x = rng();
  return v;
}

// ---------------------------------------------------------------- ordered map, 10^6 keys
constexpr usize MAP_N = 1000000;
// Built on the first call and then shared by the ordered and hashed benchmarks, so each map gets
// the same keys in the same insertion order.
const std::vector<u64>& map_keys() {
  static std::vector<u64> k = random_keys(MAP_N, 1);
  return k;
}
// A different seed gives a different stream. With about 10^12 key pairs against 2^64 values, an
// accidental hit is very unlikely, so these lookups take the not-found path.
const std::vector<u64>& miss_keys() {
  static std::vector<u64> k = random_keys(MAP_N, 2);
  return k;
}

// An adapter: the BM_Ordered* templates reach a map only through M, insert, find, erase and sum,
// so another peer needs just these five names.
struct KeelBTree {
  using M = keel::alloc::collections::BTreeMap<u64, u64>;
  static void insert(M& m, u64 k) { m.insert(k, k); }
  static bool find(const M& m, u64 k) { return m.contains_key(k); }
  static void erase(M& m, u64 k) { m.remove(k); }
  // Adding up the values makes the traversal read each entry and gives the caller a result to keep
  // alive. The sum may wrap, which is well defined for an unsigned type.
  static u64 sum(const M& m) {
    u64 s = 0;
    for (auto [k, v] : m) s += v;
    return s;
  }
};
struct StdMap {
  using M = std::map<u64, u64>;
  static void insert(M& m, u64 k) { m.emplace(k, k); }
  static bool find(const M& m, u64 k) { return m.find(k) != m.end(); }
  static void erase(M& m, u64 k) { m.erase(k); }
  static u64 sum(const M& m) {
    u64 s = 0;
    for (auto& [k, v] : m) s += v;
    return s;
  }
};
#ifdef KEEL_BENCH_HAVE_ABSL
struct AbslBTree {
  using M = absl::btree_map<u64, u64>;
  static void insert(M& m, u64 k) { m.emplace(k, k); }
  static bool find(const M& m, u64 k) { return m.find(k) != m.end(); }
  static void erase(M& m, u64 k) { m.erase(k); }
  static u64 sum(const M& m) {
    u64 s = 0;
    for (auto& [k, v] : m) s += v;
    return s;
  }
};
#endif

// The map is local to the loop body, so the time covers growth from empty and also the destruction
// of the full map.
template <class T>
void BM_OrderedInsert(benchmark::State& st) {
  for (auto _ : st) {
    typename T::M m;
    for (u64 k : map_keys()) T::insert(m, k);
    benchmark::DoNotOptimize(m);
  }
  st.SetItemsProcessed(st.iterations() * MAP_N);
}
// The map is filled before the loop and is not timed. The queries are a shuffled copy, because
// looking keys up in insertion order could follow the order in which nodes were allocated and
// flatter the cache.
template <class T>
void BM_OrderedHit(benchmark::State& st) {
  typename T::M m;
  for (u64 k : map_keys()) T::insert(m, k);
  std::vector<u64> q = map_keys();
  std::shuffle(q.begin(), q.end(), std::mt19937_64(3));
  for (auto _ : st) {
    usize n = 0;
    for (u64 k : q) n += T::find(m, k);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * MAP_N);
}
template <class T>
void BM_OrderedMiss(benchmark::State& st) {
  typename T::M m;
  for (u64 k : map_keys()) T::insert(m, k);
  for (auto _ : st) {
    usize n = 0;
    for (u64 k : miss_keys()) n += T::find(m, k);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * MAP_N);
}
template <class T>
void BM_OrderedIterate(benchmark::State& st) {
  typename T::M m;
  for (u64 k : map_keys()) T::insert(m, k);
  for (auto _ : st) benchmark::DoNotOptimize(T::sum(m));
  st.SetItemsProcessed(st.iterations() * MAP_N);
}
// Removes the keys in shuffled order until the map is empty. The map is on the heap so that
// building and deleting it can both sit in paused sections; a local one would be destroyed after
// the last ResumeTiming, inside the measured time.
template <class T>
void BM_OrderedRemove(benchmark::State& st) {
  std::vector<u64> q = map_keys();
  std::shuffle(q.begin(), q.end(), std::mt19937_64(4));
  for (auto _ : st) {
    st.PauseTiming();
    auto* m = new typename T::M;
    for (u64 k : map_keys()) T::insert(*m, k);
    st.ResumeTiming();
    for (u64 k : q) T::erase(*m, k);
    st.PauseTiming();
    delete m;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * MAP_N);
}

// The semicolons are part of the macro, so its uses are written without one.
#define ORDERED(T)                                                     \
  BENCHMARK_TEMPLATE(BM_OrderedInsert, T)->Unit(benchmark::kMillisecond); \
  BENCHMARK_TEMPLATE(BM_OrderedHit, T)->Unit(benchmark::kMillisecond);    \
  BENCHMARK_TEMPLATE(BM_OrderedMiss, T)->Unit(benchmark::kMillisecond);   \
  BENCHMARK_TEMPLATE(BM_OrderedIterate, T)->Unit(benchmark::kMillisecond); \
  BENCHMARK_TEMPLATE(BM_OrderedRemove, T)->Unit(benchmark::kMillisecond);
ORDERED(KeelBTree)
ORDERED(StdMap)
#ifdef KEEL_BENCH_HAVE_ABSL
ORDERED(AbslBTree)
#endif

// ---------------------------------------------------------------- sorting
// NearlySorted: 0.1% of the elements swapped at random; AlmostSorted: 0.001%; SortedTail:
// sorted but for a random last 1%; Sawtooth: ascending runs of 1000.
enum Pattern { Random, Sorted, Reversed, AllEqual, FewDistinct, NearlySorted, AlmostSorted, SortedTail, Sawtooth };
// The generator restarts from the same seed on each call, so for a given pattern and n every
// sorter gets identical input.
std::vector<u64> pattern_u64(Pattern p, usize n) {
  std::mt19937_64 rng(5);
  std::vector<u64> v(n);
  for (usize i = 0; i < n; ++i) {
    switch (p) {
      case Random: v[i] = rng(); break;
      case Sorted: case NearlySorted: case AlmostSorted: v[i] = i; break;
      // For n = 10,000,000 the first 9,900,000 elements are their own index and the last 100,000
      // are random values below n.
      case SortedTail: v[i] = i < n - n / 100 ? i : rng() % n; break;
      // Runs from n down to 1, strictly descending, without equal elements.
      case Reversed: v[i] = n - i; break;
      case AllEqual: v[i] = 7; break;
      case FewDistinct: v[i] = rng() % 16; break;
      case Sawtooth: v[i] = i % 1000; break;
    }
  }
  // For n = 10,000,000 this makes 10,000 swaps for NearlySorted and 100 for AlmostSorted, each
  // moving up to two elements. The division rounds down, so below 1000 or 100000 elements
  // respectively there are no swaps and the input stays sorted.
  if (p == NearlySorted || p == AlmostSorted)
    for (usize k = 0; k < n / (p == NearlySorted ? 1000 : 100000); ++k) std::swap(v[rng() % n], v[rng() % n]);
  return v;
}
std::vector<std::string> pattern_str(Pattern p, usize n) {
  auto keys = pattern_u64(p, n);
  std::vector<std::string> v(n);
  for (usize i = 0; i < n; ++i) {
    char buf[32];
    // Zero padding to 20 digits, the width of the largest u64, makes string order equal numeric
    // order, so the pattern survives the conversion. The text is 24 characters plus the NUL and
    // fits the buffer. Small keys share a long prefix: below 1,000,000 the first 18 characters are
    // the same, so comparisons have to read far into the string.
    snprintf(buf, sizeof buf, "key-%020llu", static_cast<unsigned long long>(keys[i]));
    v[i] = buf;
  }
  return v;
}

// Each sorter is a type with a static run that sorts the whole container in place, so BM_Sort can
// take it as a template argument. Where run is itself a template, it serves both integers and
// strings.
struct KeelSort { template <class V> static void run(V& v) { keel::sort(v); } };
struct StdSort { template <class V> static void run(V& v) { std::sort(v.begin(), v.end()); } };
struct KeelStable { template <class V> static void run(V& v) { keel::stable_sort(v); } };
struct StdStable { template <class V> static void run(V& v) { std::stable_sort(v.begin(), v.end()); } };
#ifdef KEEL_BENCH_HAVE_BOOST
struct BoostPdq { template <class V> static void run(V& v) { boost::sort::pdqsort(v.begin(), v.end()); } };
struct BoostSpin { template <class V> static void run(V& v) { boost::sort::spinsort(v.begin(), v.end()); } };
struct BoostFlatStable { template <class V> static void run(V& v) { boost::sort::flat_stable_sort(v.begin(), v.end()); } };
#endif
#ifdef KEEL_BENCH_HAVE_HWY
struct HwyVQSort {
  // Highway's vectorised quicksort (this version's entry point is the `Sorter` object).
  static void run(std::vector<u64>& v) {
    // Static, so the sorter object is constructed on the first call only and not again for each
    // run. As run accepts only u64 vectors, this type can be registered only with Strings = false.
    static hwy::Sorter sorter;
    sorter(v.data(), v.size(), hwy::SortAscending());
  }
};
#endif

// The first benchmark argument is the Pattern as a number and the second is the element count;
// Strings selects the element type.
template <class S, bool Strings>
void BM_Sort(benchmark::State& st) {
  Pattern p = static_cast<Pattern>(st.range(0));
  usize n = static_cast<usize>(st.range(1));
  // The two generators return different types. With if constexpr the branch not taken is
  // discarded, so the lambda has a single return type; a plain if would not compile.
  auto input = [&] {
    if constexpr (Strings) return pattern_str(p, n);
    else return pattern_u64(p, n);
  }();
  auto v = input;
  for (auto _ : st) {
    st.PauseTiming();
    // The sort works in place, so the unsorted input is restored before each run, outside the
    // timed part. Without this, every iteration after the first would measure sorting sorted data.
    v = input;
    st.ResumeTiming();
    S::run(v);
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
}

// The patterns pass as plain integers, which works because Pattern is an unscoped enum. The
// numbers also appear in the benchmark names (Sawtooth over 10^7 elements ends in 8/10000000), so
// reordering the enum changes the names. The u64 inputs take 80 MB at 10^7 elements and 8 MB at
// 10^6.
void unstable_args(benchmark::internal::Benchmark* b) {
  for (int p : {Random, Sorted, Reversed, AllEqual, FewDistinct, Sawtooth}) b->Args({p, 10000000});
  for (int p : {Random, FewDistinct, Sawtooth}) b->Args({p, 1000000});
  b->Unit(benchmark::kMillisecond);
}
void string_args(benchmark::internal::Benchmark* b) {
  for (int p : {Random, Sorted, Reversed, AllEqual, FewDistinct}) b->Args({p, 1000000});
  b->Unit(benchmark::kMillisecond);
}
// These patterns are mostly presorted data, where a merge-based stable sort can gain from existing
// runs.
void stable_args(benchmark::internal::Benchmark* b) {
  for (int p : {Random, NearlySorted, AlmostSorted, SortedTail, Sorted, Reversed}) b->Args({p, 10000000});
  b->Args({NearlySorted, 1000000});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_Sort, KeelSort, false)->Apply(unstable_args);
BENCHMARK_TEMPLATE(BM_Sort, StdSort, false)->Apply(unstable_args);
BENCHMARK_TEMPLATE(BM_Sort, KeelSort, true)->Apply(string_args);
BENCHMARK_TEMPLATE(BM_Sort, StdSort, true)->Apply(string_args);
BENCHMARK_TEMPLATE(BM_Sort, KeelStable, false)->Apply(stable_args);
BENCHMARK_TEMPLATE(BM_Sort, StdStable, false)->Apply(stable_args);
#ifdef KEEL_BENCH_HAVE_BOOST
BENCHMARK_TEMPLATE(BM_Sort, BoostPdq, false)->Apply(unstable_args);
BENCHMARK_TEMPLATE(BM_Sort, BoostPdq, true)->Apply(string_args);
// Spinsort and flat_stable_sort are stable sorts, so they take the same inputs as KeelStable and
// StdStable rather than those of pdqsort.
BENCHMARK_TEMPLATE(BM_Sort, BoostSpin, false)->Apply(stable_args);
BENCHMARK_TEMPLATE(BM_Sort, BoostFlatStable, false)->Apply(stable_args);
#endif
#ifdef KEEL_BENCH_HAVE_HWY
BENCHMARK_TEMPLATE(BM_Sort, HwyVQSort, false)->Apply(unstable_args);
#endif

// ---------------------------------------------------------------- SipHash
// The input moves over the first 8 bytes of a larger buffer so that each hash depends on the
// loop counter and cannot be hoisted.
template <bool Rounds24>
void BM_KeelSip(benchmark::State& st) {
  usize n = static_cast<usize>(st.range(0));
  // The 8 spare bytes leave room for the moving start: the offset is 0 to 7, so the last byte read
  // is at most at index n + 6.
  std::vector<char> buf(n + 8, 'x');
  const keel::u8* base = reinterpret_cast<const keel::u8*>(buf.data());
  u64 acc = 0;
  usize i = 0;
  for (auto _ : st) {
    // Also means that most of the hashed inputs start at an unaligned address.
    const keel::u8* p = base + (i++ & 7);
    if constexpr (Rounds24) {
      auto h = keel::core::hash::sip::SipHasher24::new_with_keys(1, 2);
      h.write(p, n);
      acc += h.finish();
    } else {
      auto h = keel::core::hash::sip::SipHasher13::new_with_keys(1, 2);
      h.write(p, n);
      acc += h.finish();
    }
  }
  // The sum of the hashes is used once after the loop, which keeps each hash computation from
  // being dropped as dead code.
  benchmark::DoNotOptimize(acc);
  st.SetBytesProcessed(st.iterations() * n);
}
BENCHMARK_TEMPLATE(BM_KeelSip, false)->Arg(8)->Arg(1024);
BENCHMARK_TEMPLATE(BM_KeelSip, true)->Arg(8)->Arg(1024);
#ifdef KEEL_BENCH_HAVE_HIGHWAYHASH
template <bool Rounds24>
void BM_HighwaySip(benchmark::State& st) {
  usize n = static_cast<usize>(st.range(0));
  std::vector<char> buf(n + 8, 'x');
  // The same two key words, buffer size and offsets as in BM_KeelSip, so both rows hash the same
  // bytes under the same key.
  const highwayhash::HH_U64 key[2] = {1, 2};
  u64 acc = 0;
  usize i = 0;
  for (auto _ : st) {
    const char* p = buf.data() + (i++ & 7);
    acc += Rounds24 ? highwayhash::SipHash(key, p, n) : highwayhash::SipHash13(key, p, n);
  }
  benchmark::DoNotOptimize(acc);
  st.SetBytesProcessed(st.iterations() * n);
}
BENCHMARK_TEMPLATE(BM_HighwaySip, false)->Arg(8)->Arg(1024);
BENCHMARK_TEMPLATE(BM_HighwaySip, true)->Arg(8)->Arg(1024);
#endif

// ---------------------------------------------------------------- hash map, 10^6 keys
// SipHash-1-3 for the peers' tables: the code keel's map runs for a one-integer key (the same
// value as the streaming hasher), under keys the peer holds in its hasher object as keel's map
// holds its own, so that these rows compare the tables alone.
struct Sip13Hash {
  // Constant keys keep the table layout the same from run to run. The default initializer also
  // lets a map construct its hasher without arguments, as the benchmarks do when they declare M m.
  keel::std::collections::RandomState keys{0x1234, 0x5678};
  usize operator()(u64 k) const noexcept {
    return static_cast<usize>(keel::std::collections::hash::map::hash_one(keys, k));
  }
};

// The hash benchmarks use only M, insert and find, so these adapters have no erase or sum.
struct KeelHash {
  using M = keel::std::collections::HashMap<u64, u64>;
  static void insert(M& m, u64 k) { m.insert(k, k); }
  static bool find(const M& m, u64 k) { return m.contains_key(k); }
};
// The same map with the fast hasher a program chooses for keys no adversary picks.
struct KeelFastHash {
  using M = keel::std::collections::HashMap<u64, u64, keel::std::collections::hash::FastState>;
  static void insert(M& m, u64 k) { m.insert(k, k); }
  static bool find(const M& m, u64 k) { return m.contains_key(k); }
};
// The hasher is a parameter so that the same table can run once with Sip13Hash, matching the hash
// work of keel's default map, and once with the library's own hash. In libstdc++ the latter
// returns an integer unchanged, so that row includes almost no hashing cost.
template <class H>
struct StdUnordered {
  using M = std::unordered_map<u64, u64, H>;
  static void insert(M& m, u64 k) { m.emplace(k, k); }
  static bool find(const M& m, u64 k) { return m.find(k) != m.end(); }
};
#ifdef KEEL_BENCH_HAVE_ABSL
template <class H>
struct AbslFlat {
  using M = absl::flat_hash_map<u64, u64, H>;
  static void insert(M& m, u64 k) { m.emplace(k, k); }
  static bool find(const M& m, u64 k) { return m.find(k) != m.end(); }
};
#endif

// Nothing is reserved in advance, so the time includes each growth and rehash on the way to 10^6
// entries, and the destruction of the map.
template <class T>
void BM_HashInsert(benchmark::State& st) {
  for (auto _ : st) {
    typename T::M m;
    for (u64 k : map_keys()) T::insert(m, k);
    benchmark::DoNotOptimize(m);
  }
  st.SetItemsProcessed(st.iterations() * MAP_N);
}
// As in BM_OrderedHit, the queries are shuffled so that they do not follow insertion order, which
// a node-based table may mirror in memory.
template <class T>
void BM_HashHit(benchmark::State& st) {
  typename T::M m;
  for (u64 k : map_keys()) T::insert(m, k);
  std::vector<u64> q = map_keys();
  std::shuffle(q.begin(), q.end(), std::mt19937_64(3));
  for (auto _ : st) {
    usize n = 0;
    for (u64 k : q) n += T::find(m, k);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * MAP_N);
}
// The misses need no shuffle, since their order is already unrelated to the order of insertion.
template <class T>
void BM_HashMiss(benchmark::State& st) {
  typename T::M m;
  for (u64 k : map_keys()) T::insert(m, k);
  for (auto _ : st) {
    usize n = 0;
    for (u64 k : miss_keys()) n += T::find(m, k);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * MAP_N);
}
// Variadic, so a type whose template argument list contains a comma would still reach
// BENCHMARK_TEMPLATE whole.
#define HASHED(...)                                                               \
  BENCHMARK_TEMPLATE(BM_HashInsert, __VA_ARGS__)->Unit(benchmark::kMillisecond); \
  BENCHMARK_TEMPLATE(BM_HashHit, __VA_ARGS__)->Unit(benchmark::kMillisecond);    \
  BENCHMARK_TEMPLATE(BM_HashMiss, __VA_ARGS__)->Unit(benchmark::kMillisecond);
HASHED(KeelHash)
HASHED(KeelFastHash)
HASHED(StdUnordered<Sip13Hash>)
HASHED(StdUnordered<std::hash<u64>>)
#ifdef KEEL_BENCH_HAVE_ABSL
HASHED(AbslFlat<Sip13Hash>)
HASHED(AbslFlat<absl::Hash<u64>>)
#endif

}  // namespace

BENCHMARK_MAIN();
