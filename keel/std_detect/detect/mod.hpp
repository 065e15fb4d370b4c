// `features()`: every feature with its name and whether this processor and system support it,
// in feature-number order.
//
//   for (auto [name, on] : keel::std_detect::detect::features()) keel::println("{} {}", name, on);
#pragma once

#include "keel/core/str/str.hpp"
#include "keel/std_detect/detect/arch_x86.hpp"
#include "keel/std_detect/detect/cache.hpp"

namespace keel::std_detect::detect {

struct FeaturePair {
  core::str::Str name;
  bool detected;
};

// The numbers 0 to FEATURE_COUNT - 1 as (name, detected) pairs.
class Features {
 public:
  class iterator {
   public:
    explicit constexpr iterator(u32 n) noexcept : n_(n) {}
    FeaturePair operator*() const {
      return {feature_to_str(static_cast<Feature>(n_)), cache::test(n_)};
    }
    iterator& operator++() noexcept { ++n_; return *this; }
    bool operator==(const iterator& o) const noexcept { return n_ == o.n_; }
    bool operator!=(const iterator& o) const noexcept { return n_ != o.n_; }
   private:
    u32 n_;
  };
  iterator begin() const noexcept { return iterator(0); }
  iterator end() const noexcept { return iterator(static_cast<u32>(FEATURE_COUNT)); }
  // The next pair, or nothing after the last (the iterator form of the same walk).
  bool next(FeaturePair& out) {
    if (n_ >= FEATURE_COUNT) return false;
    out = *iterator(n_++);
    return true;
  }
 private:
  u32 n_ = 0;
};

inline Features features() noexcept { return Features{}; }

}  // namespace keel::std_detect::detect
