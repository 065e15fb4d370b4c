// Substring and character search over text.
//
// `StrSearcher` finds a needle in a haystack with the two-way algorithm: linear time in haystack
// plus needle, constant extra space, no allocation. Matches never overlap: after a match the
// search resumes at its end. An empty needle matches at every character boundary. Searching runs
// from the front (`next`, `next_match`) and from the back (`next_back`, `next_match_back`); one
// searcher serves both ends until they meet. Each end searches only the part the other has not
// covered, so the ends never cross: every match and every reject is reported once, whichever
// end reports it (the empty needle's boundary where they meet too).
//
// `CharSearcher` finds one character: it looks for the last byte of its encoding with the byte
// search and then compares the whole encoding.
//
// A step (`SearchStep`) is a match or a reject of a byte range [a, b) of the haystack, or done;
// the ranges of successive steps from one end are adjacent and lie on character boundaries.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::str::pattern {

struct SearchStep {
  enum Kind : u8 { Match, Reject, Done };
  Kind kind;
  usize a, b;  // the range [a, b) of a match or reject
  static constexpr SearchStep match(usize a, usize b) noexcept { return {Match, a, b}; }
  static constexpr SearchStep reject(usize a, usize b) noexcept { return {Reject, a, b}; }
  static constexpr SearchStep done() noexcept { return {Done, 0, 0}; }
  friend constexpr bool operator==(const SearchStep&, const SearchStep&) noexcept = default;
};

// The byte range [start, end) of a match.
struct Match {
  usize start, end;
  friend constexpr bool operator==(const Match&, const Match&) noexcept = default;
};

// The state of a search for the empty needle.
struct EmptyNeedle {
  usize position;  // next forward position
  usize end;       // end of the backward range
  bool is_match_fw;
  bool is_match_bw;
  bool is_finished;
};

// The state of a two-way search for a non-empty needle.
struct TwoWaySearcher {
  usize crit_pos;       // critical position of the factorization needle = u v
  usize crit_pos_back;  // critical position of the backward search
  usize period;         // exact (short period) or a lower bound (long period)
  u64 byteset;          // bit (b & 63) for each byte b of the needle
  usize position;       // forward search position
  usize end;            // backward search end
  usize memory;         // forward prefix known to match; USIZE_MAX in the long-period case
  usize memory_back;    // backward counterpart

  KEEL_EXPORT static TwoWaySearcher create(Str needle, usize end) noexcept;
  bool byteset_contains(u8 b) const noexcept { return (byteset >> (b & 0x3F)) & 1; }
};

class KEEL_EXPORT StrSearcher {
 public:
  StrSearcher(Str haystack, Str needle) noexcept;

  Str haystack() const noexcept { return haystack_; }
  Str needle() const noexcept { return needle_; }

  // The next step from the front / from the back.
  SearchStep next() noexcept;
  SearchStep next_back() noexcept;
  // The next match from the front / from the back, skipping rejects.
  option::Option<Match> next_match() noexcept;
  option::Option<Match> next_match_back() noexcept;
  // The next rejected range from the front / from the back.
  option::Option<Match> next_reject() noexcept;
  option::Option<Match> next_reject_back() noexcept;

  bool is_empty_needle() const noexcept { return kind_ == Empty; }
  const TwoWaySearcher& two_way() const noexcept { return searcher_.two_way; }

 private:
  enum Kind : u8 { Empty, TwoWay };
  Str haystack_;
  Str needle_;
  Kind kind_;
  union Impl {
    EmptyNeedle empty;
    TwoWaySearcher two_way;
  } searcher_;
};

class KEEL_EXPORT CharSearcher {
 public:
  CharSearcher(Str haystack, char32_t needle) noexcept;

  Str haystack() const noexcept { return haystack_; }
  SearchStep next() noexcept;
  SearchStep next_back() noexcept;
  option::Option<Match> next_match() noexcept;
  option::Option<Match> next_match_back() noexcept;

  usize finger;       // forward position: [0, finger) has been searched
  usize finger_back;  // backward position: [finger_back, len) has been searched

 private:
  Str haystack_;
  char32_t needle_;
  u8 utf8_size_;
  u8 utf8_encoded_[4];
};

}  // namespace keel::core::str::pattern
