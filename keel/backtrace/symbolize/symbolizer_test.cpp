// The resolver's caches and its file mappings: the 4-entry most-recently-used cache of parsed
// images, addresses outside every image, descriptors, failures of the C calls it makes, and
// damaged files (mutations of real ones) that must give fewer symbols, never a crash or hang.
#include "keel/backtrace/symbolize/symbolizer.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "keel/testing/testing.hpp"
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdarg>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/mmap.hpp"
#include "keel/std/sys_common/backtrace.hpp"

namespace bk = keel::std::backtrace_keel;
namespace symbolizer = bk::symbolize::symbolizer;
namespace libc = keel::std::sys::unix::libc;
using keel::std::sys::unix::mmap::Mmap;

namespace {

using keel::testing::open_descriptor_count;

// What one lookup reported: `symbols` counts the callbacks, the other fields come from the first
// symbol and stay empty or zero when it lacks them.
struct Resolved {
  int symbols = 0;
  std::string name, file, module;
  unsigned line = 0;
};

// Takes the backtrace lock, which resolve_unsynchronized leaves to its caller, and copies names
// into strings because the mapping behind them may be evicted by a later lookup.
Resolved resolve(keel::usize addr) {
  Resolved r;
  auto g = keel::std::sys_common::backtrace::lock();
  bk::symbolize::resolve_unsynchronized(addr, [&](const bk::symbolize::Symbol& s) {
    if (r.symbols++ == 0) {
      if (auto n = s.name_bytes(); n.is_some()) r.name.assign(reinterpret_cast<const char*>(n->data()), n->len());
      if (auto f = s.filename_raw(); f.is_some()) r.file.assign(reinterpret_cast<const char*>(f->bytes.data()), f->bytes.len());
      if (auto m = s.module(); m.is_some()) r.module.assign(reinterpret_cast<const char*>(m->data()), m->len());
      if (s.lineno().is_some()) r.line = *s.lineno();
    }
  });
  return r;
}

// The index in the image list of the image that holds `addr`.
long library_of(const keel::alloc::vec::Vec<symbolizer::Library>& libs, keel::usize addr) {
  for (keel::usize i = 0; i < libs.len(); ++i)
    for (const auto& s : libs[i].segments) {
      keel::usize start = s.stated_virtual_memory_address + libs[i].bias;
      if (addr >= start && addr - start < s.len) return static_cast<long>(i);
    }
  return -1;
}

// Kept out of line so that it has an address and a symbol of its own.
__attribute__((noinline)) int local_function(int x) { return x * 3 + 1; }

}  // namespace

TEST(Resolver, NamesFilesAndLinesOfThisProgram) {
  // The resolver looks up one byte lower, so the offset of 4 lands 3 bytes into the function; with
  // no offset the lookup would fall just before it.
  Resolved r = resolve(reinterpret_cast<keel::usize>(&local_function) + 4);
  EXPECT_GE(r.symbols, 1);
  EXPECT_NE(r.name.find("local_function"), std::string::npos) << r.name;
  EXPECT_NE(r.file.find("symbolizer_test.cpp"), std::string::npos) << r.file;
  EXPECT_GT(r.line, 0u);
  // A function of a library without debugging information: its dynamic symbol table.
  Resolved p = resolve(reinterpret_cast<keel::usize>(dlsym(RTLD_DEFAULT, "getpid")) + 2);
  EXPECT_NE(p.name.find("getpid"), std::string::npos) << p.name;  // or one of its aliases
}

TEST(Resolver, MostRecentlyUsedCacheOfFourImages) {
  auto libs = symbolizer::native_libraries();
  // One past each function's start, so the lookup lands on its first byte. Six candidates are
  // listed because some may share an image and the test needs five different ones.
  std::vector<keel::usize> addrs = {
      reinterpret_cast<keel::usize>(&local_function) + 1,
      reinterpret_cast<keel::usize>(dlsym(RTLD_DEFAULT, "getpid")) + 1,
      reinterpret_cast<keel::usize>(dlsym(RTLD_DEFAULT, "__cxa_demangle")) + 1,
      reinterpret_cast<keel::usize>(dlsym(RTLD_DEFAULT, "cos")) + 1,
      reinterpret_cast<keel::usize>(dlsym(RTLD_DEFAULT, "_Unwind_Backtrace")) + 1,
      reinterpret_cast<keel::usize>(&keel::std::sys_common::backtrace::output_filename) + 1,
  };
  std::vector<long> idx;
  for (keel::usize a : addrs) {
    long i = library_of(libs, a - 1);
    bool dup = false;
    for (long j : idx) dup |= j == i;
    if (i >= 0 && !dup) idx.push_back(i);
  }
  // One more than MAPPINGS_CACHE_SIZE, so that the fifth lookup has to evict the first image.
  ASSERT_GE(idx.size(), 5u) << "need five images";
  idx.resize(5);
  // Finds a candidate address inside image `lib`. The final 0 is not reached for values from
  // `idx`, as each came from one of these addresses.
  auto addr_in = [&](long lib) {
    for (keel::usize a : addrs)
      if (library_of(libs, a - 1) == lib) return a;
    return keel::usize{0};
  };
  for (long i : idx) (void)resolve(addr_in(i));
  keel::usize cached[8];
  keel::usize n;
  {
    // The guard ends with the block, because `resolve` takes the same lock itself.
    auto g = keel::std::sys_common::backtrace::lock();
    n = symbolizer::cached_libraries(cached, 8);
  }
  ASSERT_EQ(n, 4u);
  for (keel::usize k = 0; k < 4; ++k) EXPECT_EQ(static_cast<long>(cached[k]), idx[4 - k]);
  // The first image was evicted: using it parses it again and puts it in front.
  keel::usize built_before;
  {
    auto g = keel::std::sys_common::backtrace::lock();
    built_before = symbolizer::cache_stats().mappings_built;
  }
  (void)resolve(addr_in(idx[0]));
  (void)resolve(addr_in(idx[4]));  // cached: not parsed again
  // From 4, 3, 2, 1 the lookup of idx[0] builds an image and leaves 0, 4, 3, 2; the lookup of
  // idx[4] only reorders to 4, 0, 3, 2. One build is therefore expected, with idx[4] and idx[0] in
  // front.
  auto g = keel::std::sys_common::backtrace::lock();
  EXPECT_EQ(symbolizer::cache_stats().mappings_built, built_before + 1);
  n = symbolizer::cached_libraries(cached, 8);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(static_cast<long>(cached[0]), idx[4]);
  EXPECT_EQ(static_cast<long>(cached[1]), idx[0]);
}

TEST(Resolver, AddressesOutsideEveryImageResolveToNothing) {
  auto libs = symbolizer::native_libraries();
  int tried = 0;
  for (const auto& lib : libs)
    for (const auto& s : lib.segments) {
      keel::usize end = s.stated_virtual_memory_address + lib.bias + s.len;
      if (library_of(libs, end) >= 0) continue;  // another segment starts there
      ++tried;
      EXPECT_EQ(resolve(end + 1).symbols, 0);  // the lookup is at end + 1 - 1
    }
  EXPECT_GT(tried, 0);
  EXPECT_EQ(resolve(0).symbols, 0);
}

TEST(Resolver, AnAddressBelowEverySymbolGivesOnlyItsImage) {
  auto libs = symbolizer::native_libraries();
  long libc_index = library_of(libs, reinterpret_cast<keel::usize>(dlsym(RTLD_DEFAULT, "getpid")));
  ASSERT_GE(libc_index, 0);
  const auto& lib = libs[libc_index];
  // The ELF header at the start of the first segment: no function is there.
  keel::usize addr = lib.segments[0].stated_virtual_memory_address + lib.bias + 0x10;
  // The added 1 is taken off by the resolver, so the lookup is 0x10 bytes into the segment, still
  // inside the ELF header.
  Resolved r = resolve(addr + 1);
  // Neither frames nor a table symbol match, so the single symbol comes from the module-only
  // fallback, which sets no name or file.
  EXPECT_EQ(r.symbols, 1);
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.file, "");
  EXPECT_EQ(r.module, std::string(reinterpret_cast<const char*>(lib.name.data())));
}

TEST(Resolver, LeavesNoDescriptorOpen) {
  const int before = open_descriptor_count();
  auto libs = symbolizer::native_libraries();
  // Looks up the middle of every segment, so that images are mapped and, with more than four of
  // them, evicted along the way as well.
  for (const auto& lib : libs)
    for (const auto& s : lib.segments) (void)resolve(s.stated_virtual_memory_address + lib.bias + s.len / 2);
  EXPECT_EQ(open_descriptor_count(), before);
}

namespace {
int g_open_calls = 0;
// Fails the first call as if a signal had interrupted it and passes later ones to the real open.
// The test sets g_open_calls to 0 beforehand.
int eintr_once_open(const char* p, int flags, ...) {
  if (g_open_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  return ::open(p, flags);
}
int failing_fstat(int, struct stat*) {
  errno = EIO;
  return -1;
}
// mmap reports failure as MAP_FAILED, not as null, so this replacement does too.
void* failing_mmap(void*, keel::usize, int, int, int, off_t) {
  errno = ENOMEM;
  return MAP_FAILED;
}
int g_last_flags = 0;
int recording_open(const char* p, int flags, ...) {
  g_last_flags = flags;
  return ::open(p, flags);
}
}  // namespace

TEST(FileMapping, FailuresOfEachCall) {
  const char* self = "/proc/self/exe";
  const int before = open_descriptor_count();
  {
    // open is retried after EINTR.
    g_open_calls = 0;
    libc::ScopedCall<decltype(libc::CALLS.open)> s(libc::calls().open, &eintr_once_open);
    auto m = Mmap::map(self);
    ASSERT_TRUE(m.is_ok());
    EXPECT_EQ(g_open_calls, 2);
    EXPECT_GT(m->len(), 0u);
    // The literal is split because a hex escape takes in as many hex digits as follow, and the E
    // of ELF is one.
    EXPECT_EQ(memcmp(m->data(), "\x7f" "ELF", 4), 0);
  }
  {
    libc::ScopedCall<decltype(libc::CALLS.open)> s(libc::calls().open, &recording_open);
    auto m = Mmap::map(self);
    ASSERT_TRUE(m.is_ok());
    EXPECT_TRUE(g_last_flags & O_CLOEXEC);
  }
  {
    // fstat needs an open descriptor, so this failure also tests that the descriptor is closed on
    // the way out.
    libc::ScopedCall<decltype(libc::CALLS.fstat)> s(libc::calls().fstat, &failing_fstat);
    auto m = Mmap::map(self);
    ASSERT_TRUE(m.is_err());
    EXPECT_EQ(m.unwrap_err().raw_os_error().unwrap(), EIO);
  }
  {
    libc::ScopedCall<decltype(libc::CALLS.mmap)> s(libc::calls().mmap, &failing_mmap);
    auto m = Mmap::map(self);
    ASSERT_TRUE(m.is_err());
    EXPECT_EQ(m.unwrap_err().raw_os_error().unwrap(), ENOMEM);
  }
  {
    auto m = Mmap::map("/nonexistent/keel-file");
    ASSERT_TRUE(m.is_err());
    EXPECT_EQ(m.unwrap_err().raw_os_error().unwrap(), ENOENT);
  }
  // Every path closed its descriptor.
  EXPECT_EQ(open_descriptor_count(), before);
}

// Mutated copies of real images (bytes flipped, runs zeroed or filled, sections truncated) must
// parse to fewer symbols or frames, never crash or hang.
TEST(Robustness, MutatedImagesNeverCrash) {
  std::vector<std::string> files = {KEEL_BINARY_DIR "/helpers/exit_code", KEEL_BINARY_DIR "/helpers/thread_probe"};
  // A fixed seed repeats the same mutations for the same files, so a failing run can be
  // reproduced.
  std::mt19937_64 rng(12345);
  int parsed = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(original.size(), 1000u) << path;
    auto clean = bk::symbolize::elf::Object::parse(
        bk::symbolize::reader::Bytes{reinterpret_cast<const keel::u8*>(original.data()), original.size()});
    ASSERT_TRUE(clean.is_some());
    std::vector<keel::u64> probes;
    for (const auto& s : clean->syms()) probes.push_back(s.address + 1);
    // Bounds the time: 40 probes for each of 150 mutants is at most 6000 rounds of lookups per
    // file.
    if (probes.size() > 40) probes.resize(40);
    for (int iter = 0; iter < 150; ++iter) {
      std::string data = original;
      int edits = 1 + static_cast<int>(rng() % 16);
      for (int e = 0; e < edits; ++e) {
        // Drawn from the current size, as an earlier edit may have shortened the data.
        size_t at = rng() % data.size();
        switch (rng() % 4) {
          case 0: data[at] = static_cast<char>(rng()); break;
          case 1: data[at] ^= static_cast<char>(1u << (rng() % 8)); break;
          // Overwrites a run of 1 to 64 bytes with 0 or 0xff, cut off at the end of the data:
          // starting 10 bytes before the end, at most 10 are written.
          case 2: memset(&data[at], rng() % 2 ? 0 : 0xff, std::min<size_t>(data.size() - at, 1 + rng() % 64)); break;
          // Cuts the data at `at` but keeps 64 bytes, so `% data.size()` never divides by zero:
          // 900 leaves 900 bytes, 5 leaves 64. It cannot grow, as the size starts above 1000 and
          // stays at least 64.
          case 3: data.resize(std::max<size_t>(64, at)); break;
        }
      }
      bk::symbolize::reader::Bytes b{reinterpret_cast<const keel::u8*>(data.data()), data.size()};
      auto obj = bk::symbolize::elf::Object::parse(b);
      if (obj.is_none()) continue;
      ++parsed;
      bk::symbolize::dwarf::Sections s{obj->section(".debug_info"),     obj->section(".debug_abbrev"),
                                       obj->section(".debug_line"),     obj->section(".debug_str"),
                                       obj->section(".debug_line_str"), obj->section(".debug_ranges"),
                                       obj->section(".debug_rnglists"), obj->section(".debug_str_offsets"),
                                       obj->section(".debug_addr")};
      auto cx = bk::symbolize::dwarf::Context::make(s);
      // The answers are ignored, since damaged data may give anything; what counts is that both
      // lookups return.
      for (keel::u64 a : probes) {
        (void)obj->search_symtab(a);
        if (cx.is_some()) (void)(*cx)->find_frames(a, [](const bk::symbolize::dwarf::FoundFrame&) {});
      }
    }
  }
  // Of 300 mutants, more than 50 have to parse; otherwise the lookups were hardly exercised.
  EXPECT_GT(parsed, 50);
}

namespace {
int no_images(int (*)(struct dl_phdr_info*, size_t, void*), void*) { return 0; }
}  // namespace

// The image list: empty when the loader reports none; otherwise the executable first.
TEST(FileMapping, ImageListFromTheLoader) {
  {
    libc::ScopedCall<decltype(libc::CALLS.dl_iterate_phdr)> s(libc::calls().dl_iterate_phdr, &no_images);
    EXPECT_EQ(symbolizer::native_libraries().len(), 0u);
  }
  auto libs = symbolizer::native_libraries();
  ASSERT_GT(libs.len(), 2u);
  // The first image is the executable, under its own path; each has at least one segment.
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for the NUL written below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  EXPECT_STREQ(reinterpret_cast<const char*>(libs[0].name.data()), exe);
  for (const auto& l : libs) EXPECT_GT(l.segments.len(), 0u);
}
