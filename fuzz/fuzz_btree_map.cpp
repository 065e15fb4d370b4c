// BTreeMap driven by a sequence of operations against std::map, with a key comparison that
// panics or lies at points the input chooses. A panic leaves the map exactly as it was (every
// comparison happens before any change); once a lie has been told the model is dropped and
// only soundness is checked: no crash, no leak, no double drop, a consistent length, ranges
// that panic or stay inside the map.
#include <fuzzer/FuzzedDataProvider.h>

#include <compare>
#include <map>
#include <vector>

#include "fuzz/support.hpp"
#include "keel/alloc/collections/btree/map.hpp"
#include "keel/core/panicking.hpp"

namespace {

struct Chaos {
  uint32_t countdown = 0;  // the comparison that panics (0: none)
  bool lying = false;
  bool lied = false;
  fuzz::Bits bits;
} g;

struct Key {
  uint16_t v;
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) {
    if (g.countdown && --g.countdown == 0)
      keel::core::panicking::panic(keel::core::str::Str("fuzz: comparison panics"), KEEL_LOC("fuzz", 1, 1));
    if (g.lying) {
      g.lied = true;
      uint64_t r = g.bits.next() % 3;
      return r == 0 ? std::strong_ordering::less : r == 1 ? std::strong_ordering::equal : std::strong_ordering::greater;
    }
    return a.v <=> b.v;
  }
  friend bool operator==(const Key& a, const Key& b) { return (a <=> b) == 0; }
};

using Map = keel::alloc::collections::BTreeMap<Key, fuzz::Owned>;
using Bound = keel::alloc::collections::btree::map::Bound<Key>;

// The map's pairs in iteration order, with chaos off.
std::vector<std::pair<uint16_t, int>> contents(const Map& m) {
  std::vector<std::pair<uint16_t, int>> out;
  for (auto [k, v] : m) out.emplace_back(k.v, v.value());
  return out;
}

void check_against(const Map& m, const std::map<uint16_t, int>& model) {
  FUZZ_CHECK(m.len() == model.size());
  auto got = contents(m);
  FUZZ_CHECK(got.size() == model.size());
  usize i = 0;
  for (auto& [k, v] : model) {
    FUZZ_CHECK(got[i].first == k && got[i].second == v);
    ++i;
  }
  FUZZ_CHECK(m.check_invariants() == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_panics();
  FuzzedDataProvider in(data, size);
  g = Chaos{};
  fuzz::Owned::live = 0;
  {
    Map m;
    std::map<uint16_t, int> model;
    bool model_valid = true;
    const uint16_t key_range = in.ConsumeBool() ? 16 : 2000;
    int steps = 0;
    while (in.remaining_bytes() > 0 && steps++ < 2000) {
      uint8_t op = in.ConsumeIntegral<uint8_t>();
      Key k{static_cast<uint16_t>(in.ConsumeIntegral<uint16_t>() % key_range)};
      int val = in.ConsumeIntegral<int16_t>();
      std::string panic = fuzz::panic_text([&] {
        switch (op % 10) {
          case 0:
          case 1:
          case 2: {
            auto old = m.insert(k, fuzz::Owned(val));
            if (!g.lied) {
              auto it = model.find(k.v);
              FUZZ_CHECK(old.is_some() == (it != model.end()));
              if (old.is_some()) FUZZ_CHECK(old->value() == it->second);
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
                FUZZ_CHECK(r->value() == it->second);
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
              if (r.is_some()) FUZZ_CHECK(r->value() == it->second);
            }
            break;
          }
          case 5: {
            // A range walked from both ends, at most as many pairs as the map holds.
            Key hi{static_cast<uint16_t>(k.v + val % 64)};
            auto r = m.range(Bound::included(k), val & 1 ? Bound::included(hi) : Bound::excluded(hi));
            usize count = 0;
            for (uint8_t dir = in.ConsumeIntegral<uint8_t>();; dir = dir >> 1 | dir << 7) {
              auto p = dir & 1 ? r.next_back() : r.next();
              if (p.is_none()) break;
              FUZZ_CHECK(++count <= m.len());
            }
            if (!g.lied) {
              usize want = 0;
              for (auto& [mk, mv] : model) want += mk >= k.v && (val & 1 ? mk <= hi.v : mk < hi.v);
              FUZZ_CHECK(count == want);
            }
            break;
          }
          case 6: {
            auto e = m.entry(k);
            bool occupied = e.is_occupied();
            e.or_insert(fuzz::Owned(val));
            if (!g.lied) {
              FUZZ_CHECK(occupied == model.count(k.v));
              model.emplace(k.v, val);
            }
            break;
          }
          case 7: {
            auto p = val & 1 ? m.pop_first() : m.pop_last();
            if (!g.lied) {
              FUZZ_CHECK(p.is_some() == !model.empty());
              if (p.is_some()) model.erase(val & 1 ? model.begin() : std::prev(model.end()));
            }
            break;
          }
          case 8:
            // The next comparisons panic or lie.
            g.countdown = static_cast<uint32_t>(val & 0xFF);
            if (op & 0x80) g.lying = true;
            break;
          default:
            g.countdown = 0;
            g.lying = false;
            if (op & 0x40) {
              m.clear();
              model.clear();
              g.lied = false;
            }
            break;
        }
      });
      if (!panic.empty())
        FUZZ_CHECK(panic == "fuzz: comparison panics" || panic == "inconsistent key order in BTreeMap range" ||
                   panic == "range start is greater than range end in BTreeMap" ||
                   panic == "range start and end are equal and excluded in BTreeMap");
      if (g.lied) model_valid = false;
      if (model_valid && !g.lying && !g.countdown) check_against(m, model);
      // Whatever was told, the length counts what iteration finds.
      uint32_t saved = g.countdown;
      bool lying = g.lying;
      g.countdown = 0;
      g.lying = false;
      FUZZ_CHECK(contents(m).size() == m.len());
      FUZZ_CHECK(fuzz::Owned::live == static_cast<long>(m.len()));
      g.countdown = saved;
      g.lying = lying;
    }
    g.countdown = 0;
    g.lying = false;
  }
  FUZZ_CHECK(fuzz::Owned::live == 0);
  return 0;
}
