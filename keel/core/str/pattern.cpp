#include "keel/core/str/pattern.hpp"

#include "keel/core/char/methods.hpp"
#include "keel/core/slice/memchr.hpp"
#include "keel/core/str/validations.hpp"

namespace keel::core::str::pattern {

using option::None;
using option::Option;

namespace {

// The start of the maximal suffix of `arr` under the byte order (or its reverse when
// `order_greater`), and the period of that suffix.
struct Suffix {
  usize pos, period;
};
Suffix maximal_suffix(const u8* arr, usize n, bool order_greater) noexcept {
  usize left = 0;    // start of the candidate suffix
  usize right = 1;   // start of the suffix compared against it
  usize offset = 0;  // how far the two agree
  usize period = 1;
  while (right + offset < n) {
    u8 a = arr[right + offset];
    u8 b = arr[left + offset];
    if (order_greater ? a > b : a < b) {
      // The suffix at `right` is smaller: the period is everything from `left` so far.
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (a == b) {
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        offset += 1;
      }
    } else {
      // The suffix at `right` is larger: it becomes the candidate.
      left = right;
      right += 1;
      offset = 0;
      period = 1;
    }
  }
  return {left, period};
}

// The length of the maximal suffix of the reversed needle (a maximal prefix of the needle),
// stopping as soon as the period reaches `known_period`.
usize reverse_maximal_suffix(const u8* arr, usize n, usize known_period, bool order_greater) noexcept {
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    u8 a = arr[n - (1 + right + offset)];
    u8 b = arr[n - (1 + left + offset)];
    if (order_greater ? a > b : a < b) {
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (a == b) {
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        offset += 1;
      }
    } else {
      left = right;
      right += 1;
      offset = 0;
      period = 1;
    }
    if (period == known_period) break;
  }
  return left;
}

u64 byteset_create(const u8* p, usize n) noexcept {
  u64 set = 0;
  for (usize i = 0; i < n; ++i) set |= u64{1} << (p[i] & 0x3F);
  return set;
}

// The forward search over [position, end): the part of the haystack that the backward search
// has not yet covered, so that the two ends meet and never report a match twice. `MatchOnly`
// skips over rejected alignments without reporting them; otherwise the first step that moves
// the position reports the skipped range as a reject.
template <bool MatchOnly, bool LongPeriod>
SearchStep two_way_next(TwoWaySearcher& s, const u8* hay, const u8* needle, usize n) noexcept {
  const usize old_pos = s.position;
  const usize needle_last = n - 1;
  for (;;) {
    // The byte under the needle's last position, or the end of the range.
    if (s.position + needle_last >= s.end) {
      s.position = s.end;
      return SearchStep::reject(old_pos, s.position);
    }
    const u8 tail_byte = hay[s.position + needle_last];
    if (!MatchOnly && old_pos != s.position) return SearchStep::reject(old_pos, s.position);

    // Quick skip: no alignment that covers a byte outside the needle can match.
    if (!s.byteset_contains(tail_byte)) {
      s.position += n;
      if (!LongPeriod) s.memory = 0;
      continue;
    }

    // Right part of the needle.
    usize start = LongPeriod ? s.crit_pos : (s.crit_pos > s.memory ? s.crit_pos : s.memory);
    bool mismatch = false;
    for (usize i = start; i < n; ++i) {
      if (needle[i] != hay[s.position + i]) {
        s.position += i - s.crit_pos + 1;
        if (!LongPeriod) s.memory = 0;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;

    // Left part of the needle, backward.
    start = LongPeriod ? 0 : s.memory;
    for (usize i = s.crit_pos; i > start;) {
      --i;
      if (needle[i] != hay[s.position + i]) {
        s.position += s.period;
        if (!LongPeriod) s.memory = n - s.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;

    const usize match_pos = s.position;
    s.position += n;
    if (!LongPeriod) s.memory = 0;
    return SearchStep::match(match_pos, match_pos + n);
  }
}

// The backward search over [position, end), the mirror of `two_way_next`.
template <bool MatchOnly, bool LongPeriod>
SearchStep two_way_next_back(TwoWaySearcher& s, const u8* hay, const u8* needle, usize n) noexcept {
  const usize old_end = s.end;
  for (;;) {
    if (s.end < s.position + n) {
      s.end = s.position;
      return SearchStep::reject(s.position, old_end);
    }
    const u8 front_byte = hay[s.end - n];
    if (!MatchOnly && old_end != s.end) return SearchStep::reject(s.end, old_end);

    if (!s.byteset_contains(front_byte)) {
      s.end -= n;
      if (!LongPeriod) s.memory_back = n;
      continue;
    }

    // Left part of the needle, backward from the backward critical position.
    usize crit = LongPeriod ? s.crit_pos_back : (s.crit_pos_back < s.memory_back ? s.crit_pos_back : s.memory_back);
    bool mismatch = false;
    for (usize i = crit; i > 0;) {
      --i;
      if (needle[i] != hay[s.end - n + i]) {
        s.end -= s.crit_pos_back - i;
        if (!LongPeriod) s.memory_back = n;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;

    // Right part of the needle.
    usize needle_end = LongPeriod ? n : s.memory_back;
    for (usize i = s.crit_pos_back; i < needle_end; ++i) {
      if (needle[i] != hay[s.end - n + i]) {
        s.end -= s.period;
        if (!LongPeriod) s.memory_back = s.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;

    const usize match_pos = s.end - n;
    s.end -= n;
    if (!LongPeriod) s.memory_back = n;
    return SearchStep::match(match_pos, match_pos + n);
  }
}

// The byte length of the character of valid text that starts at `p`.
inline usize char_len_at(const u8* p) noexcept {
  usize w = validations::UTF8_WIDTH[*p];
  return w ? w : 1;
}
// The byte length of the character of valid text that ends just before `end`.
inline usize char_len_before(const u8* begin, const u8* end) noexcept {
  const u8* p = end - 1;
  while (p > begin && validations::utf8_is_cont_byte(*p)) --p;
  return static_cast<usize>(end - p);
}

}  // namespace

TwoWaySearcher TwoWaySearcher::create(Str needle_str, usize end) noexcept {
  const u8* needle = needle_str.as_ptr();
  const usize n = needle_str.len();
  Suffix lt = maximal_suffix(needle, n, false);
  Suffix gt = maximal_suffix(needle, n, true);
  Suffix crit = lt.pos > gt.pos ? lt : gt;

  TwoWaySearcher s{};
  s.crit_pos = crit.pos;
  s.position = 0;
  s.end = end;
  if (__builtin_memcmp(needle, needle + crit.period, crit.pos) == 0) {
    // Short period: the period is exact.
    usize b1 = reverse_maximal_suffix(needle, n, crit.period, false);
    usize b2 = reverse_maximal_suffix(needle, n, crit.period, true);
    s.crit_pos_back = n - (b1 > b2 ? b1 : b2);
    s.period = crit.period;
    s.byteset = byteset_create(needle, crit.period);
    s.memory = 0;
    s.memory_back = n;
  } else {
    // Long period: only a lower bound is known, and no prefix is remembered.
    s.crit_pos_back = crit.pos;
    usize right = n - crit.pos;
    s.period = (crit.pos > right ? crit.pos : right) + 1;
    s.byteset = byteset_create(needle, n);
    s.memory = USIZE_MAX;
    s.memory_back = USIZE_MAX;
  }
  return s;
}

StrSearcher::StrSearcher(Str haystack, Str needle) noexcept : haystack_(haystack), needle_(needle) {
  if (needle.is_empty()) {
    kind_ = Empty;
    searcher_.empty = EmptyNeedle{0, haystack.len(), true, true, false};
  } else {
    kind_ = TwoWay;
    searcher_.two_way = TwoWaySearcher::create(needle, haystack.len());
  }
}

SearchStep StrSearcher::next() noexcept {
  const u8* hay = haystack_.as_ptr();
  if (kind_ == Empty) {
    EmptyNeedle& e = searcher_.empty;
    if (e.is_finished) return SearchStep::done();
    usize pos = e.position;
    if (e.is_match_fw) {
      // Where the two ends meet, the boundary is reported once: the back may have taken it.
      if (pos == e.end && !e.is_match_bw) {
        e.is_finished = true;
        return SearchStep::done();
      }
      e.is_match_fw = false;
      return SearchStep::match(pos, pos);
    }
    if (pos >= e.end) {
      e.is_finished = true;
      return SearchStep::done();
    }
    e.is_match_fw = true;
    e.position += char_len_at(hay + pos);
    return SearchStep::reject(pos, e.position);
  }
  TwoWaySearcher& s = searcher_.two_way;
  if (s.position >= s.end) return SearchStep::done();
  const bool is_long = s.memory == USIZE_MAX;
  SearchStep step = is_long ? two_way_next<false, true>(s, hay, needle_.as_ptr(), needle_.len())
                            : two_way_next<false, false>(s, hay, needle_.as_ptr(), needle_.len());
  if (step.kind == SearchStep::Reject) {
    // A reject ends on a character boundary, so the next step starts on one.
    while (!haystack_.is_char_boundary(step.b)) ++step.b;
    if (step.b > s.position) s.position = step.b;
  }
  return step;
}

Option<Match> StrSearcher::next_match() noexcept {
  if (kind_ == Empty) {
    for (;;) {
      SearchStep st = next();
      if (st.kind == SearchStep::Match) return Match{st.a, st.b};
      if (st.kind == SearchStep::Done) return None;
    }
  }
  TwoWaySearcher& s = searcher_.two_way;
  const u8* hay = haystack_.as_ptr();
  const bool is_long = s.memory == USIZE_MAX;
  SearchStep st = is_long ? two_way_next<true, true>(s, hay, needle_.as_ptr(), needle_.len())
                          : two_way_next<true, false>(s, hay, needle_.as_ptr(), needle_.len());
  if (st.kind == SearchStep::Match) return Match{st.a, st.b};
  return None;
}

SearchStep StrSearcher::next_back() noexcept {
  const u8* hay = haystack_.as_ptr();
  if (kind_ == Empty) {
    EmptyNeedle& e = searcher_.empty;
    if (e.is_finished) return SearchStep::done();
    usize end = e.end;
    if (e.is_match_bw) {
      if (end == e.position && !e.is_match_fw) {
        e.is_finished = true;
        return SearchStep::done();
      }
      e.is_match_bw = false;
      return SearchStep::match(end, end);
    }
    if (end <= e.position) {
      e.is_finished = true;
      return SearchStep::done();
    }
    e.is_match_bw = true;
    e.end -= char_len_before(hay, hay + end);
    return SearchStep::reject(e.end, end);
  }
  TwoWaySearcher& s = searcher_.two_way;
  if (s.end <= s.position) return SearchStep::done();
  const bool is_long = s.memory == USIZE_MAX;
  SearchStep step = is_long ? two_way_next_back<false, true>(s, hay, needle_.as_ptr(), needle_.len())
                            : two_way_next_back<false, false>(s, hay, needle_.as_ptr(), needle_.len());
  if (step.kind == SearchStep::Reject) {
    while (!haystack_.is_char_boundary(step.a)) --step.a;
    if (step.a < s.end) s.end = step.a;
  }
  return step;
}

Option<Match> StrSearcher::next_match_back() noexcept {
  if (kind_ == Empty) {
    for (;;) {
      SearchStep st = next_back();
      if (st.kind == SearchStep::Match) return Match{st.a, st.b};
      if (st.kind == SearchStep::Done) return None;
    }
  }
  TwoWaySearcher& s = searcher_.two_way;
  const bool is_long = s.memory == USIZE_MAX;
  SearchStep st = is_long ? two_way_next_back<true, true>(s, haystack_.as_ptr(), needle_.as_ptr(), needle_.len())
                          : two_way_next_back<true, false>(s, haystack_.as_ptr(), needle_.as_ptr(), needle_.len());
  if (st.kind == SearchStep::Match) return Match{st.a, st.b};
  return None;
}

Option<Match> StrSearcher::next_reject() noexcept {
  for (;;) {
    SearchStep st = next();
    if (st.kind == SearchStep::Reject) return Match{st.a, st.b};
    if (st.kind == SearchStep::Done) return None;
  }
}

Option<Match> StrSearcher::next_reject_back() noexcept {
  for (;;) {
    SearchStep st = next_back();
    if (st.kind == SearchStep::Reject) return Match{st.a, st.b};
    if (st.kind == SearchStep::Done) return None;
  }
}

CharSearcher::CharSearcher(Str haystack, char32_t needle) noexcept
    : finger(0), finger_back(haystack.len()), haystack_(haystack), needle_(needle) {
  utf8_size_ = static_cast<u8>(char_::encode_utf8_raw(static_cast<u32>(needle), utf8_encoded_));
}

Option<Match> CharSearcher::next_match() noexcept {
  const u8* hay = haystack_.as_ptr();
  const u8 last_byte = utf8_encoded_[utf8_size_ - 1];
  while (finger < finger_back) {
    Option<usize> idx = slice::memchr::memchr(last_byte, slice::Slice<const u8>(hay + finger, finger_back - finger));
    if (idx.is_none()) break;
    finger += *idx + 1;
    if (finger >= utf8_size_) {
      usize found = finger - utf8_size_;
      if (__builtin_memcmp(hay + found, utf8_encoded_, utf8_size_) == 0) return Match{found, finger};
    }
  }
  finger = finger_back;
  return None;
}

Option<Match> CharSearcher::next_match_back() noexcept {
  const u8* hay = haystack_.as_ptr();
  const u8 last_byte = utf8_encoded_[utf8_size_ - 1];
  const usize shift = utf8_size_ - 1u;
  while (finger < finger_back) {
    Option<usize> idx = slice::memchr::memrchr(last_byte, slice::Slice<const u8>(hay + finger, finger_back - finger));
    if (idx.is_none()) break;
    usize index = finger + *idx;
    if (index >= shift) {
      usize found = index - shift;
      if (found >= finger && __builtin_memcmp(hay + found, utf8_encoded_, utf8_size_) == 0) {
        finger_back = found;
        return Match{found, found + utf8_size_};
      }
    }
    finger_back = index;
  }
  finger_back = finger;
  return None;
}

SearchStep CharSearcher::next() noexcept {
  const u8* hay = haystack_.as_ptr();
  if (finger >= finger_back) return SearchStep::done();
  usize old = finger;
  usize w = char_len_at(hay + old);
  finger += w;
  if (w == utf8_size_ && __builtin_memcmp(hay + old, utf8_encoded_, w) == 0) return SearchStep::match(old, finger);
  return SearchStep::reject(old, finger);
}

SearchStep CharSearcher::next_back() noexcept {
  const u8* hay = haystack_.as_ptr();
  if (finger >= finger_back) return SearchStep::done();
  usize old = finger_back;
  usize w = char_len_before(hay + finger, hay + old);
  finger_back -= w;
  if (w == utf8_size_ && __builtin_memcmp(hay + finger_back, utf8_encoded_, w) == 0)
    return SearchStep::match(finger_back, old);
  return SearchStep::reject(finger_back, old);
}

}  // namespace keel::core::str::pattern
