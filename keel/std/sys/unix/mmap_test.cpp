// Whole-file views: small files read into the heap, large ones mapped; the bytes must be the
// file's, whatever the reads return (interrupted, short, failing), and no descriptor may leak.
#include "keel/std/sys/unix/mmap.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::usize;
using keel::std::sys::unix::mmap::Mmap;
using keel::testing::open_descriptor_count;

namespace {

std::string random_bytes(usize n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string write_file(const keel::testing::TempDir& d, const std::string& name, const std::string& bytes) {
  const std::string p = d.join(name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string contents(const Mmap& m) { return std::string(reinterpret_cast<const char*>(m.data()), m.len()); }

// Replacement reads: every behaviour a read may show, on top of the real pread.
ssize_t (*real_pread)(int, void*, usize, off_t) = ::pread;
int g_calls = 0;
ssize_t eintr_every_other(int fd, void* b, usize n, off_t at) {
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return real_pread(fd, b, n, at);
}
ssize_t short_reads(int fd, void* b, usize n, off_t at) {
  ++g_calls;
  return real_pread(fd, b, n < 7 ? n : 7 + static_cast<usize>(at) % 5, at);
}
ssize_t eio_after_first(int fd, void* b, usize n, off_t at) {
  if (g_calls++ == 0) return real_pread(fd, b, n / 2, at);
  errno = EIO;
  return -1;
}
ssize_t ends_early(int fd, void* b, usize n, off_t at) {
  // The file as if cut to 1000 bytes after fstat.
  ++g_calls;
  if (at >= 1000) return 0;
  return real_pread(fd, b, n < 1000 - static_cast<usize>(at) ? n : 1000 - static_cast<usize>(at), at);
}

int g_mmap_flags = -1;
void* recording_mmap(void* a, usize n, int prot, int flags, int fd, off_t off) {
  g_mmap_flags = flags;
  return ::mmap(a, n, prot, flags, fd, off);
}
void* no_memory(usize) { return nullptr; }

}  // namespace

// Sizes around the read limit and the page size: the bytes are the file's, small files are read
// and large ones mapped.
TEST(Mmap, SmallFilesReadLargeFilesMapped) {
  keel::testing::TempDir d;
  const int before = open_descriptor_count();
  const usize sizes[] = {1, 4095, 4096, 4097, Mmap::READ_LIMIT - 1, Mmap::READ_LIMIT, Mmap::READ_LIMIT + 1, 300000};
  for (usize n : sizes) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    const std::string bytes = random_bytes(n, static_cast<unsigned>(n));
    const std::string p = write_file(d, "f" + std::to_string(n), bytes);
    g_mmap_flags = -1;
    libc::ScopedCall<decltype(libc::CALLS.mmap)> s(libc::calls().mmap, &recording_mmap);
    auto m = Mmap::map(p.c_str());
    ASSERT_TRUE(m.is_ok());
    EXPECT_EQ(contents(*m), bytes);
    const bool small = n <= Mmap::READ_LIMIT;
    EXPECT_EQ(m->is_read(), small);
    EXPECT_EQ(g_mmap_flags == -1, small);
    // Moved views keep their bytes; the moved-from one is empty.
    Mmap moved = std::move(*m);
    EXPECT_EQ(contents(moved), bytes);
    EXPECT_EQ(m->len(), 0u);
    Mmap other;
    other = std::move(moved);
    EXPECT_EQ(contents(other), bytes);
  }
  {
    auto m = Mmap::map(write_file(d, "empty", "").c_str());
    ASSERT_TRUE(m.is_ok());
    EXPECT_EQ(m->len(), 0u);
    EXPECT_EQ(m->data(), nullptr);
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

// The reads of a small file, made to fail or fall short: interrupted reads are retried and short
// ones continue where they stopped (no byte lost or repeated), an error is returned as it came,
// a file that shrank gives what it still has.
TEST(Mmap, ReadsThatFailOrFallShort) {
  keel::testing::TempDir d;
  const std::string bytes = random_bytes(20000, 7);
  const std::string p = write_file(d, "small", bytes);
  const int before = open_descriptor_count();
  struct Case {
    const char* what;
    ssize_t (*pread)(int, void*, usize, off_t);
    int error;          // the error expected, 0 for success
    usize len;          // the bytes expected on success
    int min_calls;
  };
  const Case cases[] = {
      {"EINTR on every other call", &eintr_every_other, 0, bytes.size(), 2},
      {"short reads", &short_reads, 0, bytes.size(), 2000},
      {"EIO after a half read", &eio_after_first, EIO, 0, 2},
      {"end of file before the stated size", &ends_early, 0, 1000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls = 0;
    libc::ScopedCall<decltype(libc::CALLS.pread)> s(libc::calls().pread, c.pread);
    auto m = Mmap::map(p.c_str());
    EXPECT_GE(g_calls, c.min_calls);
    if (c.error) {
      ASSERT_TRUE(m.is_err());
      EXPECT_EQ(m.unwrap_err().raw_os_error().unwrap(), c.error);
    } else {
      ASSERT_TRUE(m.is_ok());
      EXPECT_EQ(contents(*m), bytes.substr(0, c.len));
    }
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

// When the heap block cannot be had, the small file is mapped instead.
TEST(Mmap, MapsWhenTheBlockCannotBeAllocated) {
  keel::testing::TempDir d;
  const std::string bytes = random_bytes(5000, 3);
  const std::string p = write_file(d, "small", bytes);
  g_mmap_flags = -1;
  libc::ScopedCall<decltype(libc::CALLS.mmap)> s(libc::calls().mmap, &recording_mmap);
  auto m = [&] {
    libc::ScopedCall<decltype(libc::CALLS.malloc)> a(libc::calls().malloc, &no_memory);
    return Mmap::map(p.c_str());
  }();
  ASSERT_TRUE(m.is_ok());
  EXPECT_FALSE(m->is_read());
  EXPECT_NE(g_mmap_flags, -1);
  EXPECT_EQ(contents(*m), bytes);
}
