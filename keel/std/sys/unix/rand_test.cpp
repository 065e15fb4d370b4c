/*
 * Checks the random fill against the real system source and against fakes placed in the
 * libc::calls() table. Tests that fake the source for fill_bytes do so in a death-test child, so
 * the altered table and the cached lookup end with that process. The child reports back through
 * its exit status or its panic text. The lookup cache is also tested directly, in the parent
 * process, with a scoped replacement of dlsym.
 */
#include "keel/std/sys/unix/rand.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/weak.hpp"
#include "keel/testing/panics.hpp"

namespace {

using keel::u8;
using keel::usize;
namespace rand = keel::std::sys::unix::rand;
namespace libc = keel::std::sys::unix::libc;
using keel::core::slice::Slice;

// Each death test below re-runs this test binary (the "threadsafe" style), so the process-wide
// `getentropy` cache starts empty in the child and the faked `dlsym` is the one it sees.
class RandDeath : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Length of each fake_getentropy request, in call order; chunked_fill compares it with the
// expected split.
std::vector<usize> g_sizes;
int fake_getentropy(void* p, usize n) {
  g_sizes.push_back(n);
  // A nonzero fill byte stands out from the zeroed vector, so finding it at the last index shows
  // the final chunk landed there.
  memset(p, 0xAB, n);
  return 0;
}
int failing_getentropy(void*, usize) {
  errno = EIO;
  return -1;
}
void* dlsym_getentropy(void*, const char* name) {
  return strcmp(name, "getentropy") == 0 ? reinterpret_cast<void*>(&fake_getentropy) : nullptr;
}
void* dlsym_failing(void*, const char*) { return reinterpret_cast<void*>(&failing_getentropy); }
void* dlsym_absent(void*, const char*) { return nullptr; }
int open_enoent(const char*, int, ...) {
  errno = ENOENT;
  return -1;
}
ssize_t read_eof(int, void*, usize) { return 0; }

TEST(Rand, KeysDifferBetweenCalls) {
  auto a = rand::hashmap_random_keys();
  auto b = rand::hashmap_random_keys();
  EXPECT_NE(a, b);
  EXPECT_NE(a.first, a.second);
}

TEST(Rand, LargeBufferIsFilledEverywhere) {
  std::vector<u8> buf(4096, 0);
  rand::imp::fill_bytes(Slice<u8>(buf.data(), buf.size()));
  usize zeros = 0;
  // A random byte is zero once in 256, hence 4096 / 256 = 16. One skipped 256-byte chunk would
  // leave at least 256 zeros, well over the limit.
  for (u8 b : buf) zeros += b == 0;
  EXPECT_LT(zeros, 64u);  // about 16 expected
}

void chunked_fill() {
  libc::calls().dlsym = dlsym_getentropy;
  std::vector<u8> buf(600);
  rand::imp::fill_bytes(Slice<u8>(buf.data(), buf.size()));
  bool ok = g_sizes == std::vector<usize>{256, 256, 88} && buf[599] == 0xAB;
  rand::imp::fill_bytes(Slice<u8>(buf.data(), 10));
  // The 10-byte fill needs a single request, bringing the total from three to four.
  ok = ok && g_sizes.size() == 4;
  // _exit ends the child at once, without running exit handlers or static destructors, and the
  // status carries the verdict.
  _exit(ok ? 0 : 1);
}

TEST_F(RandDeath, GetentropyIsCalledInChunksOf256) {
  EXPECT_EXIT(chunked_fill(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RandDeath, GetentropyFailurePanics) {
  // The 5 in the expected text is EIO, which failing_getentropy leaves in errno.
  KEEL_EXPECT_PANIC_IN_CHILD(
      {
        libc::calls().dlsym = dlsym_failing;
        u8 b[8];
        rand::imp::fill_bytes(Slice<u8>(b));
      },
      "unexpected getentropy error: 5'.*library/std/src/sys/unix/rand:158:25");
}

void urandom_fill() {
  libc::calls().dlsym = dlsym_absent;
  std::vector<u8> buf(1000, 0);
  rand::imp::fill_bytes(Slice<u8>(buf.data(), buf.size()));
  usize zeros = 0;
  for (u8 b : buf) zeros += b == 0;
  // About 4 zeros are expected in 1000 random bytes, while an untouched buffer would have 1000.
  _exit(zeros < 30 ? 0 : 1);
}

TEST_F(RandDeath, WithoutGetentropyReadsDevUrandom) {
  EXPECT_EXIT(urandom_fill(), ::testing::ExitedWithCode(0), "");
  KEEL_EXPECT_PANIC_IN_CHILD(
      {
        libc::calls().dlsym = dlsym_absent;
        libc::calls().open = open_enoent;
        u8 b[8];
        rand::imp::fill_bytes(Slice<u8>(b));
      },
      "failed to open /dev/urandom: Os \\{ code: 2, kind: NotFound, message: \"No such file or directory\" "
      "\\}'.*rand:172:51");
  // Only read is faked besides dlsym, so the real open has to succeed before the end-of-file
  // result reaches the panic.
  KEEL_EXPECT_PANIC_IN_CHILD(
      {
        libc::calls().dlsym = dlsym_absent;
        libc::calls().read = read_eof;
        u8 b[8];
        rand::imp::fill_bytes(Slice<u8>(b));
      },
      "failed to read /dev/urandom'.*rand:173:28");
}

TEST(Weak, LooksUpOnceAndCaches) {
  // Static storage lets the lambda count without a capture, which it needs to convert to a plain
  // function pointer.
  static int lookups = 0;
  libc::ScopedCall<void* (*)(void*, const char*)> fake(libc::calls().dlsym, [](void*, const char* n) -> void* {
    ++lookups;
    return strcmp(n, "present") == 0 ? reinterpret_cast<void*>(&fake_getentropy) : nullptr;
  });
  keel::std::sys::unix::weak::DlsymWeak<int(void*, usize)> present("present"), absent("absent");
  EXPECT_EQ(present.get(), &fake_getentropy);
  EXPECT_EQ(present.get(), &fake_getentropy);
  EXPECT_EQ(absent.get(), nullptr);
  EXPECT_EQ(absent.get(), nullptr);
  // Four get() calls but two lookups, one per name: the null result for "absent" is remembered as
  // well.
  EXPECT_EQ(lookups, 2);
}

}  // namespace
