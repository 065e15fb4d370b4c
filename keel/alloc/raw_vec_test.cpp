// The growth policy, observed through capacities and through the system calls that serve it.
#include "keel/alloc/raw_vec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/panics.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::String;
using keel::usize;
using keel::Vec;
using keel::alloc::collections::TryReserveError;
using keel::alloc::collections::TryReserveErrorKind;

// AddressSanitizer announces a refused huge request on stderr before the library's own line.
#if defined(__SANITIZE_ADDRESS__)
#define LINE_START ""
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LINE_START ""
#endif
#endif
#ifndef LINE_START
// With the anchor, the death message must be the first thing on stderr.
#define LINE_START "^"
#endif

namespace {
// A 16-byte element puts the byte limit at a round count: 2^63 / 16 = 2^59 elements is the first
// size refused.
struct Sixteen {
  keel::u64 a, b;
};
static_assert(sizeof(Sixteen) == 16);

// The replacement functions are lambdas without captures, as conversion to a plain function
// pointer requires, so they reach the current log through this global.
std::vector<std::string>* g_calls = nullptr;
// Records each malloc and realloc made through libc::calls(), then carries it out with the real
// function. Only one may be alive at a time, since a second would redirect g_calls and then null
// it. The destructor body runs before the hook members are destroyed, so no hooked call may happen
// in between.
struct CallLog {
  std::vector<std::string> calls;
  libc::ScopedCall<void* (*)(usize)> m{libc::calls().malloc, [](usize n) {
                                          g_calls->push_back("malloc " + std::to_string(n));
                                          return ::malloc(n);
                                        }};
  libc::ScopedCall<void* (*)(void*, usize)> r{libc::calls().realloc, [](void* p, usize n) {
                                                 g_calls->push_back("realloc " + std::to_string(n));
                                                 return ::realloc(p, n);
                                               }};
  CallLog() { g_calls = &calls; }
  ~CallLog() { g_calls = nullptr; }
};

template <class T>
std::string show(const T& v) {
  return std::string(keel::format("{}", v).as_str());
}
}  // namespace

TEST(Growth, CapacitiesAfterPushes) {
  // Created before the String so that its first allocation is logged too.
  CallLog log;
  String s;
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(reinterpret_cast<usize>(s.as_ptr()), 1u);  // dangling at the alignment
  std::vector<usize> caps;
  for (int i = 0; i < 17; ++i) {
    s.push(U'x');
    caps.push_back(s.capacity());
  }
  EXPECT_EQ(caps, (std::vector<usize>{8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32}));
  // Seventeen pushes cost three calls: the 1st takes the byte minimum of 8, the 9th doubles it to
  // 16 and the 17th to 32.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"malloc 8", "realloc 16", "realloc 32"}));

  Vec<Sixteen> v;
  EXPECT_EQ(reinterpret_cast<usize>(v.data()), alignof(Sixteen));
  v.push(Sixteen{1, 2});
  // Elements of 2 to 1024 bytes start at 4, so the 16-byte and the 2-byte type give the same
  // capacity.
  EXPECT_EQ(v.capacity(), 4u);
  Vec<keel::u16> w;
  w.push(1);
  EXPECT_EQ(w.capacity(), 4u);
}

TEST(Growth, ReserveTable) {
  struct Case {
    const char* name;
    usize cap, len, additional;
    bool exact;
    usize want;
  };
  // Amortised growth takes the larger of len + additional and twice the capacity: 8 + 10 = 18
  // beats 16, while 8 + 1 = 9 loses to 16. Exact growth takes the sum as it is, so it gives 9
  // there, and 1 from empty where the amortised form gives the minimum of 8.
  for (Case c : {Case{"required beats doubled", 8, 8, 10, false, 18}, Case{"doubled beats required", 8, 8, 1, false, 16},
                 Case{"exact 10", 8, 8, 10, true, 18}, Case{"exact 1", 8, 8, 1, true, 9},
                 Case{"room already", 8, 2, 6, false, 8}, Case{"minimum from empty", 0, 0, 1, false, 8},
                 Case{"exact from empty", 0, 0, 1, true, 1}, Case{"zero on empty", 0, 0, 0, false, 0}}) {
    SCOPED_TRACE(c.name);
    Vec<keel::u8> v = Vec<keel::u8>::with_capacity(c.cap);
    for (usize i = 0; i < c.len; ++i) v.push(static_cast<keel::u8>(i));
    // The filling pushes must not have grown the buffer, or the row would start from another
    // capacity than it states.
    ASSERT_EQ(v.capacity(), c.cap);
    if (c.exact) {
      ASSERT_TRUE(v.try_reserve_exact(c.additional).is_ok());
    } else {
      v.reserve(c.additional);
    }
    EXPECT_EQ(v.capacity(), c.want);
    EXPECT_EQ(v.len(), c.len);
    for (usize i = 0; i < c.len; ++i) ASSERT_EQ(v[i], i);
  }
}

TEST(Growth, TryReserveErrors) {
  // 2^63 is one more than the largest byte size a buffer may have.
  const usize HALF = usize{1} << 63;
  String s = "keep";
  const keel::u8* before = s.as_ptr();
  usize cap = s.capacity();
  // 4 + 2^63 still fits in a usize, so it is the byte limit that refuses this request.
  auto r = s.try_reserve(HALF);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().kind().tag, TryReserveErrorKind::CapacityOverflow);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(s.capacity(), cap);
  EXPECT_EQ(s.as_ptr(), before);
  EXPECT_TRUE(s.try_reserve_exact(HALF).is_err());
  // len + additional overflowing is a capacity overflow too.
  EXPECT_EQ(s.try_reserve(~usize{0}).unwrap_err().kind().tag, TryReserveErrorKind::CapacityOverflow);

  // 16-byte elements: 2^59 is past the byte limit; 2^59 - 1 reaches the allocator, which fails.
  Vec<Sixteen> v;
  EXPECT_EQ(v.try_reserve_exact(usize{1} << 59).unwrap_err().kind().tag, TryReserveErrorKind::CapacityOverflow);
  auto e = v.try_reserve_exact((usize{1} << 59) - 1).unwrap_err();
  ASSERT_EQ(e.kind().tag, TryReserveErrorKind::AllocError);
  // (2^59 - 1) x 16 = 2^63 - 16: the error carries the size that was asked for.
  EXPECT_EQ(e.kind().layout.size(), HALF - 16);
  EXPECT_EQ(e.kind().layout.align(), 8u);
  EXPECT_EQ(v.capacity(), 0u);

  // An allocator failure on growth leaves the buffer as it was.
  Vec<int> w = {1, 2, 3, 4};
  const int* p = w.data();
  {
    // Only realloc is made to fail, because w already owns a block and so grows through it.
    libc::ScopedCall<void* (*)(void*, usize)> fail{libc::calls().realloc, [](void*, usize) -> void* { return nullptr; }};
    auto f = w.try_reserve(1).unwrap_err();
    EXPECT_EQ(f.kind().tag, TryReserveErrorKind::AllocError);
    // One more than 4 doubles the capacity to 8, and 8 ints of 4 bytes make 32.
    EXPECT_EQ(f.kind().layout.size(), 32u);
    EXPECT_EQ(f.kind().layout.align(), 4u);
  }
  EXPECT_EQ(w.data(), p);
  EXPECT_EQ(w.capacity(), 4u);
  EXPECT_EQ(w, (Vec<int>{1, 2, 3, 4}));
}

// The errors are built by hand, so no allocation has to fail. Display leaves the layout out and
// Debug shows it.
TEST(Growth, TryReserveErrorDisplay) {
  TryReserveError overflow{TryReserveErrorKind::capacity_overflow()};
  TryReserveError alloc{TryReserveErrorKind::alloc_error(keel::core::alloc::Layout::from_size_align_unchecked(8, 8))};
  EXPECT_EQ(show(overflow), "memory allocation failed because the computed capacity exceeded the collection's maximum");
  EXPECT_EQ(show(alloc), "memory allocation failed because the memory allocator returned a error");
  EXPECT_EQ(std::string(keel::format("{:?}", overflow).as_str()), "TryReserveError { kind: CapacityOverflow }");
  EXPECT_EQ(std::string(keel::format("{:?}", alloc).as_str()),
            "TryReserveError { kind: AllocError { layout: Layout { size: 8, align: 8 }, non_exhaustive: () } }");
}

TEST(GrowthDeathTest, OverflowPanicsAndFailureAborts) {
  // 2^60 elements of 8 bytes make 2^63 bytes, one past the limit, although the element count
  // itself fits.
  KEEL_EXPECT_PANIC(
      {
        Vec<keel::u64> v;
        v.reserve(usize{1} << 60);
      },
      "panicked at 'capacity overflow', library/alloc/src/raw_vec:518:5");
  // Here the sum wraps instead: length 1 plus 2^64 - 1 does not fit in a usize.
  KEEL_EXPECT_PANIC(
      {
        Vec<keel::u8> v = {1};
        v.reserve(~usize{0});
      },
      "panicked at 'capacity overflow', library/alloc/src/raw_vec:518:5");
  // 2^63 - 1 bytes is the largest size that passes the limit, so the allocator is asked and its
  // failure ends the process.
  EXPECT_DEATH(
      {
        Vec<keel::u8> v;
        v.reserve((usize{1} << 63) - 1);
      },
      LINE_START "memory allocation of 9223372036854775807 bytes failed\n$");
}
