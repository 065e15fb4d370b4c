/*
 * Checks the default allocator by watching which system call serves each request, then the Layout
 * limits, the error hook and the way a failed allocation ends a process. Traced swaps entries of
 * the libc call table for recorders that note each call and pass it to the real function, so a
 * test can compare the list with the path it expects. The recorders find their state through
 * g_trace, so one Traced may be alive at a time. Failures that abort run in the alloc_probe
 * helper, whose signal, exit code and output are compared.
 */
#include "keel/std/alloc.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keel/alloc/raw_vec.hpp"
#include "keel/keel.hpp"
#include "keel/std/sys/common/alloc.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"
#include "keel/testing/panics.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::usize;
using keel::core::alloc::Layout;
using keel::testing::helper_path;
using keel::testing::run_process;

// AddressSanitizer announces a refused huge request on stderr before the library's own line.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

namespace {

// Records which system entry served each request.
struct Trace {
  std::vector<std::string> calls;
  // The alignment is set by the posix_memalign recorder alone and stays 0 after the other calls.
  // Both fields describe the latest request, not the whole list.
  usize last_align = 0, last_size = 0;
};
// The recorders are lambdas without captures, so they cannot carry a Trace and reach it through
// this pointer. It is null whenever no Traced is alive.
Trace* g_trace = nullptr;

// Installs the recorders for its own lifetime. Each one calls the global C function directly,
// because going through the table would enter the recorder again. There is no recorder for free,
// so releasing a block leaves no entry in the list.
struct Traced {
  Trace trace;
  libc::ScopedCall<void* (*)(usize)> m{libc::calls().malloc, [](usize n) {
                                          g_trace->calls.push_back("malloc");
                                          g_trace->last_size = n;
                                          return ::malloc(n);
                                        }};
  libc::ScopedCall<void* (*)(usize, usize)> c{libc::calls().calloc, [](usize n, usize k) {
                                                 g_trace->calls.push_back("calloc");
                                                 // The product is the total byte count, so the tests
                                                 // do not depend on how the size is split between the
                                                 // two arguments.
                                                 g_trace->last_size = n * k;
                                                 return ::calloc(n, k);
                                               }};
  libc::ScopedCall<void* (*)(void*, usize)> r{libc::calls().realloc, [](void* p, usize n) {
                                                 g_trace->calls.push_back("realloc");
                                                 g_trace->last_size = n;
                                                 return ::realloc(p, n);
                                               }};
  libc::ScopedCall<int (*)(void**, usize, usize)> pm{libc::calls().posix_memalign, [](void** p, usize a, usize n) {
                                                        g_trace->calls.push_back("posix_memalign");
                                                        g_trace->last_align = a;
                                                        g_trace->last_size = n;
                                                        return ::posix_memalign(p, a, n);
                                                      }};
  // The members are built before this body runs and destroyed after the destructor's body, so the
  // recorders are briefly installed while g_trace is null. No allocation through the table may
  // happen in those gaps.
  Traced() { g_trace = &trace; }
  ~Traced() { g_trace = nullptr; }
};

bool aligned(void* p, usize a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

}  // namespace

TEST(DefaultAllocator, PathChoice) {
  // The 16-byte rule: malloc only when align <= 16 and align <= size; posix_memalign gets
  // max(align, 8).
  struct Case {
    usize size, align;
    const char* call;
    // Zero marks a case served by malloc, which takes no alignment, and the alignment check is
    // then skipped.
    usize pm_align;
  };
  // The less obvious rows are the small ones. For size 4 and align 8 the alignment exceeds the
  // size, so malloc is ruled out although 8 is under 16. For size 1 and align 2 the same holds,
  // and the 2 is raised to 8 because posix_memalign needs a multiple of the pointer size. Size 0
  // with align 1 also fails the rule, since 1 is greater than 0.
  for (Case c : {Case{100, 32, "posix_memalign", 32}, Case{4, 8, "posix_memalign", 8}, Case{1, 2, "posix_memalign", 8},
                 Case{16, 16, "malloc", 0}, Case{17, 16, "malloc", 0}, Case{8, 8, "malloc", 0},
                 Case{8, 16, "posix_memalign", 16}, Case{0, 1, "posix_memalign", 8}, Case{4096, 4096, "posix_memalign", 4096}}) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.align));
    Traced t;
    void* p = __kdl_alloc(c.size, c.align);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p, c.align));
    ASSERT_EQ(t.trace.calls, std::vector<std::string>{c.call});
    if (c.pm_align) EXPECT_EQ(t.trace.last_align, c.pm_align);
    EXPECT_EQ(t.trace.last_size, c.size);
    __kdl_dealloc(p, c.size, c.align);
  }
}

TEST(DefaultAllocator, AlignmentLimit) {
  Traced t;
  // Writing usize{1} keeps the shift in 64 bits; an int could not hold these values.
  void* p = __kdl_alloc(64, usize{1} << 31);
  ASSERT_NE(p, nullptr);  // 2^31 is still served
  EXPECT_TRUE(aligned(p, usize{1} << 31));
  __kdl_dealloc(p, 64, usize{1} << 31);
  // The successful request left an entry, so the list is emptied to show that the two refused ones
  // add none.
  t.trace.calls.clear();
  EXPECT_EQ(__kdl_alloc(64, usize{1} << 32), nullptr);
  EXPECT_EQ(__kdl_alloc_zeroed(64, usize{1} << 32), nullptr);
  EXPECT_TRUE(t.trace.calls.empty());  // refused without asking the system
}

TEST(DefaultAllocator, ZeroedBlocksAreCleared) {
  struct Case {
    usize size, align;
    const char* call;
  };
  // The first row can rely on calloc for zeros. The other two come from posix_memalign, which does
  // not clear memory, so the allocator has to do it. With size 5000 and align 4096, a clear that
  // covered one alignment unit would miss the last 904 bytes.
  for (Case c : {Case{64, 8, "calloc"}, Case{100, 32, "posix_memalign"}, Case{5000, 4096, "posix_memalign"}}) {
    SCOPED_TRACE(c.size);
    // Dirty a block of the same shape first so that a missing clear is likely to show.
    void* d = __kdl_alloc(c.size, c.align);
    std::memset(d, 0xAB, c.size);
    __kdl_dealloc(d, c.size, c.align);
    // Tracing starts after the dirty block is released, so the list holds the zeroed request
    // alone.
    Traced t;
    auto* p = static_cast<unsigned char*>(__kdl_alloc_zeroed(c.size, c.align));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t.trace.calls, std::vector<std::string>{c.call});
    EXPECT_TRUE(aligned(p, c.align));
    for (usize i = 0; i < c.size; ++i) ASSERT_EQ(p[i], 0) << i;
    __kdl_dealloc(p, c.size, c.align);
  }
}

TEST(DefaultAllocator, OverAlignedReallocCopiesTheSmallerSize) {
  struct Case {
    usize old_size, new_size, align;
  };
  // Both growth and shrinkage are covered. For 100 to 300 the first 100 bytes must match the old
  // block and the other 200 must still hold the marker; for 300 to 100 all 100 bytes are copied
  // and no marker is left.
  for (Case c : {Case{100, 300, 64}, Case{300, 100, 64}, Case{40, 4000, 4096}, Case{4000, 40, 4096}}) {
    SCOPED_TRACE(std::to_string(c.old_size) + "->" + std::to_string(c.new_size));
    auto* p = static_cast<unsigned char*>(__kdl_alloc(c.old_size, c.align));
    // The value changes from byte to byte, so a copy that starts at the wrong offset is noticed.
    for (usize i = 0; i < c.old_size; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    // Count the bytes memcpy'd by watching the fresh block: pre-fill it through a traced
    // posix_memalign so uncopied bytes keep a marker.
    Traced t;
    // This replaces the posix_memalign recorder that t has just installed, so it must be declared
    // after t and be destroyed before it.
    libc::ScopedCall<int (*)(void**, usize, usize)> pm{libc::calls().posix_memalign, [](void** out, usize a, usize n) {
                                                          g_trace->calls.push_back("posix_memalign");
                                                          int r = ::posix_memalign(out, a, n);
                                                          // The block is filled only on success, since a
                                                          // failed call gives no block to write to.
                                                          if (r == 0) std::memset(*out, 0xEE, n);
                                                          return r;
                                                        }};
    auto* q = static_cast<unsigned char*>(__kdl_realloc(p, c.old_size, c.align, c.new_size));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned(q, c.align));
    // No realloc may appear here, because the system's realloc does not keep an alignment as large
    // as 64 or 4096.
    EXPECT_EQ(t.trace.calls, std::vector<std::string>{"posix_memalign"});
    usize copied = std::min(c.old_size, c.new_size);
    for (usize i = 0; i < copied; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    for (usize i = copied; i < c.new_size; ++i) ASSERT_EQ(q[i], 0xEE) << i;
    __kdl_dealloc(q, c.new_size, c.align);
  }
}

TEST(DefaultAllocator, FailedReallocLeavesTheOldBlock) {
  auto* p = static_cast<unsigned char*>(__kdl_alloc(64, 64));
  std::memset(p, 0x5A, 64);
  {
    libc::ScopedCall<int (*)(void**, usize, usize)> pm{libc::calls().posix_memalign,
                                                        [](void**, usize, usize) { return 12; }};
    EXPECT_EQ(__kdl_realloc(p, 64, 64, 128), nullptr);
  }
  EXPECT_EQ(__kdl_realloc(p, 64, usize{1} << 32, 128), nullptr);
  // A failed realloc leaves ownership with the caller, so p must still be readable with its 64
  // bytes unchanged, and it is still freed below.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0x5A);
  __kdl_dealloc(p, 64, 64);
}

TEST(DefaultAllocator, SmallAlignmentReallocUsesRealloc) {
  Traced t;
  void* p = __kdl_alloc(32, 8);
  std::memset(p, 1, 32);
  void* q = __kdl_realloc(p, 32, 8, 4096);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(t.trace.calls, (std::vector<std::string>{"malloc", "realloc"}));
  // A new size below the alignment takes the copying path.
  void* r = __kdl_realloc(q, 4096, 8, 4);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(t.trace.calls.back(), "posix_memalign");
  EXPECT_EQ(t.trace.last_align, 8u);
  // Index 3 is the last of the min(4096, 4) = 4 bytes copied. Its value 1 was set in the first
  // block and has survived both moves.
  EXPECT_EQ(static_cast<unsigned char*>(r)[3], 1);
  __kdl_dealloc(r, 4, 8);
}

TEST(DefaultAllocator, EntryPointsForward) {
  Traced t;
  void* p = __keel_alloc(24, 8);
  void* q = __keel_realloc(p, 24, 8, 48);
  void* z = __keel_alloc_zeroed(24, 8);
  __keel_dealloc(q, 48, 8);
  __keel_dealloc(z, 24, 8);
  // The two deallocations are missing from the expected list because free is not recorded.
  EXPECT_EQ(t.trace.calls, (std::vector<std::string>{"malloc", "realloc", "calloc"}));
}

TEST(ReallocFallback, AllocatesThroughTheAllocationAlgorithm) {
  namespace sa = keel::std::sys::common::alloc;
  // realloc_fallback is given just an allocate and a deallocate function, so it has to build a
  // resize from a new block, a copy and a release. That is why growing 16 to 64 with align 8
  // expects malloc, where System::realloc would use realloc.
  sa::RawAllocator sys{[](Layout l) { return keel::std::alloc::System::alloc(l); },
                       [](void* p, Layout l) { keel::std::alloc::System::dealloc(p, l); }};
  struct Case {
    usize old_size, new_size, align;
    const char* call;
  };
  for (Case c : {Case{16, 64, 8, "malloc"}, Case{64, 16, 8, "malloc"}, Case{16, 64, 32, "posix_memalign"},
                 Case{64, 4, 8, "posix_memalign"}}) {
    SCOPED_TRACE(std::to_string(c.old_size) + "->" + std::to_string(c.new_size) + "/" + std::to_string(c.align));
    auto* p = static_cast<unsigned char*>(keel::std::alloc::System::alloc(Layout::from_size_align_unchecked(c.old_size, c.align)));
    for (usize i = 0; i < c.old_size; ++i) p[i] = static_cast<unsigned char>(i + 1);
    // The old block is already allocated, so the list shows only what the fallback itself
    // requests.
    Traced t;
    auto* q = static_cast<unsigned char*>(
        sa::realloc_fallback(sys, p, Layout::from_size_align_unchecked(c.old_size, c.align), c.new_size));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(t.trace.calls, std::vector<std::string>{c.call});
    for (usize i = 0; i < std::min(c.old_size, c.new_size); ++i) ASSERT_EQ(q[i], i + 1);
    keel::std::alloc::System::dealloc(q, Layout::from_size_align_unchecked(c.new_size, c.align));
  }
}

TEST(Layout, FromSizeAlign) {
  const usize MAX = static_cast<usize>(INT64_MAX);
  struct Case {
    usize size, align;
    bool ok;
  };
  // A layout is valid when the alignment is a power of two and the size, rounded up to it, does
  // not exceed MAX, which is 2^63 - 1. MAX - 7 is 2^63 - 8, already a multiple of 8, so it passes;
  // MAX - 6 rounds up to 2^63 and fails. With alignment 2^63, size 0 stays 0 and passes, while
  // size 1 rounds up to 2^63 and fails.
  for (Case c : {Case{0, 1, true}, Case{8, 8, true}, Case{1, 0, false}, Case{1, 3, false}, Case{MAX, 1, true},
                 Case{MAX, 2, false}, Case{MAX - 7, 8, true}, Case{MAX - 6, 8, false}, Case{0, usize{1} << 63, true}, Case{1, usize{1} << 63, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.align));
    auto r = Layout::from_size_align(c.size, c.align);
    EXPECT_EQ(r.is_ok(), c.ok);
  }
  EXPECT_EQ(std::string(keel::format("{}", keel::core::alloc::LayoutError{}).as_str()),
            "invalid parameters to Layout::from_size_align");
  EXPECT_EQ(std::string(keel::format("{:?}", keel::core::alloc::LayoutError{}).as_str()), "LayoutError");
  EXPECT_EQ(std::string(keel::format("{}", keel::core::alloc::AllocError{}).as_str()), "memory allocation failed");
  EXPECT_EQ(std::string(keel::format("{:?}", keel::core::alloc::AllocError{}).as_str()), "AllocError");
  EXPECT_EQ(std::string(keel::format("{:?} {:?}", keel::std::alloc::System{}, keel::alloc::alloc::Global{}).as_str()),
            "System Global");
}

namespace {
// These two are never run; the hook tests compare their addresses.
void hook_a(Layout) {}
void hook_b(Layout) {}
}  // namespace

TEST(AllocErrorHook, SetAndTake) {
  using namespace keel::std::alloc;
  // The hook is shared by the whole process, so this holds only if no earlier test left one set.
  // The last take below puts the default back for the tests that follow.
  EXPECT_EQ(take_alloc_error_hook(), &default_alloc_error_hook);  // fresh: the default
  set_alloc_error_hook(&hook_a);
  EXPECT_EQ(take_alloc_error_hook(), &hook_a);
  EXPECT_EQ(take_alloc_error_hook(), &default_alloc_error_hook);  // take put the default back
  set_alloc_error_hook(&hook_a);
  set_alloc_error_hook(&hook_b);  // replaces; hook_a is dropped
  EXPECT_EQ(take_alloc_error_hook(), &hook_b);
  EXPECT_EQ(take_alloc_error_hook(), &default_alloc_error_hook);
}

TEST(AllocationFailure, EndsWithTheLineAndSigabrt) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The huge size is 2^62, which is within the Layout limit, so it is the allocator that refuses
  // it. The size 18446744073709551615 is 2^64 - 1, beyond what from_size_align accepts, and the
  // message still prints it in full.
  for (const Case& c : std::vector<Case>{
           {{"huge"}, "memory allocation of 4611686018427387904 bytes failed\n"},
           {{"malloc_null"}, "memory allocation of 8 bytes failed\n"},
           {{"handle", "0", "1"}, "memory allocation of 0 bytes failed\n"},
           {{"handle", "18446744073709551615", "4096"}, "memory allocation of 18446744073709551615 bytes failed\n"},
           // A hook that returns replaces the line, and the abort still follows.
           {{"hook_returns"}, "hook saw size 48 align 16\n"},
       }) {
    SCOPED_TRACE(c.args[0]);
    auto r = run_process(helper_path("alloc_probe"), c.args);
    EXPECT_EQ(r.signal, 6);
    // The sanitizer's text comes first, so only the end of the output is compared. The length test
    // must stay in front, since the subtraction would wrap around for a shorter output.
    if (SANITIZED && c.args[0] == "huge")
      EXPECT_TRUE(r.err.size() >= c.err.size() && r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
          << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Built to panic instead: the report, then the start-up frame ends the program with 101.
  auto r = run_process(helper_path("alloc_probe"), {"should_panic"});
  EXPECT_EQ(r.exit_code, 101);
  // The location is the fixed one that default_alloc_error_hook hands to panic_at, not a place in
  // the probe.
  EXPECT_EQ(r.err,
            "thread 'main' panicked at 'memory allocation of 77 bytes failed', library/std/src/alloc:341:9\n"
            "note: run with `KEEL_BACKTRACE=1` environment variable to display a backtrace\n");
}

TEST(AllocationFailureDeathTest, FixedPanics) {
  // The thread name is left open in these patterns, while the message and the library location are
  // fixed. The patterns have no end anchor, so further lines may follow the report.
  KEEL_EXPECT_PANIC(keel::alloc::raw_vec::capacity_overflow(),
               "^thread '.*' panicked at 'capacity overflow', library/alloc/src/raw_vec:518:5\n");
  KEEL_EXPECT_PANIC(__kdl_oom(123, 8),
               "^thread '.*' panicked at 'memory allocation of 123 bytes failed', library/alloc/src/alloc:408:9\n");
  KEEL_EXPECT_PANIC(keel::alloc::alloc::handle_alloc_error_ns::ct_error(Layout::from_size_align_unchecked(1, 1)),
               "^thread '.*' panicked at 'allocation failed', library/alloc/src/alloc:380:9\n");
}

TEST(EntryPoints, ExportedUnderTheirCNames) {
  // dlsym finds symbols in the dynamic table, so this checks that the names are exported, which a
  // normal call from this program would not prove.
  for (const char* name : {"__keel_alloc", "__keel_dealloc", "__keel_realloc", "__keel_alloc_zeroed", "__kdl_alloc",
                           "__kdl_dealloc", "__kdl_realloc", "__kdl_alloc_zeroed", "__kdl_oom", "__kg_oom", "keel_oom",
                           "__keel_alloc_error_handler_should_panic"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr);
  }
  // The library's own handler stays internal.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "__keel_alloc_error_handler"), nullptr);
  // The flag is 0 in this program, so the default hook writes its line and returns instead of
  // panicking.
  EXPECT_EQ(__keel_alloc_error_handler_should_panic, 0);
}
