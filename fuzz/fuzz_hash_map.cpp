// HashMap driven by a sequence of operations against std::unordered_map, with a key whose hash
// and equality panic or lie at points the input chooses. A panic (in a lookup, an insertion or
// a growth) leaves the map exactly as it was; after a lie only soundness is checked: no crash,
// no leak, no double drop, a length that counts what iteration finds.
#include <fuzzer/FuzzedDataProvider.h>

#include <type_traits>
#include <unordered_map>
#include <vector>

#include "fuzz/support.hpp"
#include "keel/core/panicking.hpp"
#include "keel/std/collections/hash/map.hpp"

namespace {

// Hash and equality receive only keys, so the state that steers them has to be global. `lied`
// stays set until the next input resets the whole struct.
struct Chaos {
  uint32_t countdown = 0;  // the hash or equality call that panics (0: none)
  bool lying = false;
  bool lied = false;
  fuzz::Bits bits;
  // Hashing and equality share one countdown. With 3, two calls pass and the third brings it to 0
  // and panics; 0 then short-circuits the test, so each arming gives at most one panic.
  void step() {
    if (countdown && --countdown == 0)
      keel::core::panicking::panic(keel::core::str::Str("fuzz: hash panics"), KEEL_LOC("fuzz", 1, 1));
  }
} g;

struct Key {
  uint16_t v;
  friend bool operator==(const Key& a, const Key& b) {
    g.step();
    if (g.lying) {
      // Set even if the random answer happens to be the true one, since the map may have acted on
      // it either way.
      g.lied = true;
      return g.bits.next() % 2;
    }
    return a.v == b.v;
  }
};

}  // namespace

template <>
struct keel::core::hash::Hash<Key> {
  // While lying, the same key can hash differently on each call, so a stored pair may no longer be
  // found by its own key.
  template <class H>
  static void hash(const Key& k, H& h) {
    g.step();
    if (g.lying) {
      g.lied = true;
      h.write_u64(g.bits.next());
      return;
    }
    h.write_u64(k.v);
  }
};

namespace {

// Values that own memory (pairs that move on growth) or plain ones (pairs that are copied).
inline int value_of(const fuzz::Owned& v) { return v.value(); }
inline int value_of(int v) { return v; }
template <class V>
V make_value(int v) {
  if constexpr (std::is_same_v<V, int>) return v;
  else return V(v);
}

// Needs chaos off, because `get` hashes and compares and would use up the countdown or record a
// lie.
template <class V>
void check_against(const keel::std::collections::HashMap<Key, V>& m, const std::unordered_map<uint16_t, int>& model) {
  FUZZ_CHECK(m.len() == model.size());
  std::unordered_map<uint16_t, int> seen;
  // `emplace` reports false for a key already seen, so a pair that iteration yields twice fails
  // here.
  for (auto [k, v] : m) FUZZ_CHECK(seen.emplace(k.v, value_of(v)).second);
  FUZZ_CHECK(seen == model);
  // Iteration alone would not notice a pair stored where its hash does not lead; looking up each
  // key does.
  for (auto& [k, v] : model) {
    auto got = m.get(Key{k});
    FUZZ_CHECK(got.is_some() && value_of(*got) == v);
  }
}

template <class V>
void drive(FuzzedDataProvider& in) {
  using Map = keel::std::collections::HashMap<Key, V>;
  constexpr bool owned = !std::is_same_v<V, int>;
  {
    Map m;
    std::unordered_map<uint16_t, int> model;
    bool model_valid = true;
    // The small range makes keys repeat, so replacements and removals hit often; the large one
    // lets the map grow.
    const uint16_t key_range = in.ConsumeBool() ? 24 : 3000;
    int steps = 0;
    while (in.remaining_bytes() > 0 && steps++ < 3000) {
      uint8_t op = in.ConsumeIntegral<uint8_t>();
      Key k{static_cast<uint16_t>(in.ConsumeIntegral<uint16_t>() % key_range)};
      int val = in.ConsumeIntegral<int16_t>();
      // Each case touches the model only after the map call has returned. A panic inside the call
      // therefore skips the model update, and both sides keep their earlier contents.
      std::string panic = fuzz::panic_text([&] {
        switch (op % 9) {
          case 0:
          case 1:
          case 2: {
            auto old = m.insert(k, make_value<V>(val));
            if (!g.lied) {
              auto it = model.find(k.v);
              FUZZ_CHECK(old.is_some() == (it != model.end()));
              if (old.is_some()) FUZZ_CHECK(value_of(*old) == it->second);
              model[k.v] = val;
            }
            break;
          }
          case 3: {
            auto r = m.remove(k);
            if (!g.lied) {
              auto it = model.find(k.v);
              FUZZ_CHECK(r.is_some() == (it != model.end()));
              if (r.is_some()) {
                FUZZ_CHECK(value_of(*r) == it->second);
                model.erase(it);
              }
            }
            break;
          }
          case 4: {
            auto r = m.get(k);
            if (!g.lied) {
              auto it = model.find(k.v);
              FUZZ_CHECK(r.is_some() == (it != model.end()));
              if (r.is_some()) FUZZ_CHECK(value_of(*r) == it->second);
            }
            break;
          }
          case 5: {
            auto e = m.entry(k);
            // Read before `or_insert`, which fills a vacant entry.
            bool occupied = e.is_occupied();
            e.or_insert(make_value<V>(val));
            if (!g.lied) {
              FUZZ_CHECK(occupied == (model.count(k.v) != 0));
              // Like `or_insert`, `emplace` keeps an existing value: if key 7 holds 1, offering 2
              // leaves 1 on both sides.
              model.emplace(k.v, val);
            }
            break;
          }
          case 6:
            // The mask keeps the request within 0 to 1023 even for a negative `val`; -1 gives
            // 1023.
            m.reserve(static_cast<usize>(val & 0x3FF));
            break;
          case 7:
            // The next hashes and comparisons panic or lie.
            g.countdown = static_cast<uint32_t>(val & 0x3FF);
            // Op 133 (133 % 9 is 7, high bit set) starts lying; op 7 only sets the countdown.
            if (op & 0x80) g.lying = true;
            break;
          default:
            g.countdown = 0;
            g.lying = false;
            if (op & 0x40) {
              // Chaos is already off here, and the model drops the same multiples of three.
              m.retain([&](const Key& key, V&) { return key.v % 3 != 0; });
              if (!g.lied)
                for (auto it = model.begin(); it != model.end();) it = it->first % 3 == 0 ? model.erase(it) : std::next(it);
            }
            break;
        }
      });
      if (!panic.empty()) FUZZ_CHECK(panic == "fuzz: hash panics");
      if (g.lied) model_valid = false;
      // The checks below must neither spend the countdown nor be lied to. The saved values go back
      // afterwards, so one arming can span several steps.
      uint32_t saved = g.countdown;
      bool lying = g.lying;
      g.countdown = 0;
      g.lying = false;
      if (model_valid) check_against(m, model);
      usize n = 0;
      for (auto kv : m) {
        (void)kv;
        ++n;
      }
      FUZZ_CHECK(n == m.len());
      FUZZ_CHECK(m.capacity() >= m.len());
      // Values handed back by `insert` or `remove` went out of scope with their case, so only
      // those in the map should still be alive.
      if (owned) FUZZ_CHECK(fuzz::Owned::live == static_cast<long>(m.len()));
      g.countdown = saved;
      g.lying = lying;
    }
    // Chaos must be off before the map is destroyed at the end of this block.
    g.countdown = 0;
    g.lying = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_panics();
  FuzzedDataProvider in(data, size);
  // Globals outlive one call, and libFuzzer runs many inputs in one process; without the reset a
  // result would depend on earlier inputs.
  g = Chaos{};
  fuzz::Owned::live = 0;
  if (in.ConsumeBool()) drive<fuzz::Owned>(in);
  else drive<int>(in);
  // `drive` has destroyed its map by now, so a value still counted is a leak.
  FUZZ_CHECK(fuzz::Owned::live == 0);
  return 0;
}
