/*
 * Drives CString, its error types and the boxed CStr, comparing bytes, error positions, printed
 * text and capacities. Texts travel with explicit lengths, so a NUL inside one survives the trip
 * into keel and back. Two fixtures replace entries of the libc call table: one logs malloc and
 * realloc sizes, the other shifts where blocks start. Their hooks are plain function pointers that
 * reach shared state through statics, so two fixtures of one kind must not overlap.
 */
#include "keel/alloc/ffi/c_str.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/panics.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::CStr;
using keel::CString;
using keel::usize;
using keel::Vec;
using keel::alloc::ffi::c_str::FromBytesWithNulErrorKind;
using Bytes = keel::Slice<const keel::u8>;

namespace {
Bytes bytes(const std::string& s) { return Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size()); }
Vec<keel::u8> vec(const std::string& s) { return Vec<keel::u8>(bytes(s)); }
std::string str(Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.len()); }
template <class T>
std::string show(const T& v) {
  auto s = keel::format("{}", v);
  return std::string(s.data(), s.len());
}
template <class T>
std::string show_debug(const T& v) {
  auto s = keel::format("{:?}", v);
  return std::string(s.data(), s.len());
}

std::vector<std::string>* g_calls = nullptr;
// The hooks go in before the constructor's body sets `g_calls`, and the destructor clears it
// before they are destroyed, so keel must not allocate in between. Frees leave no entry.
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
}  // namespace

TEST(CString, NewAllocatesOnceWithRoomForTheNul) {
  struct Case {
    std::string input;
    bool ok;
    usize pos;
  };
  // Thirty bytes are copied as two overlapping vectors, bytes 0 to 15 and 14 to 29, so only the
  // second load sees the NUL at 20.
  std::string long_nul(30, 'x');
  long_nul[20] = '\0';
  for (const Case& c : std::vector<Case>{{"", true, 0},
                                         {"abc", true, 0},
                                         {std::string(40, 'k'), true, 0},
                                         {std::string("a\0b", 3), false, 1},
                                         {std::string("\0", 1), false, 0},
                                         {long_nul, false, 20}}) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    CallLog log;
    auto r = CString::make(bytes(c.input));
    // A refused text costs one allocation too, since the filled block becomes the error's vector:
    // malloc 4 for "a\0b".
    EXPECT_EQ(log.calls, std::vector<std::string>{"malloc " + std::to_string(c.input.size() + 1)});
    ASSERT_EQ(r.is_ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(str(r->as_bytes_with_nul()), c.input + '\0');
      EXPECT_EQ(str(r->as_bytes()), c.input);
    } else {
      auto e = std::move(r).unwrap_err();
      EXPECT_EQ(e.nul_position(), c.pos);
      EXPECT_EQ(show(e), "nul byte found in provided data at position: " + std::to_string(c.pos));
      Vec<keel::u8> back = std::move(e).into_vec();
      EXPECT_EQ(str(back.as_slice()), c.input);  // all the given bytes
      EXPECT_EQ(back.capacity(), c.input.size() + 1);
    }
  }
  keel::alloc::ffi::c_str::NulError e{0, {}};
  EXPECT_EQ(std::string(e.description().data(), e.description().len()), "nul byte found in data");
}

// Every length through the short, fused and two-pass copies, with no NUL, one NUL at each
// position (a sample of positions for the longer texts) and two NULs: the contents are exact and
// the error names the first NUL, as std::string::find sees it.
TEST(CString, MakeAtEveryLengthAndNulPosition) {
  // Lengths below 4, 4 to 7, 8 to 15 and 16 to 64 each have their own copy. From 65 on, AVX2
  // handles the rest of this range; without it, 16-byte vectors go up to 512 and the two-pass form
  // takes over at 513.
  for (usize n = 0; n <= 700; ++n) {
    std::string text(n, 'a');
    // 37 and 255 share no factor, so 255 positions in a row take each value from 1 to 255 once: 1,
    // 38, 75 and so on.
    for (usize i = 0; i < n; ++i) text[i] = char(0x01 + (i * 37) % 255);  // every nonzero byte
    std::vector<usize> at;
    // With n = 100 the first and last 40 positions are tried and, of 40 to 59, only 47, the end of
    // a 16-byte group.
    for (usize i = 0; i < n; ++i)
      if (n <= 80 || i < 40 || i + 40 >= n || i % 16 == 15 || i % 31 == 0) at.push_back(i);
    SCOPED_TRACE(n);
    auto ok = CString::make(bytes(text));
    ASSERT_TRUE(ok.is_ok());
    ASSERT_EQ(str(ok->as_bytes_with_nul()), text + '\0');
    for (usize i : at) {
      for (bool second : {false, true}) {
        std::string t = text;
        t[i] = '\0';
        // The copy reports only that some NUL exists; the position comes from a second search,
        // over the copied block, which must stop at the first.
        if (second && i + 5 < n) t[i + 5] = '\0';
        auto r = CString::make(bytes(t));
        ASSERT_TRUE(r.is_err()) << i;
        auto e = std::move(r).unwrap_err();
        ASSERT_EQ(e.nul_position(), t.find('\0')) << i;
        Vec<keel::u8> back = std::move(e).into_vec();
        ASSERT_EQ(str(back.as_slice()), t) << i;
        ASSERT_EQ(back.capacity(), n + 1);
      }
    }
  }
}

// Blocks that start `offset` bytes past a 64-byte boundary, through the libc seam, so that the
// copy into them is tried at every alignment of the destination (the system allocator gives only
// multiples of 16). The first word before each block remembers the real one.
struct OffsetHeap {
  // Must stay at 57 or less: the boundary can lie 71 bytes into the raw block, which has 128 bytes
  // to spare.
  static inline usize offset = 0;
  static void* alloc(usize n) {
    auto* raw = static_cast<char*>(::malloc(n + 128));
    // The 8 makes room for the saved pointer and the 63 rounds up. A raw address of 0x1010 gives
    // 0x1057, cut to 0x1040; with offset 5 the block starts at 0x1045 and the pointer at 0x103D.
    const uintptr_t line = (reinterpret_cast<uintptr_t>(raw) + 8 + 63) & ~uintptr_t{63};
    char* p = reinterpret_cast<char*>(line) + offset;
    std::memcpy(p - 8, &raw, 8);
    return p;
  }
  // The hooks depend on each other, as `free` reads the word `alloc` wrote, so blocks must be
  // released while both are in place. `realloc` is not replaced: code under this fixture must not
  // resize a block.
  libc::ScopedCall<void* (*)(usize)> m{libc::calls().malloc, alloc};
  libc::ScopedCall<void (*)(void*)> f{libc::calls().free, [](void* p) {
                                        if (p == nullptr) return;
                                        void* raw;
                                        std::memcpy(&raw, static_cast<char*>(p) - 8, 8);
                                        ::free(raw);
                                      }};
};

// Longer texts (to the end of the fused copy and past it) from a source and into a destination at
// every offset within a 32-byte vector: the bytes copied and the first NUL are exact, wherever the
// vector loops start and end.
TEST(CString, MakeAtEveryAlignment) {
  // Many lengths sit at the edges of a copy or loop. The 256-byte AVX2 step needs i + 256 <= n -
  // 32, with i from 1 to 32 set by the destination's offset: 288 never enters it, 289 only at
  // offset 31 (i = 1), 320 at every offset.
  const std::vector<usize> lengths = {16,  17,  31,  32,  33,   63,   64,   65,   66,   95,   96,   97,   127,
                                      128, 129, 191, 255, 256,  257,  288,  289,  319,  320,  321,  383,  384,
                                      385, 511, 512, 513, 700,  1000, 1023, 1024, 1025, 1055, 1056, 1057, 2048,
                                      4064, 4095, 4096, 4097, 5000};
  std::string pool(5000 + 64, '\0');
  for (usize i = 0; i < pool.size(); ++i) pool[i] = char(0x01 + (i * 37) % 255);
  OffsetHeap heap;
  for (usize n : lengths) {
    for (usize src_off = 0; src_off < 32; src_off += 5) {
      for (usize dst_off = 0; dst_off < 32; ++dst_off) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " src+" << src_off << " dst+" << dst_off);
        OffsetHeap::offset = dst_off;
        const std::string text = pool.substr(src_off, n);
        // Read straight from the pool, because `text` has an address of its own. The failing texts
        // below do too, so there only the destination's offset is controlled.
        auto ok = CString::make(Bytes(reinterpret_cast<const keel::u8*>(pool.data()) + src_off, n));
        ASSERT_TRUE(ok.is_ok());
        // Shows that the hook supplied the block; otherwise the offsets could have no effect
        // unnoticed.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(ok->as_ptr()) % 64, dst_off);
        ASSERT_EQ(str(ok->as_bytes_with_nul()), text + '\0');
        // The later positions straddle n - 32, where the separately copied tail begins. For short
        // lengths the subtraction wraps (16 - 33 is huge) and the check against `n` drops it.
        for (usize at : {usize{0}, usize{1}, n / 2, n - 33, n - 32, n - 31, n - 2, n - 1}) {
          if (at >= n) continue;
          std::string t = text;
          t[at] = '\0';
          auto r = CString::make(bytes(t));
          ASSERT_TRUE(r.is_err()) << at;
          auto e = std::move(r).unwrap_err();
          ASSERT_EQ(e.nul_position(), at);
          Vec<keel::u8> back = std::move(e).into_vec();
          ASSERT_EQ(str(back.as_slice()), t) << at;
        }
      }
    }
  }
  OffsetHeap::offset = 0;
}

TEST(CStringDeathTest, LengthWithoutRoomForTheNul) {
  // One real byte is enough, because `make` rejects the length before it reads or allocates.
  static const keel::u8 one = 'a';
  KEEL_EXPECT_PANIC((void)CString::make(Bytes(&one, ~usize{0})), "panicked at 'called `Option::unwrap\\(\\)` on a `None` value'");
}

TEST(CString, FromVecWithNul) {
  struct Case {
    std::string input;
    bool ok;
    FromBytesWithNulErrorKind::Tag tag;
    usize pos;
    const char* text;
  };
  // The first NUL must be the last byte. In "a\0\0" it is at 1, and 1 + 1 is not the length 3, so
  // the text is refused although it ends in a NUL.
  for (const Case& c : std::vector<Case>{
           {std::string("a\0", 2), true, {}, 0, ""},
           {std::string("\0", 1), true, {}, 0, ""},
           {std::string("a\0\0", 3), false, FromBytesWithNulErrorKind::InteriorNul, 1,
            "data provided contains an interior nul byte at pos 1"},
           {"a", false, FromBytesWithNulErrorKind::NotNulTerminated, 0, "data provided is not nul terminated"},
           {"", false, FromBytesWithNulErrorKind::NotNulTerminated, 0, "data provided is not nul terminated"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    Vec<keel::u8> v = vec(c.input);
    v.reserve(10);  // spare room, which success shrinks away
    auto r = CString::from_vec_with_nul(std::move(v));
    ASSERT_EQ(r.is_ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(str(r->as_bytes_with_nul()), c.input);
      Vec<keel::u8> all = std::move(*r).into_bytes_with_nul();
      EXPECT_EQ(all.capacity(), c.input.size());
    } else {
      auto e = std::move(r).unwrap_err();
      EXPECT_EQ(e.error_kind_.tag, c.tag);
      if (c.tag == FromBytesWithNulErrorKind::InteriorNul) EXPECT_EQ(e.error_kind_.pos, c.pos);
      EXPECT_EQ(show(e), c.text);
      EXPECT_EQ(str(e.as_bytes()), c.input);
    }
  }
}

TEST(CString, Conversions) {
  Vec<keel::u8> v = Vec<keel::u8>::with_capacity(10);
  v.extend_from_slice(bytes("abc"));
  CString c = CString::from_vec_unchecked(std::move(v));
  EXPECT_EQ(str(c.as_bytes_with_nul()), std::string("abc\0", 4));

  const keel::u8* p = c.as_bytes().data();
  // Conversions consume their string, so they work on copies and `c` stays whole for the
  // comparisons.
  Vec<keel::u8> b = CString(c).into_bytes();
  EXPECT_EQ(str(b.as_slice()), "abc");
  EXPECT_EQ(b.capacity(), 4u);  // length + 1

  char* raw = CString(c).into_raw();
  EXPECT_STREQ(raw, "abc");
  // `from_raw` finds the size as strlen + 1 = 4, so the text must not gain or lose a NUL while it
  // is a raw pointer.
  CString back = CString::from_raw(raw);
  EXPECT_EQ(back, c);

  CString d;
  EXPECT_EQ(str(d.as_bytes_with_nul()), std::string("\0", 1));

  keel::alloc::boxed::Box<CStr> boxed = CString(c).into_boxed_c_str();
  EXPECT_EQ(str(boxed.as_c_str().to_bytes()), "abc");
  const keel::u8* bp = boxed.as_c_str().to_bytes().data();
  CString again = std::move(boxed).into_c_string();
  EXPECT_EQ(again.as_bytes().data(), bp);  // the same block
  auto copy = keel::alloc::boxed::Box<CStr>::from(c.as_c_str());
  EXPECT_NE(copy.as_c_str().as_ptr(), c.as_ptr());
  EXPECT_EQ(copy.as_c_str(), c.as_c_str());
  keel::alloc::boxed::Box<CStr> empty;
  EXPECT_EQ(empty.as_c_str().to_bytes_with_nul().len(), 1u);
  EXPECT_EQ(keel::alloc::ffi::c_str::to_owned(c.as_c_str()), c);
  EXPECT_EQ(CString::from_c_str(CStr::from_ptr("xyz")).as_c_str(), CStr::from_ptr("xyz"));
  (void)p;
}

TEST(CString, IntoString) {
  CString ok = CString::make("h\xc3\xa9").unwrap();
  const char* p = ok.as_ptr();
  auto s = std::move(ok).into_string();
  ASSERT_TRUE(s.is_ok());
  EXPECT_EQ(*s, "h\xc3\xa9");
  EXPECT_EQ(s->data(), p);  // the block is taken over
  EXPECT_EQ(s->capacity(), 4u);

  // 0xFF never occurs in UTF-8, so validation stops after two bytes. `into_string` consumes `bad`,
  // hence the copy kept for comparison.
  CString bad = CString::make("ab\xff").unwrap();
  CString original = bad;
  auto r = std::move(bad).into_string();
  ASSERT_TRUE(r.is_err());
  auto e = std::move(r).unwrap_err();
  EXPECT_EQ(show(e), "C string contained non-utf8 bytes");
  EXPECT_EQ(std::string(e.description().data(), e.description().len()), "C string contained non-utf8 bytes");
  EXPECT_EQ(e.utf8_error().valid_up_to(), 2u);
  CString rebuilt = std::move(e).into_cstring();
  EXPECT_EQ(rebuilt, original);
  EXPECT_EQ(str(rebuilt.as_bytes_with_nul()), std::string("ab\xff\0", 4));
}

TEST(CString, CloneFromReusesTheBlock) {
  CString target = CString::make("a much longer string").unwrap();
  CString src = CString::make("short").unwrap();
  {
    CallLog log;
    // Copy assignment empties the 21-byte block, writes "short" and its NUL into it, then shrinks
    // it to those 6 bytes.
    target = src;
    EXPECT_EQ(target, src);
    EXPECT_EQ(log.calls, std::vector<std::string>{"realloc 6"});  // shrunk in place of a new block
  }
  CString small = CString::make("ab").unwrap();
  {
    CallLog log;
    small = CString(target);
    // Drops what making the copy logged; `small` now owns 6 bytes, too few for the 11 to come.
    log.calls.clear();
    small.clone_from_c_str(CStr::from_ptr("0123456789"));
    EXPECT_EQ(str(small.as_bytes()), "0123456789");
    // Grown by the amortised rule (to max(2 x 6, 11, 8) = 12), then shrunk to fit.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"realloc 12", "realloc 11"}));
  }
}

TEST(CString, LossyTextAndOrdering) {
  CString good = CString::make("fine").unwrap();
  auto l = good.to_string_lossy();
  EXPECT_TRUE(l.is_borrowed());
  EXPECT_EQ(l.as_str().data(), good.as_ptr());
  // The literal is split because a hex escape takes in every hex digit after it, and `b` is one.
  CString bad = CString::make("a\xff" "b").unwrap();
  auto lb = keel::alloc::ffi::c_str::to_string_lossy(bad.as_c_str());
  EXPECT_TRUE(lb.is_owned());
  EXPECT_EQ(lb, keel::Str("a\xEF\xBF\xBD" "b"));

  EXPECT_EQ(show_debug(CString::make("a\t\xff").unwrap()), "\"a\\t\\xff\"");
  EXPECT_LT(CString::make("ab").unwrap(), CString::make("abc").unwrap());
  EXPECT_GT(CString::make("b").unwrap(), CString::make("abc").unwrap());
  EXPECT_LT(CString::make("").unwrap(), CString::make("\x01").unwrap());
}

TEST(CString, ErrorDebugFormsAndSource) {
  auto nul = CString::make(bytes(std::string("a\0b", 3))).unwrap_err();
  EXPECT_EQ(show_debug(nul), "NulError(1, [97, 0, 98])");
  auto vec_err = CString::from_vec_with_nul(vec(std::string("a\0b\0", 4))).unwrap_err();
  EXPECT_EQ(show_debug(vec_err), "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }");
  auto into = CString::make("\xff").unwrap().into_string().unwrap_err();
  auto src = into.source();
  ASSERT_TRUE(src.is_some());
  // The source must print as the UTF-8 error itself, not as the fixed text of the error around it.
  EXPECT_EQ(show(*src), show(into.utf8_error()));
}
