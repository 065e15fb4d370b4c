/*
 * Exercises keel::std::fs against a real Linux file system and checks each result through an
 * independent route: plain libc calls, std::filesystem or read_file. The tests share a fixture
 * that gives them a temporary directory and compares the number of open descriptors before and
 * after. To reach errors a real disk rarely gives, a test swaps one entry of the libc::calls()
 * table for a fake with libc::ScopedCall, which holds for the length of a scope. The fakes are
 * plain function pointers and cannot capture, so they keep their state in file-level atomics or
 * static locals, and a test must arm these before it makes the call under test.
 */
#include "keel/std/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <functional>
#include <map>
#include <cstring>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

namespace fs = keel::std::fs;
namespace libc = keel::std::sys::unix::libc;
namespace sfs = std::filesystem;
using keel::std::path::Path;
using keel::std::path::PathBuf;
using keel::core::option::Option;

namespace {

// The iterator holds a descriptor of its own while it walks /proc/self/fd, and that one is counted
// too. It is there on each call, so only the difference between two results means something, not
// the number itself.
int count_fds() {
  int n = 0;
  for (auto& e : sfs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

// Copies by pointer and length, not as a C string, so bytes that are not UTF-8 and interior NULs
// reach the comparison unchanged.
std::string s(Path p) {
  auto b = p.as_bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.len());
}
std::string s(const PathBuf& p) { return s(p.as_path()); }
// The slice points into str and carries its size, which lets a test build paths with a NUL or
// invalid UTF-8 inside. Where a caller passes a temporary string, the path is used within the same
// full expression, while that string is still alive.
Path P(const std::string& str) {
  return Path::from_bytes(keel::core::slice::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(str.data()), str.size()));
}
// Points into str without copying, so str must stay alive and unmodified while the slice is in
// use.
keel::core::slice::Slice<const keel::u8> bytes(const std::string& str) {
  return keel::core::slice::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(str.data()), str.size());
}

using keel::testing::read_file;
// Replaces earlier content because of trunc. The stream is closed when the function returns, so
// the data is visible to the system calls that follow and no descriptor stays behind to upset the
// fixture's count.
void put(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}
// An error without an OS code gives 0, so a comparison with a real errno also proves that the
// error carries one.
int os_error(const keel::std::io::Error& e) { return e.raw_os_error().is_some() ? *e.raw_os_error() : 0; }
template <class T>
int os_error(const keel::std::io::Result<T>& r) {
  // Success gives 0 as well. A test can therefore compare with an expected errno directly: an
  // unexpected Ok fails the comparison instead of being unwrapped as an error.
  return r.is_err() ? os_error(r.unwrap_err()) : 0;
}

// A fresh directory per test, and no descriptor left open afterwards.
class Fs : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so anything dir_ might hold open is already part of
  // the starting count.
  void SetUp() override { fds_ = count_fds(); }
  // Runs after the test body has returned and its local files, streams and guards are gone, but
  // before dir_ is destroyed. What is still open beyond the starting count was therefore left
  // behind.
  void TearDown() override { EXPECT_EQ(count_fds(), fds_) << "a descriptor leaked"; }
  std::string at(const std::string& name) const { return dir_.join(name); }
  keel::testing::TempDir dir_;
  int fds_ = 0;
};

// Counters and failures injected through the libc seam.
std::atomic<int> calls{0};
// How many of the next calls a fake still has to fail. The fakes decrement it on every call, also
// past zero, so it has to be set again before each use.
std::atomic<int> fail_left{0};
// Read at the moment of the call, not when the fake is installed, so a test can change the error
// while a guard is active.
std::atomic<int> fail_errno{0};

// Variadic replacements (a lambda with "..." does not convert to a function pointer).
int open_counting(const char* p, int fl, ...) {
  // The mode is fetched whether or not fl contains O_CREAT, so whoever calls through the slot has
  // to pass a third argument each time.
  va_list ap;
  va_start(ap, fl);
  int mode = va_arg(ap, int);
  va_end(ap);
  ++calls;
  return ::open(p, fl, mode);
}
int open_failing_first(const char* p, int fl, ...) {
  va_list ap;
  va_start(ap, fl);
  int mode = va_arg(ap, int);
  va_end(ap);
  // The test uses the value before the decrement: with fail_left at 2, the calls see 2, 1 and 0,
  // so two fail and the third goes through. The comma expression sets errno first and then yields
  // -1.
  if (fail_left-- > 0) return errno = fail_errno, -1;
  return ::open(p, fl, mode);
}
// Forwards no mode, so it only fits opens that do not create a file, as in the directory removal
// that uses it. The error is fixed to EINTR and fail_errno plays no part.
int openat_eintr_first(int fd, const char* n, int fl, ...) {
  if (fail_left-- > 0) return errno = EINTR, -1;
  return ::openat(fd, n, fl);
}
// This and the next fake refuse with two different errors. The copy tests use both to check that a
// refused ioctl makes fs::copy go on by another way instead of failing.
int ioctl_unsupported(int, unsigned long, ...) { return errno = EOPNOTSUPP, -1; }
int ioctl_exdev(int, unsigned long, ...) { return errno = EXDEV, -1; }

}  // namespace

// Every combination of the six choices, on an existing and on a missing file: the outcome and
// the state of the file say which flags went to open().
TEST_F(Fs, EveryOpenOptionsCombination) {
  // Six options give 2^6 = 64 values, one bit for each option, and each runs with and without the
  // file: 128 cases. For example, bits = 18 is 16 + 2, so create and write.
  for (int bits = 0; bits < 64; ++bits) {
    bool r = bits & 1, w = bits & 2, a = bits & 4, t = bits & 8, c = bits & 16, cn = bits & 32;
    for (bool exists : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "read=" << r << " write=" << w << " append=" << a << " truncate=" << t
                                        << " create=" << c << " create_new=" << cn << " exists=" << exists);
      // The cases share one name, so what the previous case left there is unlinked before the
      // starting state is built.
      std::string p = at("f");
      ::unlink(p.c_str());
      if (exists) put(p, "hello");
      auto f = fs::OpenOptions::new_().read(r).write(w).append(a).truncate(t).create(c).create_new(cn).open(p.c_str());
      bool writes = w || a;
      // Three rules make a request invalid: no access at all; truncate, create or create_new
      // without write or append; append with truncate, unless create_new is set too. So read +
      // create is refused, and append + truncate as well, while append + truncate + create_new
      // passes.
      bool invalid = (!r && !writes) || (!writes && (t || c || cn)) || (a && t && !cn);
      if (invalid) {
        ASSERT_TRUE(f.is_err());
        EXPECT_EQ(os_error(f), EINVAL);
        EXPECT_EQ(f.unwrap_err().kind(), keel::std::io::ErrorKind::InvalidInput);
        // A refused combination must not touch the disk: the file is there afterwards exactly if
        // it was there before.
        EXPECT_EQ(::access(p.c_str(), F_OK) == 0, exists);
        continue;
      }
      // create_new takes precedence over create and truncate. Even with truncate set, an existing
      // file gives EEXIST and keeps its five bytes.
      if (cn && exists) {
        EXPECT_EQ(os_error(f), EEXIST);
        EXPECT_EQ(read_file(p), "hello");
        continue;
      }
      if (!exists && !c && !cn) {
        EXPECT_EQ(os_error(f), ENOENT);
        continue;
      }
      ASSERT_TRUE(f.is_ok()) << os_error(f);
      int fd = f.unwrap().as_raw_fd();
      int fl = ::fcntl(fd, F_GETFL);
      // Append counts as write access even when write is not set: append alone gives O_WRONLY,
      // read + append gives O_RDWR.
      int want_acc = r && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
      EXPECT_EQ(fl & O_ACCMODE, want_acc);
      EXPECT_EQ((fl & O_APPEND) != 0, a);
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      // Truncation can only be seen on a file that had content. Append with truncate was ruled out
      // as invalid above, so what gets here with t on an existing file is a plain write.
      bool truncated = exists && t && !cn;
      EXPECT_EQ(read_file(p), exists ? (truncated ? "" : "hello") : "");
    }
  }
  // append + truncate + create_new is O_CREAT | O_EXCL (the truncate is ignored).
  auto f = fs::OpenOptions::new_().append(true).truncate(true).create_new(true).open(at("new").c_str());
  ASSERT_TRUE(f.is_ok());
}

TEST_F(Fs, CustomFlagsModeAndNul) {
  put(at("f"), "x");
  // The access bits of the custom flags are dropped; the others pass.
  auto f = fs::OpenOptions::new_().read(true).custom_flags(O_RDWR | O_NONBLOCK).open(at("f").c_str()).unwrap();
  int fl = ::fcntl(f.as_raw_fd(), F_GETFL);
  // O_RDWR was asked for in the custom flags, yet the descriptor is read-only, because read(true)
  // alone decides the access mode.
  EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
  EXPECT_NE(fl & O_NONBLOCK, 0);

  // With the process mask at 0, the modes asked for below reach the files without bits taken away.
  // The old mask is put back right after the two files are made.
  mode_t old = ::umask(0);
  // Bits above the permissions must not disturb them: 0100644 carries a file type and still
  // creates 0644, and 0x10000 | 0600 creates 0600. Each File is a temporary and closes at the end
  // of its statement.
  fs::OpenOptions::new_().write(true).create(true).mode(0100644).open(at("m").c_str()).unwrap();
  fs::OpenOptions::new_().write(true).create(true).mode(0x10000 | 0600).open(at("m2").c_str()).unwrap();
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(at("m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(at("m2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // An interior NUL fails before any system call, in every path-taking operation.
  calls = 0;
  libc::ScopedCall count(libc::calls().open, &open_counting);
  // The length is given explicitly because a string built from the bare literal would end at the
  // NUL and lose the b.
  std::string nul = at("a") + std::string("\0b", 2);
  std::vector<keel::std::io::Error> errors;
  errors.push_back(fs::File::open(P(nul)).unwrap_err());
  errors.push_back(fs::metadata(P(nul)).unwrap_err());
  errors.push_back(fs::read_dir(P(nul)).unwrap_err());
  errors.push_back(fs::create_dir_all(P(nul)).unwrap_err());
  errors.push_back(fs::remove_dir_all(P(nul)).unwrap_err());
  errors.push_back(fs::rename(P(nul), at("x").c_str()).unwrap_err());
  // The one call here whose first path is valid. The source is opened before the destination path
  // is converted, which accounts for the single open counted below.
  errors.push_back(fs::copy(at("f").c_str(), P(nul)).unwrap_err());
  errors.push_back(fs::read_link(P(nul)).unwrap_err());
  for (auto& e : errors) {
    EXPECT_EQ(e.kind(), keel::std::io::ErrorKind::InvalidInput);
    EXPECT_EQ(keel::format("{}", e), "data provided contains a nul byte");
  }
  EXPECT_EQ(calls, 1);  // only the copy's source was opened
  // A long path goes through the heap copy, not the stack buffer.
  std::string longname = at(std::string(200, 'n'));
  // Two names of 200 bytes are used because Linux file systems commonly limit one name to 255
  // bytes. Together they push the path past 400 bytes.
  std::string deep = longname + "/" + std::string(200, 'm');
  ASSERT_TRUE(fs::create_dir_all(deep.c_str()).is_ok());
  EXPECT_TRUE(sfs::is_directory(deep));
  EXPECT_TRUE(fs::remove_dir_all(longname.c_str()).is_ok());
}

TEST_F(Fs, ReadWriteSeekAndWholeFile) {
  std::string p = at("data");
  ASSERT_TRUE(fs::write(p.c_str(), keel::Str("0123456789")).is_ok());
  EXPECT_EQ(read_file(p), "0123456789");
  auto f = fs::File::open(p.c_str()).unwrap();
  // The positions chain on the ten-byte file: Start(4) and a read of 3 end at 7, End(-1) is 10 - 1
  // = 9, and Current(-2) goes back to 7.
  EXPECT_EQ(f.seek(keel::std::io::SeekFrom::Start(4)).unwrap(), 4u);
  keel::u8 buf[3];
  EXPECT_EQ(f.read(keel::core::slice::Slice<keel::u8>(buf, 3)).unwrap(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "456");
  EXPECT_EQ(f.seek(keel::std::io::SeekFrom::End(-1)).unwrap(), 9u);
  EXPECT_EQ(f.seek(keel::std::io::SeekFrom::Current(-2)).unwrap(), 7u);
  // Reads at the offset it is given, here 1, whatever the current position is.
  EXPECT_EQ(f.read_at(keel::core::slice::Slice<keel::u8>(buf, 2), 1).unwrap(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "12");
  // A hundred bytes back from a position within ten bytes lies before the start of the file. That
  // must come back as an error, not wrap to a huge offset.
  EXPECT_TRUE(f.seek(keel::std::io::SeekFrom::Current(-100)).is_err());

  // read_to_end reserves what is left: at position 100 of 1000 bytes, 900.
  put(p, std::string(1000, 'z'));
  auto g = fs::File::open(p.c_str()).unwrap();
  g.seek(keel::std::io::SeekFrom::Start(100)).unwrap();
  keel::alloc::vec::Vec<keel::u8> v;
  // The hint is the size minus the current position, so the seek has to come first: 1000 - 100 =
  // 900.
  EXPECT_EQ(g.as_inner().buffer_capacity_required(), 900u);
  EXPECT_EQ(g.read_to_end(v).unwrap(), 900u);
  EXPECT_EQ(v.len(), 900u);
  EXPECT_GE(v.capacity(), 900u);
  auto whole = fs::read(p.c_str()).unwrap();
  EXPECT_EQ(whole.len(), 1000u);
  EXPECT_EQ(whole.capacity(), 1000u);  // exactly the size: one read, no growth

  // Text: valid UTF-8 comes back; invalid is InvalidData and nothing is kept.
  put(p, "h\xc3\xa9llo");
  EXPECT_EQ(std::string_view(fs::read_to_string(p.c_str()).unwrap()), "h\xc3\xa9llo");
  // The byte 0xff cannot occur anywhere in valid UTF-8, so the text fails at its last byte.
  put(p, "bad\xff");
  auto bad = fs::read_to_string(p.c_str());
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.unwrap_err().kind(), keel::std::io::ErrorKind::InvalidData);
  EXPECT_EQ(os_error(fs::read(at("missing").c_str())), ENOENT);

  // A writer that takes nothing is WriteZero; a failing one keeps its error.
  libc::ScopedCall zero(libc::calls().write, +[](int, const void*, size_t) -> ssize_t { return 0; });
  // A write that returns 0 for a non-empty buffer makes no progress and sets no errno. A loop that
  // simply tried again would never end, so the library has to turn it into an error of its own.
  auto w = fs::write(p.c_str(), keel::Str("abc"));
  ASSERT_TRUE(w.is_err());
  EXPECT_EQ(keel::format("{}", w.unwrap_err()), "failed to write whole buffer");
}

// Short writes and EINTR in the middle of a whole-file write lose and repeat nothing.
TEST_F(Fs, ShortCountsAndInterruptions) {
  // Varied bytes make a lost, repeated or swapped piece show up in the comparison, where a
  // constant fill would hide it. The fixed seed gives the same data on each run.
  std::string data(100000, 0);
  std::mt19937 rng(5);
  for (auto& c : data) c = static_cast<char>(rng());
  {
    // Every third call is interrupted and the others take at most 777 bytes, so 100000 bytes need
    // at least 129 successful writes. After each one the caller must go on from the count
    // returned, not from the count it asked for.
    libc::ScopedCall shortw(libc::calls().write, +[](int fd, const void* b, size_t n) -> ssize_t {
      // A lambda without captures is needed to convert to the slot's function pointer, so the call
      // counter has to be static.
      static int k = 0;
      if (++k % 3 == 0) {
        errno = EINTR;
        return -1;
      }
      return ::write(fd, b, n > 777 ? 777 : n);
    });
    ASSERT_TRUE(fs::write(at("w").c_str(), bytes(data)).is_ok());
  }
  EXPECT_EQ(read_file(at("w")), data);
  // A read of 1000 bytes out of a larger request is not the end of the file; only a return of 0
  // is. A reader that stopped at the first short count would bring back a fraction of the data.
  libc::ScopedCall shortr(libc::calls().read, +[](int fd, void* b, size_t n) -> ssize_t {
    static int k = 0;
    if (++k % 4 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::read(fd, b, n > 1000 ? 1000 : n);
  });
  auto back = fs::read(at("w").c_str()).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), back.len()), data);
}

// The calls that are retried on EINTR, and the errors that come back unchanged.
TEST_F(Fs, RetriesAndErrorsThroughTheSeam) {
  std::string p = at("f");
  put(p, "abc");
  auto f = fs::OpenOptions::new_().read(true).write(true).open(p.c_str()).unwrap();
  // Arms the next two calls to fail with e, whatever e is. With an error that is not retried, the
  // first failure ends the operation and one armed failure is left over, so each block arms again
  // before it starts.
  auto eintr_then = [](int e) {
    fail_left = 2;
    fail_errno = e;
  };
  // open, ftruncate, fchmod, fsync, chmod: EINTR twice, then the call goes through.
  {
    eintr_then(EINTR);
    libc::ScopedCall o(libc::calls().open, &open_failing_first);
    EXPECT_TRUE(fs::File::open(p.c_str()).is_ok());
  }
  {
    eintr_then(EINTR);
    libc::ScopedCall t(libc::calls().ftruncate, +[](int fd, off_t n) {
      if (fail_left-- > 0) return errno = fail_errno, -1;
      return ::ftruncate(fd, n);
    });
    // Grows the three-byte file to ten, which takes three calls: two interrupted and one that
    // succeeds.
    EXPECT_TRUE(f.set_len(10).is_ok());
    EXPECT_EQ(sfs::file_size(p), 10u);
    // These errors come back from the first call, EAGAIN included: set_len retries on EINTR only.
    // The file keeps its ten bytes, which the fs::read further down relies on.
    for (int e : {EIO, ENOSPC, EAGAIN}) {
      eintr_then(e);
      auto r = f.set_len(20);
      EXPECT_EQ(os_error(r), e);
    }
  }
  {
    eintr_then(EINTR);
    libc::ScopedCall c(libc::calls().fchmod, +[](int fd, unsigned m) {
      if (fail_left-- > 0) return errno = fail_errno, -1;
      return ::fchmod(fd, m);
    });
    EXPECT_TRUE(f.set_permissions(fs::Permissions::from_mode(0640)).is_ok());
    struct stat st;
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  {
    calls = 0;
    eintr_then(EINTR);
    libc::ScopedCall c(libc::calls().fsync, +[](int fd) {
      ++calls;
      if (fail_left-- > 0) return errno = fail_errno, -1;
      return ::fsync(fd);
    });
    EXPECT_TRUE(f.sync_all().is_ok());
    EXPECT_TRUE(f.sync_data().is_ok());
    // sync_all takes three calls, two interrupted and one good; sync_data then adds one. That
    // makes 4 and shows that both go through the fsync slot.
    EXPECT_EQ(calls, 4);
    eintr_then(EIO);
    EXPECT_EQ(os_error(f.sync_all()), EIO);
  }
  {
    eintr_then(EINTR);
    libc::ScopedCall c(libc::calls().chmod, +[](const char* path, unsigned m) {
      if (fail_left-- > 0) return errno = fail_errno, -1;
      return ::chmod(path, m);
    });
    EXPECT_TRUE(fs::set_permissions(p.c_str(), fs::Permissions::from_mode(0604)).is_ok());
    struct stat st;
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
  }
  // Calls without a retry report EINTR; the others report their error.
  {
    // The fake never succeeds, so if create_dir did retry on EINTR, this block would not return.
    libc::ScopedCall m(libc::calls().mkdir, +[](const char*, unsigned) { return errno = EINTR, -1; });
    EXPECT_EQ(os_error(fs::create_dir(at("d").c_str())), EINTR);
  }
  {
    // Both the path-based and the descriptor-based metadata go through the statx slot, so one fake
    // covers the two.
    libc::ScopedCall sx(libc::calls().statx, +[](int, const char*, int, unsigned, struct statx*) { return errno = EIO, -1; });
    EXPECT_EQ(os_error(fs::metadata(p.c_str())), EIO);
    EXPECT_EQ(os_error(f.metadata()), EIO);
    // exists() has no way to report an error and answers false, while try_exists() below hands
    // back the EIO. A false from exists() is therefore no proof that the file is missing.
    EXPECT_FALSE(Path(p.c_str()).exists());
    EXPECT_EQ(os_error(Path(p.c_str()).try_exists()), EIO);
    // The size hint is best effort: a failing stat reads as 0 and the read still works.
    EXPECT_EQ(fs::read(p.c_str()).unwrap().len(), 10u);
  }
  // set_len above 2^63 - 1 is refused before any call.
  auto big = f.set_len(1ull << 63);
  // 2^63 is one more than a signed 64-bit offset can hold. Passed on unchecked, it would turn into
  // a negative length.
  ASSERT_TRUE(big.is_err());
  EXPECT_EQ(big.unwrap_err().kind(), keel::std::io::ErrorKind::InvalidInput);
  EXPECT_EQ(keel::format("{}", big.unwrap_err()), "out of range integral type conversion attempted");
}

TEST_F(Fs, MetadataPermissionsAndTimes) {
  std::string p = at("f");
  put(p, "12345");
  struct stat st;
  // The reference values come straight from libc, so a field that the library fills from the wrong
  // place shows up as a difference.
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  auto m = fs::metadata(p.c_str()).unwrap();
  EXPECT_TRUE(m.is_file());
  EXPECT_FALSE(m.is_dir());
  EXPECT_EQ(m.len(), 5u);
  EXPECT_EQ(m.ino(), st.st_ino);
  EXPECT_EQ(m.dev(), st.st_dev);
  EXPECT_EQ(m.mode(), st.st_mode);
  EXPECT_EQ(m.nlink(), st.st_nlink);
  EXPECT_EQ(m.uid(), st.st_uid);
  EXPECT_EQ(m.blocks(), static_cast<keel::u64>(st.st_blocks));
  EXPECT_EQ(m.mtime(), st.st_mtim.tv_sec);
  EXPECT_EQ(m.mtime_nsec(), st.st_mtim.tv_nsec);
  EXPECT_EQ(m.modified().unwrap().timespec().tv_sec, st.st_mtim.tv_sec);
  // The birth time, read independently with statx.
  struct statx sx;
  ASSERT_EQ(::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx), 0);
  auto created = m.created();
  // Not every file system records a birth time. The kernel tells by the bit it sets in stx_mask,
  // and created() has to follow it: a time if the bit is set, Unsupported if not.
  if (sx.stx_mask & STATX_BTIME) {
    ASSERT_TRUE(created.is_ok());
    EXPECT_EQ(created.unwrap().timespec().tv_sec, sx.stx_btime.tv_sec);
    EXPECT_EQ(created.unwrap().timespec().tv_nsec, sx.stx_btime.tv_nsec);
  } else {
    EXPECT_EQ(created.unwrap_err().kind(), keel::std::io::ErrorKind::Unsupported);
  }
  // Links: metadata follows, symlink_metadata does not.
  ASSERT_EQ(::symlink(p.c_str(), at("l").c_str()), 0);
  EXPECT_TRUE(fs::metadata(at("l").c_str()).unwrap().is_file());
  EXPECT_TRUE(fs::symlink_metadata(at("l").c_str()).unwrap().is_symlink());
  // Both answers are true for the same name: is_symlink looks at the link itself, is_file follows
  // it to the target.
  EXPECT_TRUE(Path(at("l").c_str()).is_symlink());
  EXPECT_TRUE(Path(at("l").c_str()).is_file());
  EXPECT_TRUE(Path(dir_.path().c_str()).is_dir());

  // Permissions: set_readonly(false) on 0444 gives 0666; true clears every write bit.
  auto perm = fs::Permissions::from_mode(0444);
  EXPECT_TRUE(perm.readonly());
  perm.set_readonly(false);
  EXPECT_EQ(perm.mode(), 0666u);
  perm.set_mode(0100755);
  perm.set_readonly(true);
  // Clearing the write bits is 0100755 & ~0222 = 0100555; the file type bits above the permissions
  // stay.
  EXPECT_EQ(perm.mode(), 0100555u);
  // The mode is cut to its low 16 bits: 0x12345 & 0xffff = 0x2345.
  EXPECT_EQ(fs::Permissions::from_mode(0x12345).mode(), 0x2345u);
  ASSERT_TRUE(fs::set_permissions(p.c_str(), fs::Permissions::from_mode(0421)).is_ok());
  ::stat(p.c_str(), &st);
  // 0421 gives owner, group and others one different bit each, so a swap between the classes would
  // show.
  EXPECT_EQ(st.st_mode & 07777, 0421u);
  // The mode prints in decimal: 0644 is 6 * 64 + 4 * 8 + 4 = 420.
  EXPECT_EQ(keel::format("{:?}", fs::Permissions::from_mode(0644)), "Permissions(FilePermissions { mode: 420 })");
  // 33041 is 0100421 in decimal: 32768 for a regular file plus 273 for the permissions set above.
  EXPECT_EQ(keel::format("{:?}", fs::metadata(p.c_str()).unwrap().file_type()), "FileType(FileType { mode: 33041 })");

  // Times: a fresh FileTimes changes nothing; set ones read back with stat.
  auto f = fs::OpenOptions::new_().write(true).open(p.c_str()).unwrap();
  // Taken after the file was opened and before set_times, so any later difference comes from
  // set_times. The access time is compared with it again after only the modification time was set.
  struct stat before;
  ::stat(p.c_str(), &before);
  ASSERT_TRUE(f.set_times(fs::FileTimes::new_()).is_ok());
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(st.st_atim.tv_nsec, before.st_atim.tv_nsec);
  auto t = keel::std::time::SystemTime::from_timespec(1000000000, 123456789);
  ASSERT_TRUE(f.set_times(fs::FileTimes().set_modified(t)).is_ok());
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_atim.tv_sec, before.st_atim.tv_sec);  // left alone
  ASSERT_TRUE(f.set_times(fs::FileTimes().set_accessed(t)).is_ok());
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  // A time that was not set is held as UTIME_OMIT in the nanoseconds field, the value that tells
  // futimens to leave that timestamp alone. This is why an empty FileTimes changes nothing.
  EXPECT_EQ(keel::format("{:?}", fs::FileTimes()),
            keel::format("FileTimes {{ accessed: timespec {{ tv_sec: 0, tv_nsec: {} }}, modified: timespec {{ tv_sec: 0, "
                         "tv_nsec: {} }} }}",
                         UTIME_OMIT, UTIME_OMIT));
  {
    libc::ScopedCall fu(libc::calls().futimens, +[](int, const struct timespec*) { return errno = EIO, -1; });
    EXPECT_EQ(os_error(f.set_times(fs::FileTimes().set_modified(t))), EIO);
  }
  auto md = keel::format("{:?}", fs::metadata(p.c_str()).unwrap());
  EXPECT_EQ(md.as_str().as_bytes().len() > 0, true);
  // 33041 is again the regular file with mode 0421. Only the start of the text and its closing
  // marker are compared, not the fields in between.
  EXPECT_NE(std::string_view(md).find("Metadata { file_type: FileType(FileType { mode: 33041 }), is_dir: false, is_file: true"),
            std::string_view::npos);
  EXPECT_NE(std::string_view(md).find(", .. }"), std::string_view::npos);
}

TEST_F(Fs, DebugOfFileAndClone) {
  std::string p = at("dbg");
  put(p, "");
  auto f = fs::File::open(p.c_str()).unwrap();
  int fd = f.as_raw_fd();
  // The path is obtained with readlink, as the fake below shows, and comes back resolved. The
  // expected text uses the canonical form, since the temporary directory may itself sit behind a
  // link.
  EXPECT_EQ(std::string_view(keel::format("{:?}", f)),
            "File { fd: " + std::to_string(fd) + ", path: \"" + sfs::canonical(p).string() + "\", read: true, write: false }");
  auto w = fs::OpenOptions::new_().write(true).open(p.c_str()).unwrap();
  EXPECT_NE(std::string_view(keel::format("{:?}", w)).find("read: false, write: true }"), std::string_view::npos);
  auto rw = fs::OpenOptions::new_().read(true).append(true).open(p.c_str()).unwrap();
  EXPECT_NE(std::string_view(keel::format("{:?}", rw)).find("read: true, write: true }"), std::string_view::npos);
  // Without a readable path, the field is left out.
  {
    libc::ScopedCall rl(libc::calls().readlink, +[](const char*, char*, size_t) -> ssize_t { return errno = EACCES, -1; });
    EXPECT_EQ(std::string_view(keel::format("{:?}", f)), "File { fd: " + std::to_string(fd) + ", read: true, write: false }");
  }
  auto c = f.try_clone().unwrap();
  // Numbers 0 to 2 belong to the standard streams. A clone must not land there even when one of
  // them is closed, or output meant for the stream would end up in the file.
  EXPECT_GE(c.as_raw_fd(), 3);
  EXPECT_NE(c.as_raw_fd(), fd);
  EXPECT_EQ(::fcntl(c.as_raw_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The mode is printed in decimal here too: 0600 is 6 * 64 = 384.
  EXPECT_EQ(std::string_view(keel::format("{:?}", fs::OpenOptions::new_().read(true).mode(0600))),
            "OpenOptions(OpenOptions { read: true, write: false, append: false, truncate: false, create: false, "
            "create_new: false, custom_flags: 0, mode: 384 })");
}

// ---------------------------------------------------------------------------------------------
// Directories

TEST_F(Fs, ReadDirListsEveryEntryOnce) {
  std::string d = at("many");
  ::mkdir(d.c_str(), 0777);
  std::set<std::string> want;
  for (int i = 0; i < 10000; ++i) {
    std::string name = "e" + std::to_string(i);
    // Hits i = 7, 1007 and so on up to 9007, so ten of the 10000 names are not valid UTF-8.
    if (i % 1000 == 7) name += "\xff\xfe";  // not UTF-8
    put(d + "/" + name, "");
    want.insert(name);
  }
  ::mkdir((d + "/sub").c_str(), 0777);
  // The one directory among the entries, which the count of dirs below relies on. The names . and
  // .. are not wanted, so read_dir has to leave them out.
  want.insert("sub");
  // A multiset keeps duplicates, so an entry listed twice makes the size differ. A plain set would
  // hide it.
  std::multiset<std::string> got;
  auto rd = fs::read_dir(d.c_str()).unwrap();
  int dirs = 0;
  for (auto item : rd) {
    auto e = item.unwrap();
    auto name = e.file_name();
    std::string n(reinterpret_cast<const char*>(name.as_bytes().data()), name.len());
    got.insert(n);
    EXPECT_EQ(s(e.path()), d + "/" + n);
    if (e.file_type().unwrap().is_dir()) ++dirs;
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  EXPECT_EQ(dirs, 1);
  EXPECT_EQ(std::string_view(keel::format("{:?}", fs::read_dir(d.c_str()).unwrap())), "ReadDir(\"" + d + "\")");
  EXPECT_EQ(os_error(fs::read_dir(at("none").c_str())), ENOENT);
  EXPECT_EQ(os_error(fs::read_dir((d + "/e1").c_str())), ENOTDIR);
}

// Entries outlive their ReadDir (they share the stream), and the stream closes with the last one.
TEST_F(Fs, EntriesKeepTheStreamAlive) {
  // The only entry in the directory, so the first next() has to return it.
  put(at("a"), "");
  Option<fs::DirEntry> kept;
  int before = count_fds();
  {
    auto rd = fs::read_dir(dir_.path().c_str()).unwrap();
    // One more than before is the open directory stream. The count stays there after rd is gone,
    // because the kept entry shares it.
    EXPECT_EQ(count_fds(), before + 1);
    kept = rd.next().unwrap().unwrap();
  }
  EXPECT_EQ(count_fds(), before + 1);
  EXPECT_EQ(s(kept->path()), at("a"));
  EXPECT_EQ(std::string_view(keel::format("{:?}", *kept)), "DirEntry(\"" + at("a") + "\")");
  kept = keel::core::option::None;
  EXPECT_EQ(count_fds(), before);
}

// A file system that reports DT_UNKNOWN: the type comes from lstat, and a link stays a link.
TEST_F(Fs, UnknownEntryTypesUseLstat) {
  std::string d = at("d");
  ::mkdir(d.c_str(), 0777);
  put(d + "/file", "");
  ::mkdir((d + "/dir").c_str(), 0777);
  ::symlink("dir", (d + "/link").c_str());
  ::mkfifo((d + "/fifo").c_str(), 0600);
  // The entry from libc is changed in place before the library sees it. The guard lasts to the end
  // of the test, so the remove_dir_all below meets unknown types as well.
  libc::ScopedCall unknown(libc::calls().readdir, +[](struct __dirstream* dir) -> struct dirent* {
    struct dirent* e = ::readdir(dir);
    if (e != nullptr) e->d_type = DT_UNKNOWN;
    return e;
  });
  std::map<std::string, std::string> kinds;
  for (auto item : fs::read_dir(d.c_str()).unwrap()) {
    auto e = item.unwrap();
    auto t = e.file_type().unwrap();
    auto n = e.file_name();
    // Each entry gets one word for its kind. The link points to a directory, so a type taken by
    // following it would come out as dir here.
    kinds[std::string(reinterpret_cast<const char*>(n.as_bytes().data()), n.len())] =
        t.is_symlink() ? "link" : t.is_dir() ? "dir" : t.is_file() ? "file" : t.is_fifo() ? "fifo" : "?";
    EXPECT_EQ(e.metadata().unwrap().is_symlink(), t.is_symlink());
  }
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"file", "file"}, {"dir", "dir"}, {"link", "link"}, {"fifo", "fifo"}}));
  // remove_dir_all tries unknown entries as directories first, and unlinks what is not one.
  ASSERT_TRUE(fs::remove_dir_all(d.c_str()).is_ok());
  EXPECT_FALSE(sfs::exists(d));
}

// An error while reading is reported once; then the iteration ends.
TEST_F(Fs, ReadDirErrorEndsTheStream) {
  // Five files plus . and .. mean more than three readdir calls, so the failure on the third falls
  // in the middle of the listing.
  for (int i = 0; i < 5; ++i) put(at(std::to_string(i)), "");
  libc::ScopedCall failing(libc::calls().readdir, +[](struct __dirstream* dir) -> struct dirent* {
    static int k = 0;
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // has to be set here, or the failure would look like a normal end.
    if (++k == 3) return errno = EIO, nullptr;
    return ::readdir(dir);
  });
  auto rd = fs::read_dir(dir_.path().c_str()).unwrap();
  int ok = 0, err = 0;
  while (auto item = rd.next()) {
    if (item->is_ok()) ++ok;
    else {
      ++err;
      EXPECT_EQ(os_error(item->unwrap_err()), EIO);
    }
  }
  EXPECT_EQ(err, 1);
  EXPECT_TRUE(rd.next().is_none());
  // Two calls succeed before the failure, so at most two entries arrive; fewer if one of the two
  // returned . or .., which are skipped.
  EXPECT_LE(ok, 2);
}

TEST_F(Fs, CreateDirAll) {
  // The empty path has nothing to create and succeeds. This is also where the climb of a relative
  // path ends.
  EXPECT_TRUE(fs::create_dir_all("").is_ok());
  std::vector<std::string> made;
  // Static because the fake cannot capture made, but may use a static local by name. It is pointed
  // at this run's vector before the guard is installed.
  static std::vector<std::string>* log;
  log = &made;
  {
    libc::ScopedCall m(libc::calls().mkdir, +[](const char* p, unsigned mode) {
      log->push_back(p);
      return ::mkdir(p, mode);
    });
    ASSERT_TRUE(fs::create_dir_all(at("a/b/c").c_str()).is_ok());
  }
  // The deepest first (NotFound), then parent first.
  EXPECT_EQ(made, (std::vector<std::string>{at("a/b/c"), at("a/b"), at("a"), at("a/b"), at("a/b/c")}));
  EXPECT_TRUE(sfs::is_directory(at("a/b/c")));
  // mkdir reports EEXIST here and the call still succeeds, because the path is a directory
  // already. The same EEXIST on a plain file, a few lines below, is returned.
  EXPECT_TRUE(fs::create_dir_all(at("a/b/c").c_str()).is_ok());
  EXPECT_TRUE(fs::create_dir_all(at("a/b/c/").c_str()).is_ok());
  put(at("a/file"), "");
  // A file in the place of a parent gives ENOTDIR, not ENOENT, so there is no climb to the parents
  // and the error comes back as it is.
  EXPECT_EQ(os_error(fs::create_dir_all(at("a/file/x").c_str())), ENOTDIR);
  EXPECT_EQ(os_error(fs::create_dir_all(at("a/file").c_str())), EEXIST);
  EXPECT_EQ(os_error(fs::create_dir(at("a").c_str())), EEXIST);
  // Another process creating a level meanwhile is fine.
  {
    // Creates the directory and then claims that someone else did. A real ENOENT is let through so
    // that the climb to the parent still happens: r/s is missing, r is made but reported as
    // existing, then r/s likewise.
    libc::ScopedCall racing(libc::calls().mkdir, +[](const char* p, unsigned mode) {
      if (::mkdir(p, mode) != 0 && errno == ENOENT) return -1;
      return errno = EEXIST, -1;  // someone else was faster
    });
    EXPECT_TRUE(fs::create_dir_all(at("r/s").c_str()).is_ok());
  }
  EXPECT_TRUE(sfs::is_directory(at("r/s")));
  // Every level missing down to the root.
  {
    libc::ScopedCall missing(libc::calls().mkdir, +[](const char*, unsigned) { return errno = ENOENT, -1; });
    EXPECT_EQ(os_error(fs::create_dir_all("x/y")), ENOENT);  // down to "", which succeeds
    // An absolute path climbs up to the root, which has no parent left to try. The error is then
    // the library's own message, where the relative path above got the plain ENOENT.
    auto r = fs::create_dir_all(at("x/y").c_str());
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(keel::format("{}", r.unwrap_err()), "failed to create whole tree");
  }
  ::umask(022);
  // The mode applies to each level that is created, not just the last one: m and m/n both end up
  // 0700. The mask 022 takes nothing away from that value.
  ASSERT_TRUE(fs::DirBuilder::new_().mode(0700).recursive(true).create(at("m/n").c_str()).is_ok());
  struct stat st;
  ::stat(at("m/n").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(at("m").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The default mode 0777 prints as 511.
  EXPECT_EQ(std::string_view(keel::format("{:?}", fs::DirBuilder::new_().recursive(true))),
            "DirBuilder { inner: DirBuilder { mode: 511 }, recursive: true }");
}

namespace {
// A tree with links to outside it: dir/{f, sub/{g, deeper/h}, link_dir -> outside, link_file -> outside/keep}.
void make_tree(const std::string& root, const std::string& outside) {
  // The links sit at two depths: link_dir directly in root, link_file and one to a path that does
  // not exist in root/sub. The outside directory must not lie inside root, since the tests check
  // that it survives the removal.
  sfs::create_directories(root + "/sub/deeper");
  put(root + "/f", "f");
  put(root + "/sub/g", "g");
  put(root + "/sub/deeper/h", "h");
  sfs::create_directories(outside);
  put(outside + "/keep", "keep");
  ::symlink(outside.c_str(), (root + "/link_dir").c_str());
  ::symlink((outside + "/keep").c_str(), (root + "/sub/link_file").c_str());
  ::symlink("/nonexistent", (root + "/sub/dangling").c_str());
}
}  // namespace

TEST_F(Fs, RemoveDirAllRemovesLinksNotTargets) {
  for (bool by_path : {false, true}) {
    SCOPED_TRACE(by_path ? "path-based" : "descriptor-based");
    std::string root = at("tree"), outside = at("outside");
    make_tree(root, outside);
    // Two implementations have to pass the same checks: the public remove_dir_all and the
    // path-based one, called directly.
    auto r = by_path ? keel::std::sys::unix::fs::remove_dir_impl::remove_dir_all_by_path(root.c_str())
                     : fs::remove_dir_all(root.c_str());
    ASSERT_TRUE(r.is_ok()) << os_error(r);
    // symlink_status looks at the name itself, so even a leftover link whose target is gone would
    // be noticed.
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(root)));
    EXPECT_EQ(read_file(outside + "/keep"), "keep");
    // A link to a directory: only the link goes.
    ::symlink(outside.c_str(), at("top_link").c_str());
    ASSERT_TRUE(fs::remove_dir_all(at("top_link").c_str()).is_ok());
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(at("top_link"))));
    EXPECT_EQ(read_file(outside + "/keep"), "keep");
    // The next pass builds the same names again and needs to start from nothing.
    sfs::remove_all(outside);
  }
  put(at("plain"), "");
  EXPECT_EQ(os_error(fs::remove_dir_all(at("plain").c_str())), ENOTDIR);
  EXPECT_EQ(os_error(fs::remove_dir_all(at("missing").c_str())), ENOENT);
  // The first failure stops the removal and is returned.
  make_tree(at("t2"), at("o2"));
  {
    libc::ScopedCall u(libc::calls().unlinkat, +[](int fd, const char* n, int fl) {
      // The comparison is with the bare name: this removal works relative to an open directory
      // descriptor and passes no full path.
      if (std::string(n) == "g") return errno = EACCES, -1;
      return ::unlinkat(fd, n, fl);
    });
    EXPECT_EQ(os_error(fs::remove_dir_all(at("t2").c_str())), EACCES);
  }
  EXPECT_TRUE(sfs::exists(at("t2/sub/g")));
  // The failed attempt may already have removed other entries. With the fake gone, a second call
  // must cope with the partial tree and finish it.
  EXPECT_TRUE(fs::remove_dir_all(at("t2").c_str()).is_ok());
  // EINTR on openat is retried.
  make_tree(at("t3"), at("o3"));
  {
    // Three interruptions in a row, so retrying once would not be enough.
    fail_left = 3;
    libc::ScopedCall o(libc::calls().openat, &openat_eintr_first);
    EXPECT_TRUE(fs::remove_dir_all(at("t3").c_str()).is_ok());
  }
  EXPECT_FALSE(sfs::exists(at("t3")));
  EXPECT_EQ(read_file(at("o3/keep")), "keep");
}

// Another thread keeps swapping a directory inside the tree for a link to a directory outside
// it: the removal may fail, but nothing outside is ever removed.
TEST_F(Fs, RemoveDirAllWhileTheTreeIsSwapped) {
  std::string outside = at("outside");
  sfs::create_directories(outside);
  for (int i = 0; i < 50; ++i) put(outside + "/precious" + std::to_string(i), "x");
  // The outcome depends on timing, so the race is run on 30 fresh trees to meet more
  // interleavings.
  for (int round = 0; round < 30; ++round) {
    std::string root = at("tree" + std::to_string(round));
    for (int i = 0; i < 20; ++i) {
      sfs::create_directories(root + "/d" + std::to_string(i));
      for (int k = 0; k < 10; ++k) put(root + "/d" + std::to_string(i) + "/f" + std::to_string(k), "");
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      // n % 20 goes round the directories, and the number in the new name keeps it from colliding
      // with earlier ones. From the second round on, the victim may already be a link; rename then
      // moves the link itself and a new one takes its place.
      for (int n = 0; !stop; ++n) {
        std::string victim = root + "/d" + std::to_string(n % 20);
        std::string moved = root + "/moved" + std::to_string(n);
        if (::rename(victim.c_str(), moved.c_str()) == 0) ::symlink(outside.c_str(), victim.c_str());
      }
    });
    (void)fs::remove_dir_all(root.c_str());
    // The thread uses root and stop by reference and goes on creating links until told to stop. It
    // has to be joined before the leftovers are cleared and before these variables go out of
    // scope.
    stop = true;
    swapper.join();
    // Clears what the race left in the tree. std::filesystem::remove_all does not follow links, so
    // this cleanup cannot alter the count taken in outside.
    sfs::remove_all(root);
  }
  int left = 0;
  for (auto& e : sfs::directory_iterator(outside)) (void)e, ++left;
  EXPECT_EQ(left, 50);
}

TEST_F(Fs, LinksRenameAndCanonicalize) {
  put(at("a"), "A");
  ASSERT_TRUE(fs::rename(at("a").c_str(), at("b").c_str()).is_ok());
  EXPECT_EQ(read_file(at("b")), "A");
  EXPECT_EQ(os_error(fs::rename(at("a").c_str(), at("c").c_str())), ENOENT);
  ASSERT_TRUE(fs::hard_link(at("b").c_str(), at("h").c_str()).is_ok());
  EXPECT_EQ(fs::metadata(at("b").c_str()).unwrap().nlink(), 2u);
  // A link to a symbolic link is a second name of the link itself.
  ASSERT_TRUE(fs::soft_link("b", at("s").c_str()).is_ok());
  ASSERT_TRUE(fs::hard_link(at("s").c_str(), at("hs").c_str()).is_ok());
  EXPECT_TRUE(fs::symlink_metadata(at("hs").c_str()).unwrap().is_symlink());
  EXPECT_EQ(s(fs::read_link(at("hs").c_str()).unwrap()), "b");
  // The target text is stored as given, existing or not.
  ASSERT_TRUE(fs::symlink("no/such/../thing", at("dangling").c_str()).is_ok());
  EXPECT_EQ(s(fs::read_link(at("dangling").c_str()).unwrap()), "no/such/../thing");
  // readlink answers EINVAL for something that exists but is not a link.
  EXPECT_EQ(os_error(fs::read_link(at("b").c_str())), EINVAL);
  // Targets of 255, 256 and 257 bytes and a long one come back whole.
  for (size_t n : {1u, 255u, 256u, 257u, 1000u, 4000u}) {
    SCOPED_TRACE(n);
    std::string target(n, 't');
    // A slash at 50, 101, 152 and so on keeps each component at 50 bytes or fewer. A target of 255
    // bytes gets five of them; the one-byte target gets none.
    for (size_t i = 50; i < n; i += 51) target[i] = '/';
    std::string l = at("len" + std::to_string(n));
    ASSERT_EQ(::symlink(target.c_str(), l.c_str()), 0);
    auto got = fs::read_link(l.c_str()).unwrap();
    EXPECT_EQ(s(got), target);
    // The capacity equals the length, so no spare room from reading the link stays with the
    // result, whatever size the target has.
    EXPECT_EQ(got.capacity(), n);
  }
  sfs::create_directories(at("x/y"));
  ::symlink(at("x/y").c_str(), at("ly").c_str());
  // The link has to be followed before .. is applied: ly leads to x/y, its parent is x, and y
  // below that is x/y again. Cancelling ly/.. as text would give a y next to x, which does not
  // exist.
  auto canon = fs::canonicalize((at("ly") + "/../y/./").c_str()).unwrap();
  EXPECT_EQ(s(canon), sfs::canonical(at("x/y")).string());
  EXPECT_EQ(canon.capacity(), canon.len());
  EXPECT_EQ(os_error(fs::canonicalize(at("zzz").c_str())), ENOENT);
  // exists / try_exists.
  EXPECT_TRUE(fs::exists(at("b").c_str()));
  // A missing name is a normal answer, Ok(false). Asking below a plain file is an error instead,
  // which try_exists returns and exists turns into false.
  EXPECT_FALSE(fs::try_exists(at("zzz").c_str()).unwrap());
  EXPECT_EQ(os_error(fs::try_exists(at("b/under").c_str())), ENOTDIR);
  EXPECT_FALSE(fs::exists(at("b/under").c_str()));
  // remove_file / remove_dir.
  EXPECT_EQ(os_error(fs::remove_dir(at("b").c_str())), ENOTDIR);
  EXPECT_TRUE(fs::remove_file(at("b").c_str()).is_ok());
  EXPECT_EQ(os_error(fs::remove_file(at("b").c_str())), ENOENT);
  EXPECT_EQ(os_error(fs::remove_dir(at("x").c_str())), ENOTEMPTY);
  EXPECT_TRUE(fs::remove_dir(at("x/y").c_str()).is_ok());
  // Ownership to the ids the file already has (allowed for anyone), and a missing chroot.
  put(at("o"), "");
  EXPECT_TRUE(fs::chown(at("o").c_str(), ::getuid(), ::getgid()).is_ok());
  // None leaves an id as it is. The link points nowhere, so this only succeeds because lchown
  // works on the link itself.
  EXPECT_TRUE(fs::lchown(at("dangling").c_str(), keel::core::option::None, keel::core::option::None).is_ok());
  auto of = fs::File::open(at("o").c_str()).unwrap();
  EXPECT_TRUE(fs::fchown(of, keel::core::option::None, ::getgid()).is_ok());
  EXPECT_EQ(os_error(fs::chroot(at("nowhere").c_str())), ENOENT);
}

TEST_F(Fs, CopyFiles) {
  // A directory is not copied.
  sfs::create_directories(at("dir"));
  auto r = fs::copy(at("dir").c_str(), at("to").c_str());
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(keel::format("{}", r.unwrap_err()), "the source path is neither a regular file nor a symlink to a regular file");
  EXPECT_FALSE(sfs::exists(at("to")));
  // Onto an existing file: overwritten, with the source's permission bits; the count is the size.
  put(at("src"), "source data");
  ::chmod(at("src").c_str(), 0640);
  // The old content is longer than the 11 bytes copied over it, so a missing truncation would
  // leave its tail behind.
  put(at("dst"), "a much longer old content");
  ::chmod(at("dst").c_str(), 0606);
  EXPECT_EQ(fs::copy(at("src").c_str(), at("dst").c_str()).unwrap(), 11u);
  EXPECT_EQ(read_file(at("dst")), "source data");
  struct stat st;
  ::stat(at("dst").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Through a link to a regular file.
  ::symlink(at("src").c_str(), at("lsrc").c_str());
  EXPECT_EQ(fs::copy(at("lsrc").c_str(), at("dst2").c_str()).unwrap(), 11u);
  EXPECT_FALSE(fs::symlink_metadata(at("dst2").c_str()).unwrap().is_symlink());

  // Sparse: a hole of 64 MiB between two pieces of data.
  {
    int fd = ::open(at("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Writing 4 bytes at offset 64 << 20 makes the file 67108868 bytes long, with a hole after the
    // first 4. The count that copy returns includes the hole, which reads as zeros.
    ASSERT_EQ(::pwrite(fd, "tail", 4, 64 << 20), 4);
    ::close(fd);
  }
  EXPECT_EQ(fs::copy(at("sparse").c_str(), at("sparse2").c_str()).unwrap(), (64u << 20) + 4);
  EXPECT_EQ(read_file(at("sparse2")), read_file(at("sparse")));

  // Large: 48 MiB of varied bytes, and the same through the read/write fallback with short writes.
  std::string big(48 << 20, 0);
  std::mt19937_64 rng(11);
  // The size is a multiple of 8, so the last 8-byte copy ends exactly at the end of the buffer.
  for (size_t i = 0; i < big.size(); i += 8) {
    keel::u64 v = rng();
    std::memcpy(&big[i], &v, 8);
  }
  put(at("big"), big);
  EXPECT_EQ(fs::copy(at("big").c_str(), at("big2").c_str()).unwrap(), big.size());
  EXPECT_TRUE(read_file(at("big2")) == big);
  {
    // With both copy_file_range and the ioctl refused, plain reads and writes are what remains.
    // Every fifth write is interrupted and the others take at most 10007 bytes, so the fallback
    // also has to keep count of what was written.
    libc::ScopedCall nocfr(libc::calls().copy_file_range,
                           +[](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return errno = EXDEV, -1; });
    libc::ScopedCall noclone(libc::calls().ioctl, &ioctl_unsupported);
    libc::ScopedCall shortw(libc::calls().write, +[](int fd, const void* b, size_t n) -> ssize_t {
      static int k = 0;
      if (++k % 5 == 0) return errno = EINTR, -1;
      return ::write(fd, b, n > 10007 ? 10007 : n);
    });
    EXPECT_EQ(fs::copy(at("big").c_str(), at("big3").c_str()).unwrap(), big.size());
  }
  EXPECT_TRUE(read_file(at("big3")) == big);
  // copy_file_range that stops in the middle: the loop finishes the copy by hand.
  {
    libc::ScopedCall half(libc::calls().copy_file_range,
                          +[](int a, off_t* ao, int b, off_t* bo, size_t n, unsigned fl) -> ssize_t {
                            static int k = 0;
                            // Three calls copy at most 1000 bytes each, then every further one
                            // fails. The fallback must go on from byte 3000: starting again at 0
                            // or skipping a piece would show in the comparison below.
                            if (++k > 3) return errno = EINVAL, -1;
                            return ::copy_file_range(a, ao, b, bo, n > 1000 ? 1000 : n, fl);
                          });
    libc::ScopedCall noclone(libc::calls().ioctl, &ioctl_exdev);
    EXPECT_EQ(fs::copy(at("big").c_str(), at("big4").c_str()).unwrap(), big.size());
  }
  EXPECT_TRUE(read_file(at("big4")) == big);
  // Real failures come back.
  for (int e : {EIO, ENOSPC}) {
    libc::ScopedCall fail(libc::calls().copy_file_range,
                          +[](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return errno = fail_errno, -1; });
    // The ioctl is refused as well, so that the copy gets as far as copy_file_range and meets the
    // injected error there.
    libc::ScopedCall noclone(libc::calls().ioctl, &ioctl_unsupported);
    fail_errno = e;
    EXPECT_EQ(os_error(fs::copy(at("src").c_str(), at("dst").c_str())), e);
  }
  EXPECT_EQ(os_error(fs::copy(at("nope").c_str(), at("dst").c_str())), ENOENT);
}

// Every call added for files and directories hands its error back unchanged (no retry, no
// remapping): EIO, ENOSPC and EAGAIN injected one call at a time through the seam.
namespace {
// Only declared, so a slot whose type matches neither form below stops the build. The forms take
// the result and parameter types from the slot's own pointer type, which gives the fake exactly
// the signature needed.
template <class Fn>
struct Failing;
template <class R, class... A>
struct Failing<R (*)(A...)> {
  static R fail(A...) {
    errno = fail_errno;
    // Calls that return a pointer report failure as null, the others as -1. The choice has to be
    // made at compile time because static_cast cannot turn -1 into a pointer.
    if constexpr (std::is_pointer_v<R>) return nullptr;
    else return static_cast<R>(-1);
  }
};
// A C variadic function has a type of its own that the form above does not match, so slots such as
// open need this one.
template <class R, class... A>
struct Failing<R (*)(A..., ...)> {
  static R fail(A..., ...) {
    errno = fail_errno;
    return static_cast<R>(-1);
  }
};
// The guard lives until the end of the scope where the macro stands. The slot name is part of the
// variable name, so guards for different slots can share a scope.
#define KEEL_FAIL(slot) libc::ScopedCall guard_##slot(libc::calls().slot, &Failing<decltype(libc::calls().slot)>::fail)
}  // namespace

TEST_F(Fs, EveryCallReportsItsError) {
  put(at("f"), "data");
  sfs::create_directories(at("d/e"));
  put(at("d/e/g"), "");
  ::symlink("f", at("l").c_str());
  auto file = fs::OpenOptions::new_().read(true).write(true).open(at("f").c_str()).unwrap();
  // Each lambda installs its own guard and drops it on return, so only the call under test fails
  // and the next case starts with the real functions. They capture by reference and use file,
  // which must outlive them.
  struct Case {
    const char* name;
    std::function<int()> run;  // the OS error the operation reported (0 for success)
  } cases[] = {
      {"lseek", [&] { KEEL_FAIL(lseek); return os_error(file.seek(keel::std::io::SeekFrom::Start(1))); }},
      {"opendir", [&] { KEEL_FAIL(opendir); return os_error(fs::read_dir(at("d").c_str())); }},
      {"mkdir", [&] { KEEL_FAIL(mkdir); return os_error(fs::create_dir(at("new").c_str())); }},
      {"rmdir", [&] { KEEL_FAIL(rmdir); return os_error(fs::remove_dir(at("d/e").c_str())); }},
      {"unlink", [&] { KEEL_FAIL(unlink); return os_error(fs::remove_file(at("d/e/g").c_str())); }},
      {"rename", [&] { KEEL_FAIL(rename); return os_error(fs::rename(at("f").c_str(), at("g").c_str())); }},
      {"linkat", [&] { KEEL_FAIL(linkat); return os_error(fs::hard_link(at("f").c_str(), at("h").c_str())); }},
      {"symlink", [&] { KEEL_FAIL(symlink); return os_error(fs::soft_link("f", at("s").c_str())); }},
      {"readlink", [&] { KEEL_FAIL(readlink); return os_error(fs::read_link(at("l").c_str())); }},
      {"realpath", [&] { KEEL_FAIL(realpath); return os_error(fs::canonicalize(at("f").c_str())); }},
      {"chown", [&] { KEEL_FAIL(chown); return os_error(fs::chown(at("f").c_str(), keel::core::option::None, keel::core::option::None)); }},
      {"lchown", [&] { KEEL_FAIL(lchown); return os_error(fs::lchown(at("l").c_str(), keel::core::option::None, keel::core::option::None)); }},
      {"fchown", [&] { KEEL_FAIL(fchown); return os_error(fs::fchown(file, keel::core::option::None, keel::core::option::None)); }},
      {"chroot", [&] { KEEL_FAIL(chroot); return os_error(fs::chroot(at("d").c_str())); }},
      {"fdopendir", [&] { KEEL_FAIL(fdopendir); return os_error(fs::remove_dir_all(at("d").c_str())); }},
      {"unlinkat", [&] { KEEL_FAIL(unlinkat); return os_error(fs::remove_dir_all(at("d").c_str())); }},
      {"futimens", [&] { KEEL_FAIL(futimens); return os_error(file.set_modified(keel::std::time::SystemTime::now())); }},
      {"fsync", [&] { KEEL_FAIL(fsync); return os_error(file.sync_data()); }},
      {"fcntl", [&] { KEEL_FAIL(fcntl); return os_error(file.try_clone()); }},
      {"ftruncate", [&] { KEEL_FAIL(ftruncate); return os_error(file.set_len(1)); }},
      {"statx", [&] { KEEL_FAIL(statx); return os_error(fs::symlink_metadata(at("l").c_str())); }},
      {"open", [&] { KEEL_FAIL(open); return os_error(fs::copy(at("f").c_str(), at("c").c_str())); }},
  };
  // The same cases run three times on one tree. That works because a failed call changes nothing:
  // d/e/g, for example, must still be there to be removed in the next round.
  for (int e : {EIO, ENOSPC, EAGAIN}) {
    fail_errno = e;
    for (auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " failing with " << e);
      EXPECT_EQ(c.run(), e);
    }
  }
  // Nothing was changed by the failed calls.
  EXPECT_TRUE(sfs::exists(at("d/e/g")));
  EXPECT_FALSE(sfs::exists(at("new")));
  EXPECT_EQ(read_file(at("f")), "data");
}

// Copying a file onto itself (by the same name, a link or a hard link) leaves it intact.
TEST_F(Fs, CopyOntoItselfLosesNothing) {
  put(at("f"), "precious");
  ::symlink(at("f").c_str(), at("l").c_str());
  ::link(at("f").c_str(), at("h").c_str());
  // The three names lead to the same inode. Opening the destination with truncation would empty
  // the source before a byte was read, so the match has to be found first.
  for (const char* to : {"f", "l", "h"}) {
    SCOPED_TRACE(to);
    auto r = fs::copy(at("f").c_str(), at(to).c_str());
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), keel::std::io::ErrorKind::InvalidInput);
    EXPECT_EQ(keel::format("{}", r.unwrap_err()), "the source and destination are the same file");
    EXPECT_EQ(read_file(at("f")), "precious");
  }
  // A FIFO as the destination keeps its kind and gets the data.
  ::mkfifo(at("fifo").c_str(), 0600);
  // Opening a FIFO for writing waits until someone opens it for reading, so the reader needs its
  // own thread and has to be started before the copy.
  std::thread reader([&] { EXPECT_EQ(read_file(at("fifo")), "precious"); });
  EXPECT_EQ(fs::copy(at("f").c_str(), at("fifo").c_str()).unwrap(), 8u);
  // The reader sees the end of the data once the copy has closed its side. Joining here also means
  // the reader's descriptor is closed before the fixture counts.
  reader.join();
  EXPECT_TRUE(fs::symlink_metadata(at("fifo").c_str()).unwrap().file_type().is_fifo());
}

// Names that are not UTF-8 go through every operation byte for byte.
TEST_F(Fs, InvalidUtf8PathsEndToEnd) {
  std::string dir = at("d\xff\xfe");
  // Holds two kinds of invalid UTF-8: 0x80 is a continuation byte with nothing before it, and 0xc3
  // starts a sequence that never continues.
  std::string file = dir + "/f\x80.t\xc3";
  ASSERT_TRUE(fs::create_dir_all(P(dir)).is_ok());
  ASSERT_TRUE(fs::write(P(file), keel::core::str::Str("bytes")).is_ok());
  EXPECT_EQ(read_file(file), "bytes");  // the C library sees the same bytes
  auto rd = fs::read_dir(P(dir)).unwrap();
  auto e = rd.next().unwrap().unwrap();
  EXPECT_EQ(s(e.path()), file);
  // Only the debug text escapes the invalid bytes, as \x80 and \xC3. The path compared just above
  // still has them raw.
  EXPECT_EQ(std::string_view(keel::format("{:?}", e.file_name())), "\"f\\x80.t\\xC3\"");
  EXPECT_TRUE(rd.next().is_none());
  EXPECT_EQ(fs::copy(P(file), P(file + "2")).unwrap(), 5u);
  ASSERT_TRUE(fs::rename(P(file + "2"), P(file + "\xfa")).is_ok());
  EXPECT_EQ(read_file(file + "\xfa"), "bytes");
  ASSERT_TRUE(fs::symlink(P(file), P(dir + "/l\xff")).is_ok());
  EXPECT_EQ(s(fs::read_link(P(dir + "/l\xff")).unwrap()), file);
  // Follows the link to the file, so the result is the target's path with its raw bytes intact.
  EXPECT_EQ(s(fs::canonicalize(P(dir + "/l\xff")).unwrap()), sfs::canonical(file).string());
  EXPECT_EQ(fs::metadata(P(file)).unwrap().len(), 5u);
  ASSERT_TRUE(fs::remove_dir_all(P(dir)).is_ok());
  EXPECT_FALSE(sfs::exists(dir));
}
