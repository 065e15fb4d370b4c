/*
 * Checks text content together with capacity, block address and allocation counts, so a change
 * that keeps the text right but copies or reallocates more can still fail. The tests are tables of
 * cases or short sequences, with small helpers turning results into std::string for comparison.
 * One test swaps the malloc and realloc entries of the libc call table to count allocations,
 * another swaps realloc so that a resize always moves the block. The death tests match the panic
 * message and its location.
 */
#include "keel/alloc/string.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "keel/alloc/slice.hpp"
#include "keel/alloc/str.hpp"
#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/panics.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::Cow;
using keel::Str;
using keel::String;
using keel::usize;
using keel::Vec;

namespace {
// Copies by length, not up to a NUL, so embedded zero bytes would show up in a comparison.
std::string sv(Str s) { return std::string(s.data(), s.len()); }
// Goes through the type's Display. The formatted String is a temporary, so sv copies its bytes
// before the statement ends and frees it.
template <class T>
std::string show(const T& v) {
  return sv(keel::format("{}", v).as_str());
}
// The same through Debug, which for text adds quotes and escapes.
template <class T>
std::string show_debug(const T& v) {
  return sv(keel::format("{:?}", v).as_str());
}

// Counts system allocations while alive.
int* g_allocs = nullptr;
// The hooks are plain function pointers and cannot capture, so they reach this object's n through
// g_allocs. Keep one alive at a time: a second would redirect the count and leave the pointer null
// when it goes.
struct AllocCount {
  int n = 0;
  // Calls ::malloc directly; going through the table entry would lead back into this hook.
  libc::ScopedCall<void* (*)(usize)> m{libc::calls().malloc, [](usize k) {
                                          ++*g_allocs;
                                          return ::malloc(k);
                                        }};
  libc::ScopedCall<void* (*)(void*, usize)> r{libc::calls().realloc, [](void* p, usize k) {
                                                 ++*g_allocs;
                                                 return ::realloc(p, k);
                                               }};
  AllocCount() { g_allocs = &n; }
  ~AllocCount() { g_allocs = nullptr; }
};
}  // namespace

TEST(FromUtf16, Table) {
  // The expected capacities follow from one byte reserved per unit. The pair D83D DE00 reserves 2
  // but needs 4 bytes; doubling gives 4 and the 8-byte minimum wins. In the three-unit case, the
  // first character takes 2 of 3 bytes, the second forces growth to 8, and the third fills it
  // exactly.
  struct Case {
    std::vector<keel::u16> units;
    bool ok;
    const char* utf8;
    usize cap;  // starts at the unit count, then grows by the amortised rule
  };
  for (const Case& c : std::vector<Case>{
           {{}, true, "", 0},
           {{'h', 'i'}, true, "hi", 2},
           {{0xD83D, 0xDE00}, true, "\xF0\x9F\x98\x80", 8},  // U+1F600
           {{0x00E9, 0x4E2D, 0xFFFF}, true, "\xC3\xA9\xE4\xB8\xAD\xEF\xBF\xBF", 8},
           {{0xDBFF, 0xDFFF, 'x'}, true, "\xF4\x8F\xBF\xBFx", 8},  // U+10FFFF
           {{0xDE00}, false, "", 0},                              // a low surrogate first
           {{'a', 0xD83D}, false, "", 0},                         // a high one last
           {{0xD83D, 'a'}, false, "", 0},                         // a high one not followed by a low one
           {{0xD83D, 0xD83D, 0xDE00}, false, "", 0},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.units));
    auto r = String::from_utf16(keel::Slice<const keel::u16>(c.units.data(), c.units.size()));
    ASSERT_EQ(r.is_ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(sv(r->as_str()), c.utf8);
      EXPECT_EQ(r->capacity(), c.cap);
    }
  }
  // The error holds no state, so a default-made one gives the same messages as one returned by a
  // failed conversion.
  keel::alloc::string::FromUtf16Error e;
  EXPECT_EQ(show(e), "invalid utf-16: lone surrogate found");
  EXPECT_EQ(sv(e.description()), "invalid utf-16");
}

TEST(FromUtf8, ErrorsHandTheBytesBack) {
  Vec<keel::u8> bytes = {'o', 'k', 0xFF, 'x'};
  // Taken before the move, so the checks below can prove that the same block travels into the
  // error and back out without a copy.
  const keel::u8* p = bytes.data();
  auto r = String::from_utf8(std::move(bytes));
  ASSERT_TRUE(r.is_err());
  auto e = std::move(r).unwrap_err();
  // 0xFF cannot occur in UTF-8, so the valid part is the two bytes before it.
  EXPECT_EQ(e.utf8_error().valid_up_to(), 2u);
  EXPECT_EQ(e.as_bytes().data(), p);
  EXPECT_EQ(show(e), show(e.utf8_error()));
  EXPECT_EQ(sv(e.description()), "invalid utf-8");
  Vec<keel::u8> back = std::move(e).into_bytes();
  EXPECT_EQ(back.data(), p);
  EXPECT_EQ(back.len(), 4u);
  auto ok = String::from_utf8(Vec<keel::u8>{'h', 0xC3, 0xA9});
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(*ok, "h\xC3\xA9");
}

TEST(String, CloneAndCloneFrom) {
  String s = "0123456789";
  // Gives the source spare room, to show that a copy takes the length of 10 and not the source's
  // capacity.
  s.reserve(100);
  String c = s;
  EXPECT_EQ(c.capacity(), 10u);  // exactly the length
  EXPECT_EQ(c, s);

  struct Case {
    usize target_cap;
    const char* source;
    usize want_cap;
    bool same_block;
  };
  // Growth takes the larger of double the capacity and the need, with a minimum of 8: from 4,
  // "hello" needs 5 and gets 8; from 0, ten bytes get exactly 10; from 10, eleven bytes get 20. An
  // empty source keeps the buffer.
  for (Case k : {Case{32, "xyz", 32, true}, Case{4, "hello", 8, false}, Case{0, "0123456789", 10, false},
                 Case{10, "0123456789A", 20, false}, Case{10, "", 10, true}}) {
    SCOPED_TRACE(k.source);
    String t = String::with_capacity(k.target_cap);
    // The old text goes in only where it fits; otherwise this setup step would itself grow the
    // zero-capacity target and spoil the expected result.
    t.push_str(Str("old").as_bytes().len() <= k.target_cap ? Str("old") : Str(""));
    const keel::u8* before = t.as_ptr();
    String src = k.source;
    t.clone_from(src);
    EXPECT_EQ(t, src);
    EXPECT_EQ(t.capacity(), k.want_cap);
    // Checked in one direction only: a realloc that grows a block may legitimately return the same
    // address.
    if (k.same_block) EXPECT_EQ(t.as_ptr(), before);
  }
}

TEST(String, CloneIntoReusesTheBuffer) {
  String t = String::with_capacity(32);
  t.push_str("something long");
  const keel::u8* p = t.as_ptr();
  // Three bytes fit in the 32 reserved, so neither the address nor the capacity may change.
  keel::alloc::str::clone_into("xyz", t);
  EXPECT_EQ(t, "xyz");
  EXPECT_EQ(t.as_ptr(), p);
  EXPECT_EQ(t.capacity(), 32u);
  String small = String::with_capacity(8);
  keel::alloc::str::clone_into("0123456789", small);
  EXPECT_EQ(small, "0123456789");
  EXPECT_EQ(small.capacity(), 16u);  // amortised: doubled 16 beats required 10
}

TEST(Repeat, ByDoubling) {
  // Counts from 0 to 40 pass the powers of two up to 32, on both sides of each, where copying by
  // doubling is easiest to get wrong.
  for (usize n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    String r = keel::alloc::str::repeat("ab", n);
    std::string want;
    for (usize i = 0; i < n; ++i) want += "ab";
    EXPECT_EQ(sv(r.as_str()), want);
    EXPECT_EQ(r.capacity(), 2 * n);
  }
  {
    // Scoped so that the allocations of the std::vector code further down are not counted.
    AllocCount count;
    String none = keel::alloc::str::repeat("ab", 0);
    String empty = keel::alloc::str::repeat("", 1000);
    EXPECT_EQ(count.n, 0);
    // A String without a buffer points at address 1, the alignment of u8, rather than at null.
    EXPECT_EQ(reinterpret_cast<usize>(none.as_ptr()), 1u);
    String five = keel::alloc::str::repeat("ab", 5);
    EXPECT_EQ(count.n, 1);  // one exact allocation
    EXPECT_EQ(five, "ababababab");
    EXPECT_EQ(five.len(), 10u);
    EXPECT_EQ(five.capacity(), 10u);
  }
  int xs[] = {1, 2, 3};
  for (usize n : {usize{1}, usize{2}, usize{7}, usize{8}, usize{9}}) {
    Vec<int> v = keel::alloc::slice::repeat(keel::Slice<const int>(xs, 3), n);
    std::vector<int> want;
    for (usize i = 0; i < n; ++i) want.insert(want.end(), xs, xs + 3);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), want);
    // Capacity is counted in elements, not bytes: 3 ints repeated 7 times give 21.
    EXPECT_EQ(v.capacity(), 3 * n);
  }
}

TEST(RepeatDeathTest, CapacityOverflow) {
  // 2 bytes times 2^63 is 2^64, which wraps to 0 in a 64-bit usize. Without the overflow check
  // this would pass for an empty result.
  KEEL_EXPECT_PANIC((void)keel::alloc::str::repeat("ab", usize{1} << 63),
               "panicked at 'capacity overflow', library/alloc/src/slice:500:24\n");
}

TEST(String, InsertBytesAndRawParts) {
  String s = "held";
  // Splits "held" into "hel" and "d" around the new bytes, so the one-byte tail has to move by
  // six.
  s.insert_bytes(3, Str("lo wor").as_bytes());
  EXPECT_EQ(s, "hello word");
  // The two ends are the edge cases: at len() there is no tail to move, at 0 the whole text moves.
  s.insert_bytes(s.len(), Str("!").as_bytes());
  s.insert_bytes(0, Str(">").as_bytes());
  EXPECT_EQ(s, ">hello word!");
  // Makes capacity differ from the length of 12, so that swapped fields in the raw parts would be
  // noticed.
  s.reserve(50);
  usize cap = s.capacity();
  const keel::u8* p = s.as_ptr();
  auto parts = std::move(s).into_raw_parts();
  EXPECT_EQ(parts.ptr, p);
  EXPECT_EQ(parts.len, 12u);
  EXPECT_EQ(parts.cap, cap);
  // Takes ownership of the block again; otherwise nothing would free it.
  String back = String::from_raw_parts(parts.ptr, parts.len, parts.cap);
  EXPECT_EQ(back, ">hello word!");
}

TEST(String, BoxedTextConversions) {
  // Starts with 17 unused bytes, which the conversion to a box must give up.
  String s = String::with_capacity(20);
  s.push_str("abc");
  keel::BoxStr b = std::move(s).into_boxed_str();
  EXPECT_EQ(b.len(), 3u);
  EXPECT_EQ(show(b), "abc");
  // Read after boxing, because shrinking may move the block; only the way back into a String has
  // to keep the address.
  const char* p = b.as_str().data();
  String t = String::from_box(std::move(b));
  EXPECT_EQ(t.capacity(), 3u);
  EXPECT_EQ(t.data(), p);  // the block is taken over
}

TEST(String, SinkAndDisplay) {
  String s;
  (void)keel::write(s, "{}-{}", 12, Str("\xC3\xA9"));
  // The sink appends to what is already there, so the character lands after "12-\xC3\xA9" instead
  // of replacing it.
  keel::alloc::string::StringSink sink(s);
  ASSERT_TRUE(sink.write_char(U'\U0001F600').is_ok());
  EXPECT_EQ(s, "12-\xC3\xA9\xF0\x9F\x98\x80");
  // Display pads like plain text: width 5 and right alignment put three spaces before "ab".
  EXPECT_EQ(sv(keel::format("[{:>5}]", String("ab")).as_str()), "[   ab]");
}

// Floats written into a String: laid out in its spare capacity when it has the room, else
// through its sink; either way the text `format` gives, and the capacity the walk would leave.
TEST(String, WriteFloatsInPlaceOrThroughTheSink) {
  // Both zeros, the smallest subnormal and the largest finite magnitude, besides values of
  // ordinary size.
  std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 1e16, 5e-324, -1.7976931348623157e308, 1.5e-7, 123456.789};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    double v;
    // Random bit patterns rather than random numbers spread the values over all exponents and can
    // also give infinities and NaNs. The fixed seed makes a failure repeatable.
    const keel::u64 b = rng();
    std::memcpy(&v, &b, 8);
    values.push_back(v);
  }
  for (double v : values) {
    const float f = static_cast<float>(v);
    // No spare room, a little, and plenty, so that both ways of writing are exercised.
    for (usize reserve : {usize{0}, usize{20}, usize{1000}}) {
      SCOPED_TRACE(std::to_string(v) + " reserve " + std::to_string(reserve));
      // Both strings receive the same text. The empty second argument adds nothing to walked but
      // stops its format from being a single float, which sends it through the sink.
      String lone = String::with_capacity(reserve), walked = String::with_capacity(reserve);
      (void)keel::write(lone, "{}", v);
      (void)keel::write(lone, "{:?}", f);
      (void)keel::write(lone, "{:e}", v);
      (void)keel::write(lone, "{:E}", f);
      (void)keel::write(walked, "{}{}", v, Str(""));
      (void)keel::write(walked, "{:?}{}", f, Str(""));
      (void)keel::write(walked, "{:e}{}", v, Str(""));
      (void)keel::write(walked, "{:E}{}", f, Str(""));
      const String expected = keel::format("{}{:?}{:e}{:E}", v, f, v, f);
      EXPECT_EQ(lone, expected);
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(lone.capacity(), walked.capacity());
    }
  }
}

TEST(Drain, RemovesTheRangeOnDrop) {
  struct Case {
    const char* text;
    usize start, end;
    const char* drained;
    const char* left;
  };
  // The ranges cover the middle, the whole text, the tail, an empty range and a two-byte
  // character.
  for (Case c : {Case{"abcdef", 1, 3, "bc", "adef"}, Case{"abcdef", 0, 6, "abcdef", ""}, Case{"abcdef", 4, 6, "ef", "abcd"},
                 Case{"abcdef", 2, 2, "", "abcdef"}, Case{"a\xC3\xA9z", 1, 3, "\xC3\xA9", "az"}}) {
    SCOPED_TRACE(c.text);
    String s = c.text;
    std::u32string got;
    {
      auto d = s.drain(c.start, c.end);
      EXPECT_EQ(sv(d.as_str()), c.drained);
      auto h = d.size_hint();
      usize n = c.end - c.start;
      // A character takes at most 4 bytes, so 6 bytes hold at least (6 + 3) / 4 = 2 characters,
      // and an empty range gives 0.
      EXPECT_EQ(h.lower, (n + 3) / 4);
      EXPECT_EQ(*h.upper, n);
      while (auto ch = d.next()) got.push_back(*ch);
    }
    // Must stay outside the inner block: the range leaves the string only when the drain is
    // destroyed.
    EXPECT_EQ(sv(s.as_str()), c.left);
  }
  // Dropping an unconsumed drain removes the range as well; `as_ref` shows what is left.
  String s = "hello world";
  {
    // The range is the 6 bytes of "hello "; one step consumes a byte and leaves 5 to read, yet all
    // 6 are removed afterwards.
    auto d = s.drain(0, 6);
    (void)d.next();
    EXPECT_EQ(d.as_ref().len(), 5u);
  }
  EXPECT_EQ(s, "world");
}

// The two-byte character covers bytes 1 and 2, so an end of 2 would cut it. The panic comes from
// drain() itself, before a Drain exists.
TEST(DrainDeathTest, RangeMustBeOnBoundaries) {
  KEEL_EXPECT_PANIC(
      {
        String s = "a\xC3\xA9";
        auto d = s.drain(0, 2);
      },
      "^thread '.*' panicked at 'byte index 2 is not a char boundary; it is inside '\xC3\xA9' \\(bytes 1\\.\\.3\\) of `a\xC3\xA9`', "
      ".*string_test.cpp:[0-9]+:[0-9]+\n");
}

TEST(Cow, AddAssignRules) {
  // A static array has a fixed address, which lets the checks below tell a borrowed result from a
  // copy with equal text.
  static const char R_TEXT[] = "b";
  struct Case {
    const char* name;
    Cow left;
    Cow right;
    const char* text;
    bool owned;
    usize cap;  // when owned
  };
  // Builds an owned value with a chosen capacity, so a kept buffer can be told from a new one.
  auto owned = [](const char* s, usize cap) {
    String o = String::with_capacity(cap);
    o.push_str(s);
    return Cow(std::move(o));
  };
  std::vector<Case> cases;
  // Joining onto a borrowed value allocates exactly the sum of the lengths, here 1 + 1 = 2.
  cases.push_back({"borrowed + text", Cow(Str("a")), Cow(Str(R_TEXT)), "ab", true, 2});
  cases.push_back({"empty borrowed + borrowed", Cow(Str("")), Cow(Str(R_TEXT)), "b", false, 0});
  // With nothing on the left, the result borrows the right side, even though an owned 16-byte
  // buffer was available.
  cases.push_back({"empty owned + borrowed", owned("", 16), Cow(Str(R_TEXT)), "b", false, 0});
  cases.push_back({"borrowed + empty", Cow(Str("a")), Cow(Str("")), "a", false, 0});
  cases.push_back({"owned + text", owned("a", 8), Cow(Str(R_TEXT)), "ab", true, 8});
  // The right side is only read, so its text is copied at its exact length: capacity 2, not the 8
  // of the source.
  cases.push_back({"empty + owned", Cow(Str("")), owned("xy", 8), "xy", true, 2});
  cases.push_back({"borrowed + owned", Cow(Str("ab")), owned("cd", 8), "abcd", true, 4});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.left += c.right;
    EXPECT_EQ(sv(c.left.as_str()), c.text);
    EXPECT_EQ(c.left.is_owned(), c.owned);
    // Asked only of owned values; a borrowed one has no buffer whose capacity could be compared.
    if (c.owned) EXPECT_EQ(c.left.owned_capacity(), c.cap);
    if (!c.owned && std::string(c.text) == "b") EXPECT_EQ(c.left.as_str().data(), R_TEXT);  // still borrowed
    EXPECT_EQ(show(c.left), c.text);
  }
  // `+= Str` follows the same rules.
  Cow a = Str("a");
  a += Str("b");
  EXPECT_TRUE(a.is_owned());
  EXPECT_EQ(a.owned_capacity(), 2u);
  Cow e = Str("");
  e += Str(R_TEXT);
  EXPECT_TRUE(e.is_borrowed());
}

TEST(Cow, IntoOwned) {
  String o = "owned";
  const char* p = o.data();
  Cow c(std::move(o));
  // An owned value gives up its buffer, whereas the borrowed one below has to be copied to become
  // a String.
  String back = std::move(c).into_owned();
  EXPECT_EQ(back.data(), p);  // taken over
  static const char TEXT[] = "borrowed";
  String copy = Cow(Str(TEXT)).into_owned();
  EXPECT_NE(copy.data(), TEXT);
  EXPECT_EQ(copy, "borrowed");
}

TEST(BoxedError, FromText) {
  using keel::alloc::boxed::StringError;
  String s = "bad \"thing\"";
  const keel::u8* p = s.as_ptr();
  keel::alloc::boxed::ErrorBox e = keel::alloc::boxed::error_from(std::move(s));
  // Pointer, capacity and length at 8 bytes each: the boxed record adds nothing to the String it
  // wraps.
  EXPECT_EQ(e.vtable().header.size, 24u);
  EXPECT_EQ(e.vtable().header.align, 8u);
  // The box erases the type, so the cast back to StringError must match what error_from stored.
  EXPECT_EQ(static_cast<const StringError*>(e.data())->text.as_ptr(), p);  // taken over
  keel::core::error::ErrorRef r = e.as_ref();
  EXPECT_EQ(show(r), "bad \"thing\"");
  // Debug adds the outer quotes and a backslash before each inner one, while Display and
  // description return the text as it is.
  EXPECT_EQ(show_debug(r), "\"bad \\\"thing\\\"\"");
  EXPECT_EQ(sv(r.vtable->slots.description(r.data)), "bad \"thing\"");

  auto from_str = keel::alloc::boxed::error_from(Str("plain"));
  EXPECT_EQ(show(from_str.as_ref()), "plain");
  auto from_cow = keel::alloc::boxed::error_from(Cow(Str("cow")));
  EXPECT_EQ(show(from_cow.as_ref()), "cow");
  EXPECT_EQ(sv(from_cow.as_ref().vtable->slots.description(from_cow.data())), "cow");
}

TEST(String, AppendingItsOwnText) {
  // The source lives in the block that growth moves: the copy must come from the new place.
  // Every resize here moves the block and poisons the old one.
  libc::ScopedCall<void* (*)(void*, usize)> moving{libc::calls().realloc, [](void* p, usize n) {
                                                      void* q = ::malloc(n);
                                                      // The old block can be smaller or larger than the
                                                      // new size, so copying n bytes could read past its
                                                      // end.
                                                      std::memcpy(q, p, std::min(n, ::malloc_usable_size(p)));
                                                      std::memset(p, '#', ::malloc_usable_size(p));
                                                      ::free(p);
                                                      return q;
                                                    }};
  String s = "abc";
  // Doubles the text six times, 3 x 2^6 = 192 bytes, growing the buffer several times on the way.
  for (int i = 0; i < 6; ++i) s.push_str(s.as_str());
  EXPECT_EQ(s.len(), 3u * 64);
  // Looks at every group of three, since a single read from the poisoned block would leave '#'
  // among them.
  for (usize i = 0; i < s.len(); i += 3) ASSERT_EQ(sv(s.as_str().slice(i, i + 3)), "abc") << i;
  String t = "0123456789";
  // Leaves no spare room, so the insertion below has to resize.
  t.shrink_to_fit();
  // The source "0123" straddles the insertion point at 2, so part of it would shift with the tail.
  // The result is "01", then "0123", then "23456789".
  t.insert_bytes(2, t.as_bytes().slice(0, 4));
  EXPECT_EQ(t, "01012323456789");
  Cow c = String("xy");
  // Both sides are the same object, so the source must stay readable while the target grows.
  c += c;
  EXPECT_EQ(c, Str("xyxy"));
}
