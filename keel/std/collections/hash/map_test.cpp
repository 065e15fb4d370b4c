/*
 * Checks the hash map, the hash set and the hash states by running them beside an independent
 * answer: a standard container, a count of live values, or the streaming SipHash hasher. The
 * randomized map tests apply the same operations to the map and to a model and compare the two as
 * they go. The generators have fixed seeds, so the operations repeat from run to run even where
 * the hash keys differ. Some state is shared by the whole process: the live-value counters, the
 * hash countdown, the panic hook and the flag that picks the hash form. Tests that depend on one
 * of these set it before use.
 */
#include "keel/std/collections/hash/map.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <typeinfo>
#include <vector>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/collections/hash/set.hpp"
#include "keel/std_detect/detect/cache.hpp"
#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/testing/testing.hpp"

namespace {

using keel::u64;
using keel::u8;
using keel::usize;
using keel::alloc::string::String;
using keel::core::str::Str;
using keel::std::collections::DefaultHasher;
using keel::std::collections::HashMap;
using keel::std::collections::HashSet;
using keel::std::collections::RandomState;
using keel::testing::Counted;
using keel::testing::counters;

// Collects formatted text in a string. Writing reports success each time, so an error can come
// only from the formatting code itself.
class StrSink final : public keel::core::fmt::Write {
 public:
  keel::core::fmt::Result write_str(Str s) override {
    out.append(s.data(), s.len());
    return keel::core::result::Ok();
  }
  std::string out;
};
template <class T>
std::string debug(const T& v) {
  StrSink s;
  (void)keel::core::fmt::write_to(s, "{:?}", v);
  return s.out;
}

// A hasher state whose hashes keep only a few bits: long probe runs and many tag collisions.
struct WeakState {
  struct H : keel::core::hash::HasherWrites<H> {
    u64 acc = 0;
    void write(const u8* p, usize n) {
      for (usize i = 0; i < n; ++i) acc = acc * 31 + p[i];
    }
    // The remainder leaves seven possible hashes, so 2000 keys share them at nearly 290 keys each.
    // The multiplier is odd, which keeps the seven values distinct while spreading them over the
    // high bits.
    u64 finish() const { return (acc % 7) * 0x9E3779B97F4A7C15ULL; }
  };
  static WeakState make() { return {}; }
  H build_hasher() const { return H{}; }
};

// Every step draws a key and an operation, applies it to both maps and compares the results. In a
// growing phase 5 draws in 10 insert and 2 remove; in a shrinking phase 2 insert and 5 remove. The
// rest are one entry update and two lookups. A failed ASSERT leaves just this function, so the
// caller goes on to its next range.
template <class S>
void run_against_unordered_map(u64 key_range, int steps, u64 seed) {
  std::mt19937_64 rng(seed);
  HashMap<u64, u64, S> m;
  std::unordered_map<u64, u64> o;
  for (int step = 0; step < steps; ++step) {
    u64 k = rng() % key_range;
    int op = static_cast<int>(rng() % 10);
    // Phases last 5000 steps: steps 0 to 4999 grow, 5000 to 9999 shrink, and so on.
    bool grow = (step / 5000) % 2 == 0;  // alternate phases of growth and shrinkage
    if (op < (grow ? 5 : 2)) {
      u64 v = rng();
      auto r = m.insert(k, v);
      auto it = o.find(k);
      ASSERT_EQ(r.is_some(), it != o.end());
      if (r.is_some()) ASSERT_EQ(*r, it->second);
      o[k] = v;
    } else if (op < 7) {
      auto r = m.remove(k);
      auto it = o.find(k);
      ASSERT_EQ(r.is_some(), it != o.end());
      if (r.is_some()) {
        ASSERT_EQ(*r, it->second);
        o.erase(it);
      }
    } else if (op < 8) {
      // A missing key starts from 0 on both sides, since `o[k]` value-initializes, so a new entry
      // ends up as 1.
      m.entry(k).or_insert(0) += 1;
      o[k] += 1;
    } else {
      auto r = m.get(k);
      auto it = o.find(k);
      ASSERT_EQ(r.is_some(), it != o.end());
      if (r.is_some()) ASSERT_EQ(*r, it->second);
    }
    ASSERT_EQ(m.len(), o.size());
    ASSERT_GE(m.capacity(), m.len());
  }
  std::unordered_map<u64, u64> seen;
  // `emplace` reports false for a key already seen, so a pair that iteration yields twice fails
  // here instead of being hidden by the comparison below.
  for (auto [k, v] : m) ASSERT_TRUE(seen.emplace(k, v).second);
  EXPECT_EQ(seen, o);
  // The table is sized by what it holds, not by how much passed through it.
  EXPECT_LE(m.capacity(), 8 * (o.size() + 16) + 8);
}

TEST(HashMap, MatchesUnorderedMapUnderRandomOperations) {
  // With 8 keys nearly every operation hits an existing entry; with 2^50 keys nearly every insert
  // is new and nearly every removal misses.
  for (u64 range : {8ull, 100ull, 3000ull, 1ull << 50}) {
    SCOPED_TRACE(range);
    run_against_unordered_map<RandomState>(range, 40000, range);
  }
}

TEST(HashMap, ManyCollisionsStillWork) {
  for (u64 range : {50ull, 2000ull}) {
    SCOPED_TRACE(range);
    run_against_unordered_map<WeakState>(range, 20000, 7 + range);
  }
}

TEST(HashMap, EmptyMapAllocatesNothingAndGrows) {
  HashMap<u64, u64> m;
  EXPECT_EQ(m.capacity(), 0u);
  // Lookup, removal and iteration have to work while there are no buckets at all.
  EXPECT_FALSE(m.get(1).is_some());
  EXPECT_FALSE(m.remove(1).is_some());
  EXPECT_EQ(m.begin(), m.end());
  EXPECT_EQ(debug(m), "{}");
  m.insert(1, 10);
  EXPECT_EQ(m.capacity(), 3u);  // four buckets
  m.reserve(100);
  // `reserve` counts room beyond what is held: one pair plus 100 more makes 101.
  EXPECT_GE(m.capacity(), 101u);
  EXPECT_EQ(*m.get(1), 10u);
  EXPECT_EQ(debug(m), "{1: 10}");
  m.clear();
  EXPECT_TRUE(m.is_empty());
  // Clearing drops the pairs but keeps the reserved room.
  EXPECT_GE(m.capacity(), 101u);
  EXPECT_FALSE(m.contains_key(1));
}

TEST(HashMap, StringKeysFoundByStr) {
  HashMap<String, int> m;
  m.insert("alpha", 1);
  m.insert("beta", 2);
  // The keys are owned strings, yet a borrowed `Str` finds them, so it must hash and compare just
  // as the `String` does.
  EXPECT_EQ(*m.get(Str("alpha")), 1);
  EXPECT_TRUE(m.contains_key(Str("beta")));
  EXPECT_FALSE(m.contains_key(Str("gamma")));
  *m.get_mut(Str("beta")) = 20;
  // Gives back the stored key along with the value, here the 20 written through `get_mut`.
  auto kv = m.remove_entry(Str("beta"));
  ASSERT_TRUE(kv.is_some());
  EXPECT_EQ(kv->first, Str("beta"));
  EXPECT_EQ(kv->second, 20);
  EXPECT_EQ(debug(m), "{\"alpha\": 1}");
}

// Each mode ends the map's life differently: 0 destroys it full, 1 after removing every third key,
// 2 after `clear`, 3 after copying it and filtering the original.
TEST(HashMap, CountedValuesNeitherLeakNorDoubleDrop) {
  for (int mode = 0; mode < 4; ++mode) {
    counters.reset();
    {
      HashMap<u64, Counted> m;
      for (u64 i = 0; i < 3000; ++i) m.insert(i, Counted(static_cast<int>(i)));
      // Counts the temporaries and whatever growth moved as well: each must be gone by now,
      // leaving one live value per key.
      EXPECT_EQ(counters.alive(), 3000);
      if (mode == 1)
        for (u64 i = 0; i < 3000; i += 3) m.remove(i);
      if (mode == 2) m.clear();
      if (mode == 3) {
        HashMap<u64, Counted> copy = m;
        m.retain([](u64 k, Counted&) { return k % 2 == 0; });
        EXPECT_EQ(m.len(), 1500u);
        EXPECT_EQ(copy.len(), 3000u);
        // Key 2999 is odd, so `retain` has dropped it from `m`; finding it here shows that the
        // copy owns its own pairs.
        EXPECT_EQ(copy.get(2999)->value, 2999);
      }
    }
    // Read after the inner scope closes, so the destructors of the map and its copy have already
    // run.
    EXPECT_EQ(counters.alive(), 0) << mode;
  }
}

// Asks whether a lookup by Q compiles, so that refused key types can be tested as a plain false
// instead of a build error.
template <class M, class Q>
concept CanGet = requires(const M& m, const Q& q) { m.get(q); m.contains_key(q); };

// A key of another integer type finds the key of the same value, never a wrapped or narrowed one.
TEST(HashMap, LookupsWithOtherIntegerTypesCompareByValue) {
  // The stored keys are the ones a narrowing lookup would hit by mistake: 300 - 256 = 44, -1
  // becomes 255 and 256 becomes 0.
  HashMap<u8, int> small;
  small.insert(44, 1);
  small.insert(255, 2);
  small.insert(0, 3);
  HashMap<u64, int> wide;
  wide.insert(~u64{0}, 4);
  HashMap<keel::i32, int> signed32;
  signed32.insert(-1, 5);
  struct Case {
    const char* what;
    bool found;
    bool want;
  };
  const Case cases[] = {
      {"u8 map get(300) (wraps to 44)", small.get(300).is_some(), false},
      {"u8 map get(44)", small.get(44).is_some(), true},
      {"u8 map get(-1) (wraps to 255)", small.contains_key(-1), false},
      {"u8 map get(256) (wraps to 0)", small.contains_key(256), false},
      {"u8 map get(255ull)", small.contains_key(255ull), true},
      {"u64 map get(-1) (wraps to u64 max)", wide.get(-1).is_some(), false},
      {"u64 map get(u64 max)", wide.get(~u64{0}).is_some(), true},
      {"i32 map get(0xFFFFFFFFu) (wraps to -1)", signed32.get(0xFFFFFFFFu).is_some(), false},
      {"i32 map get(-1ll)", signed32.get(-1ll).is_some(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.found, c.want);
  }
  // A wrapped 300 would delete key 44. The unchanged length and the successful removal of 44 show
  // that it did not.
  EXPECT_TRUE(small.remove(300).is_none());
  EXPECT_EQ(small.len(), 3u);
  EXPECT_EQ(*small.remove(44), 1);
  static_assert(CanGet<HashMap<u64, int>, int>);
  static_assert(!CanGet<HashMap<u64, int>, double>);
  static_assert(!CanGet<HashMap<double, int>, int>);
  static_assert(!CanGet<HashMap<int, int>, bool>);
}

// A key whose hash panics once a countdown reaches zero.
int g_hash_countdown = 0;
// Wraps a `u64` so that its hash can be made to panic. It has to stay trivially copyable, because
// the second half of the growth test depends on that.
struct TrapKey {
  u64 v;
  friend bool operator==(const TrapKey& a, const TrapKey& b) { return a.v == b.v; }
};

}  // namespace

template <>
struct keel::core::hash::Hash<TrapKey> {
  template <class H>
  static void hash(const TrapKey& k, H& h) {
    // Zero means disarmed. From 3, two hashes pass and the third panics, leaving the countdown at
    // zero, so a trap fires once until it is set again.
    if (g_hash_countdown > 0 && --g_hash_countdown == 0) keel::panic("hash trap");
    h.write_u64(k.v);
  }
};

namespace {

// A hash that panics while the table grows leaves the map as it was: every pair still there
// once, nothing dropped twice or leaked, and the map goes on working.
TEST(HashMap, PanickingHashDuringGrowthLeavesTheMapWhole) {
  // An empty hook, since the test raises panics by the hundred on purpose; it is taken off again
  // at the end.
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  std::mt19937_64 rng(10);
  int growth_panics = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    counters.reset();
    {
      HashMap<TrapKey, Counted> m;
      std::set<u64> model;
      g_hash_countdown = 1 + static_cast<int>(rng() % 600);
      for (u64 i = 0; i < 200; ++i) {
        // When the length has reached the capacity, the next insert of a new key has to grow the
        // table.
        bool full = m.len() == m.capacity();
        int before = g_hash_countdown;
        // The value is built inside the closure, so unwinding destroys it before the live count is
        // checked.
        auto r = keel::std::panic::catch_unwind([&] { m.insert(TrapKey{i}, Counted(static_cast<int>(i))); });
        if (r.is_ok()) {
          // Only inserts that returned enter the model. A key whose insert panicked is skipped for
          // good, so the map must not hold it.
          model.insert(i);
          continue;
        }
        ASSERT_EQ(std::string(*keel::std::panic::payload_str(r.unwrap_err())), "hash trap");
        // With a countdown of 1 the first hash of the insert panics. Anything larger means that at
        // least one hash succeeded before the trap, so the panic came partway through the growing
        // insert.
        growth_panics += full && before > 1;
        // The lookups below hash keys too, so the countdown must stand at zero until the checks
        // are done.
        g_hash_countdown = 0;
        ASSERT_EQ(m.len(), model.size());
        // Matches only if the rejected value was destroyed and no pair was lost or duplicated by
        // the abandoned growth.
        ASSERT_EQ(counters.alive(), static_cast<long>(model.size()));
        std::set<u64> seen;
        for (auto [k, v] : m) {
          ASSERT_EQ(static_cast<u64>(v.value), k.v);
          ASSERT_TRUE(seen.insert(k.v).second);
        }
        ASSERT_EQ(seen, model);
        for (u64 k : model) ASSERT_EQ(static_cast<u64>(m.get(TrapKey{k})->value), k);
        // Armed again, so one trial can meet several panics at different table sizes.
        g_hash_countdown = 1 + static_cast<int>(rng() % 600);
      }
      g_hash_countdown = 0;
      ASSERT_EQ(m.len(), model.size());
      ASSERT_EQ(counters.alive(), static_cast<long>(model.size()));
    }
    ASSERT_EQ(counters.alive(), 0);
  }
  // Keeps the test from passing without having interrupted enough growing inserts.
  EXPECT_GT(growth_panics, 20);

  // Copyable pairs take the other way of growing (copies, the old table kept until the end).
  static_assert(std::is_trivially_copyable_v<TrapKey>);
  growth_panics = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    HashMap<TrapKey, u64> m;
    std::set<u64> model;
    g_hash_countdown = 1 + static_cast<int>(rng() % 600);
    for (u64 i = 0; i < 200; ++i) {
      bool full = m.len() == m.capacity();
      int before = g_hash_countdown;
      // The value is derived from the key, so the checks below can tell a pair torn or mixed up
      // during copying.
      auto r = keel::std::panic::catch_unwind([&] { m.insert(TrapKey{i}, i * 3); });
      if (r.is_ok()) {
        model.insert(i);
        continue;
      }
      growth_panics += full && before > 1;
      g_hash_countdown = 0;
      std::set<u64> seen;
      for (auto [k, v] : m) {
        ASSERT_EQ(v, k.v * 3);
        ASSERT_TRUE(seen.insert(k.v).second);
      }
      ASSERT_EQ(seen, model);
      ASSERT_EQ(m.len(), model.size());
      for (u64 k : model) ASSERT_EQ(*m.get(TrapKey{k}), k * 3);
      g_hash_countdown = 1 + static_cast<int>(rng() % 600);
    }
    // A countdown that did not run out would otherwise stay armed after the last trial.
    g_hash_countdown = 0;
  }
  EXPECT_GT(growth_panics, 20);
  (void)keel::std::panicking::take_hook();
}

// Follows one key through both entry states. The vacant insert yields the new value 50, the
// occupied insert stores 51 and yields the old 50, `and_modify` makes it 52 so `or_insert(0)`
// changes nothing, and removal yields 52.
TEST(HashMap, EntryApi) {
  HashMap<u64, u64> m;
  auto e = m.entry(5);
  ASSERT_FALSE(e.is_occupied());
  EXPECT_EQ(e.vacant()->insert(50), 50u);
  auto o = m.entry(5);
  ASSERT_TRUE(o.is_occupied());
  EXPECT_EQ(o.occupied()->insert(51), 50u);
  m.entry(5).and_modify([](u64& v) { v += 1; }).or_insert(0);
  EXPECT_EQ(*m.get(5), 52u);
  EXPECT_EQ(m.entry(5).occupied()->remove(), 52u);
  EXPECT_TRUE(m.is_empty());
}

TEST(HashState, RandomStateAndDefaultHasher) {
  RandomState a = RandomState::make(), b = RandomState::make();
  // Two states may share one half of the key; only a match in both halves fails.
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  auto h = a.build_hasher();
  h.write_u64(99);
  auto s = keel::core::hash::sip::SipHasher13::new_with_keys(a.k0, a.k1);
  s.write_u64(99);
  // Ties the default hasher to SipHash-1-3 under the state's own two keys.
  EXPECT_EQ(h.finish(), s.finish());
  EXPECT_EQ(debug(a), "RandomState { .. }");
  EXPECT_EQ(debug(h), "DefaultHasher { .. }");
  // Two maps hash the same key differently.
  EXPECT_NE(keel::std::collections::hash::map::hash_one(a, u64{1}),
            keel::std::collections::hash::map::hash_one(b, u64{1}));
}

// The default state's one-integer hash is the general path's value (the state's hasher, the
// key's `Hash`, `finish`) for every integer width and signedness, bool, enums and pointers,
// under the reference keys and random ones, on edge values and random ones.
enum class Small : keel::i8 { A = -3, B = 7 };
// An enum with a program's own hash: hashed by it, not by the integer short form.
enum class Custom : u64 { X = 1 };
}  // namespace
// Specializations must sit outside the unnamed namespace, which is closed here and reopened below.
template <>
struct keel::core::hash::Hash<Custom> {
  template <class H>
  static void hash(Custom, H& h) {
    // Ignores the enum's value, so `Custom::X` must hash like the `u32` 42; hashing its underlying
    // 1 as a `u64` would show up as a mismatch.
    h.write_u32(42);
  }
};
namespace {
enum Wide : u64 { W0 = 0, W1 = ~u64{0} };
template <class T>
void expect_short_hash_matches(const RandomState& s, T v) {
  auto h = s.build_hasher();
  keel::core::hash::hash(v, h);
  // The bytes the standard forms write, through the plain byte path.
  auto raw = keel::core::hash::sip::SipHasher13::new_with_keys(s.k0, s.k1);
  keel::core::hash::hash(v, raw);
  u64 want = h.finish();
  ASSERT_EQ(want, raw.finish());
  // The shortcut under test, compared after the two longer routes have agreed. The type name is
  // printed because one template serves many types.
  ASSERT_EQ(keel::std::collections::hash::map::hash_one(s, v), want) << typeid(T).name();
}
// Runs `f` with the vector hash of 8-byte keys forced on (where the processor has it) and off.
bool have_vector_hash() { return KEEL_IS_X86_FEATURE_DETECTED(avx512vl); }
template <class F>
void under_each_hash_form(F&& f) {
  namespace d = keel::std::collections::hash::map::detail;
  // Puts the process-wide flag back on every way out, so later tests run with the form they
  // started with.
  struct Restore {
    bool was = d::SIP13_VEC;
    ~Restore() { d::SIP13_VEC = was; }
  } restore;
  for (bool vec : {false, true}) {
    if (vec && !have_vector_hash()) continue;
    SCOPED_TRACE(vec ? "vector form" : "scalar form");
    d::SIP13_VEC = vec;
    f();
  }
}
void check_one_integer_hashes() {
  std::mt19937_64 rng(7);
  std::vector<RandomState> states = {RandomState{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}, RandomState{0, 0},
                                     RandomState::make()};
  for (int i = 0; i < 20; ++i) states.push_back(RandomState{rng(), rng()});
  int x = 0;
  for (const RandomState& s : states) {
    // The argument carries only the type. For `u8` the values are 0, 1, 255, 128, 127 and 85; for
    // `i8` they are 0, 1, -1, -128, 127 and 0.
    auto each = [&](auto zero) {
      using T = decltype(zero);
      // All ones, and the top bit alone and cleared (the extremes of either signedness).
      T ones = static_cast<T>(~static_cast<T>(0));
      T top = static_cast<T>(static_cast<T>(1) << (8 * sizeof(T) - 1));
      for (T v : {T(0), T(1), ones, top, static_cast<T>(ones ^ top), static_cast<T>(ones / 3)})
        expect_short_hash_matches(s, v);
      for (int i = 0; i < 50; ++i) {
        // Two draws fill all 128 bits for the widest types; the cast keeps the low bits for the
        // others.
        keel::u128 r = (static_cast<keel::u128>(rng()) << 64) | rng();
        expect_short_hash_matches(s, static_cast<T>(r));
      }
    };
    each(keel::u8{}), each(keel::i8{}), each(keel::u16{}), each(keel::i16{}), each(keel::u32{}), each(keel::i32{});
    each(u64{}), each(keel::i64{}), each(usize{}), each(keel::isize{}), each(keel::u128{}), each(keel::i128{});
    each(char{}), each(char16_t{}), each(char32_t{}), each(wchar_t{});
    expect_short_hash_matches(s, true);
    expect_short_hash_matches(s, false);
    expect_short_hash_matches(s, Small::A);
    expect_short_hash_matches(s, Small::B);
    expect_short_hash_matches(s, W1);
    expect_short_hash_matches(s, Custom::X);
    ASSERT_EQ(keel::std::collections::hash::map::hash_one(s, Custom::X),
              keel::std::collections::hash::map::hash_one(s, keel::u32{42}));
    expect_short_hash_matches(s, &x);
    expect_short_hash_matches(s, static_cast<const int*>(nullptr));
  }
}
TEST(HashState, OneIntegerKeyHashIsTheGeneralHash) { under_each_hash_form(check_one_integer_hashes); }

// The two-register form of SipHash-1-3 on one 8-byte word against the streaming hasher, on the
// authors' key and message (whose hash the reference table gives) and on random keys and words.
TEST(HashState, VectorFormOfAWordIsTheStreamingHash) {
  if (!have_vector_hash()) GTEST_SKIP() << "no AVX-512VL here";
  namespace d = keel::std::collections::hash::map::detail;
  using keel::core::hash::sip::SipHasher13;
  const u64 k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // A fixed answer, so the vector form is not judged solely by agreement with the streaming
  // hasher.
  EXPECT_EQ(d::sip13_u64_vec(d::sip13_vec_keys(k0, k1), 0x0706050403020100ULL), 0x369095118d299a8eULL);
  std::mt19937_64 rng(11);
  std::vector<std::pair<u64, u64>> keys = {{k0, k1}, {0, 0}, {~u64{0}, ~u64{0}}, {1, u64{1} << 63}};
  for (int i = 0; i < 64; ++i) keys.push_back({rng(), rng()});
  for (auto [a, b] : keys) {
    // The key registers are prepared once and reused for all 2000 words.
    const auto vk = d::sip13_vec_keys(a, b);
    for (int i = 0; i < 2000; ++i) {
      // The first four words are edge values: 0, 1, all ones and the top bit alone; the rest are
      // random.
      u64 x = i < 4 ? std::vector<u64>{0, 1, ~u64{0}, u64{1} << 63}[i] : rng();
      auto h = SipHasher13::new_with_keys(a, b);
      u8 bytes[8];
      // The streaming hasher takes bytes, so it is fed the word as it lies in memory.
      std::memcpy(bytes, &x, 8);
      h.write(bytes, 8);
      ASSERT_EQ(d::sip13_u64_vec(vk, x), h.finish()) << a << " " << b << " " << x;
    }
  }
}

// A table filled under one form of the hash finds every key under the other, and no other key.
TEST(HashState, TableFilledUnderOneHashFormIsReadUnderTheOther) {
  if (!have_vector_hash()) GTEST_SKIP() << "no AVX-512VL here";
  namespace d = keel::std::collections::hash::map::detail;
  struct Restore {
    bool was = d::SIP13_VEC;
    ~Restore() { d::SIP13_VEC = was; }
  } restore;
  std::mt19937_64 rng(5);
  // u64, negative i64 and pointer keys: each 8-byte kind the vector form takes.
  static char arena[5000];
  // Fills a table under one form, reads it under the other, then reads it again under the first,
  // for both choices of the first. Storing the index as the value shows that each key finds its
  // own pair.
  auto check = [&](auto make_key) {
    using K = decltype(make_key(0));
    std::vector<K> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back(make_key(i));
    for (bool fill_vec : {false, true}) {
      d::SIP13_VEC = fill_vec;
      HashMap<K, u64> m;
      for (usize i = 0; i < keys.size(); ++i) m.insert(keys[i], i);
      d::SIP13_VEC = !fill_vec;
      for (usize i = 0; i < keys.size(); ++i) {
        auto v = m.get(keys[i]);
        ASSERT_TRUE(v.is_some()) << i;
        ASSERT_EQ(*v, i);
      }
      d::SIP13_VEC = fill_vec;
      for (usize i = 0; i < keys.size(); ++i) ASSERT_TRUE(m.contains_key(keys[i])) << i;
    }
  };
  check([&](int) { return rng() | 1; });
  // The shift clears the top bit, so the number fits `i64` and negating it cannot overflow.
  check([&](int) { return -static_cast<keel::i64>(rng() >> 1); });
  // The addresses serve as distinct keys and are not read through.
  check([&](int i) { return static_cast<const char*>(arena + i); });
  HashMap<u64, u64> m;
  // Every key here is odd and every key looked up below is even, so a hit can only be a false
  // match. The last `check` leaves the vector form on, so the table is filled under it.
  for (int i = 0; i < 5000; ++i) m.insert(rng() | 1, 0);
  for (bool vec : {false, true}) {
    d::SIP13_VEC = vec;
    for (int i = 0; i < 5000; ++i) ASSERT_FALSE(m.contains_key(rng() & ~u64{1}));
  }
}

TEST(HashSet, Basics) {
  HashSet<u64> s = {3, 1, 2};
  EXPECT_TRUE(s.insert(4));
  // The duplicate is refused and the length stays at three initial elements plus one.
  EXPECT_FALSE(s.insert(3));
  EXPECT_EQ(s.len(), 4u);
  std::set<u64> got;
  for (u64 x : s) got.insert(x);
  EXPECT_EQ(got, (std::set<u64>{1, 2, 3, 4}));
  EXPECT_TRUE(s.remove(2));
  EXPECT_FALSE(s.contains(2));
  EXPECT_EQ(*s.take(4), 4u);
  // A single element, so the printed text does not depend on iteration order.
  HashSet<u64> one = {7};
  EXPECT_EQ(debug(one), "{7}");
}

}  // namespace
