/*
 * Exercises the file descriptor wrappers against real pipes, temporary files and /dev/null, and
 * replaces entries of the libc call table where the kernel cannot be made to misbehave on demand.
 * The stubs are plain functions or lambdas without captures, so what they observe goes into
 * namespace-level variables or function statics that a test sets or reads around the call. Several
 * tests also follow who owns a descriptor number, because a wrapper closes its number on
 * destruction unless it has been moved from or released with into_raw_fd.
 */
#include "keel/std/sys/unix/fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "keel/alloc/fmt.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"
#include "keel/testing/panics.hpp"

namespace io = keel::std::io;
namespace libc = keel::std::sys::unix::libc;
using keel::u8;
using keel::usize;
using keel::alloc::vec::Vec;
using keel::core::slice::Slice;
using keel::std::os::fd::OwnedFd;
using keel::std::sys::unix::fd::FileDesc;
using keel::std::sys::unix::fd::READ_LIMIT;

namespace {
Slice<const u8> bytes(const ::std::string& x) { return Slice<const u8>(reinterpret_cast<const u8*>(x.data()), x.size()); }
::std::string str(Slice<const u8> b) { return ::std::string(reinterpret_cast<const char*>(b.data()), b.len()); }

struct Pipe {
  FileDesc r, w;
};
// Uses EXPECT rather than ASSERT because a fatal gtest assertion returns void and cannot appear in
// a function that returns a value. p[0] is the read end and p[1] the write end.
Pipe make_pipe() {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  return Pipe{FileDesc::from_raw_fd(p[0]), FileDesc::from_raw_fd(p[1])};
}

usize last_len;
int last_iovcnt;
int fcntl_calls;
// Must be set before counting_fcntl is installed, since the stub forwards through it.
int (*real_fcntl)(int, int, ...);
// Only F_GETFL reaches the real call. Any other command returns -1, so an attempt to set flags
// would both raise the count and make the caller fail.
int counting_fcntl(int fd, int cmd, ...) {
  ++fcntl_calls;
  return cmd == F_GETFL ? real_fcntl(fd, cmd) : -1;
}
}  // namespace

TEST(FileDesc, PipeRoundTrip) {
  Pipe p = make_pipe();
  const FileDesc& shared = p.w;
  EXPECT_EQ(*shared.write(bytes("hello ")), 6u);  // through a const reference
  ASSERT_TRUE(p.w.write_all(bytes("pipe")).is_ok());
  { FileDesc drop = ::std::move(p.w); }  // closes the write end
  // The read end sees end of file only once no write end is open; with p.w still open, read_to_end
  // would block after the 10 bytes (6 from write plus 4 from write_all).
  Vec<u8> v;
  EXPECT_EQ(*p.r.read_to_end(v), 10u);
  EXPECT_EQ(str(v), "hello pipe");
  u8 b[4];
  EXPECT_EQ(*p.r.read(Slice<u8>(b, 4)), 0u);
}

TEST(FileDesc, FileReadToEndExactAndPositional) {
  keel::testing::TempDir dir;
  ::std::string path = dir.join("data");
  ::std::string content(5000, 'k');
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FileDesc f = FileDesc::from_raw_fd(fd);
  ASSERT_TRUE(f.write_all(bytes(content)).is_ok());
  // A positional write leaves the file offset at 5000. Bytes 10 and 11 become X and Y, so four
  // bytes read from offset 9 are k, X, Y, k.
  EXPECT_EQ(*f.write_at(bytes("XY"), 10), 2u);
  u8 b[4];
  EXPECT_EQ(*f.read_at(Slice<u8>(b, 4), 9), 4u);
  EXPECT_EQ(str(Slice<const u8>(b, 4)), "kXYk");
  // write_all left the offset at the end of the file, so without rewinding read_to_end would
  // return 0.
  ASSERT_EQ(::lseek(f.as_raw_fd(), 0, SEEK_SET), 0);
  // The buffer is full after exactly 5000 bytes, so end of file has to be detected without
  // enlarging it.
  Vec<u8> v = Vec<u8>::with_capacity(5000);
  EXPECT_EQ(*f.read_to_end(v), 5000u);
  EXPECT_EQ(v.capacity(), 5000u);  // no growth past the exact size
}

TEST(FileDesc, DevNullAndClosedDescriptor) {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  FileDesc n = FileDesc::from_raw_fd(fd);
  EXPECT_EQ(*n.write(bytes("gone")), 4u);
  u8 b[8];
  EXPECT_EQ(*n.read(Slice<u8>(b, 8)), 0u);
  Vec<u8> v;
  EXPECT_EQ(*n.read_to_end(v), 0u);

  // Duplicating and closing yields a number that was valid a moment ago and now refers to nothing,
  // which makes the read fail with EBADF.
  int dead = ::dup(fd);
  ::close(dead);
  FileDesc closed = FileDesc::from_raw_fd(dead);
  auto e = closed.read(Slice<u8>(b, 8));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().raw_os_error(), keel::core::option::Some(EBADF));
  EXPECT_EQ(e.unwrap_err().kind(), io::ErrorKind::Uncategorized);
  (void)::std::move(closed).into_raw_fd();  // already closed: do not close again
}

TEST(FileDesc, TransfersAreCapped) {
  auto& c = libc::calls();
  // Returning 0 looks like end of file, so the stub can record the requested length without
  // writing to the buffer.
  libc::ScopedCall<decltype(c.read)> r(c.read, [](int, void*, usize n) -> ssize_t {
    last_len = n;
    return 0;
  });
  FileDesc f = FileDesc::from_raw_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // A 4 GiB request is issued as READ_LIMIT bytes (the memory is never touched by the stub).
  u8* fake = reinterpret_cast<u8*>(alignof(u8));
  (void)f.read(Slice<u8>(fake, usize{4} << 30));
  // 4 GiB is 4294967296 bytes, well above the limit, so the length seen by the stub must be the
  // limit itself.
  EXPECT_EQ(last_len, READ_LIMIT);
  EXPECT_EQ(READ_LIMIT, 2147483646u);

  libc::ScopedCall<decltype(c.writev)> wv(c.writev, [](int, const struct iovec* v, int cnt) -> ssize_t {
    last_iovcnt = cnt;
    return static_cast<ssize_t>(v[0].iov_len);  // a short write: the first area only
  });
  ::std::vector<io::IoSlice> areas(2000, io::IoSlice(bytes("ab")));
  EXPECT_EQ(*f.write_vectored(Slice<const io::IoSlice>(areas.data(), areas.size())), 2u);
  // 2000 areas were passed, but one call hands over at most 1024 of them.
  EXPECT_EQ(last_iovcnt, 1024);
  Slice<io::IoSlice> rest(areas.data(), areas.size());
  // Each stubbed call consumes one 2-byte area, so the slice has to be advanced and the call
  // repeated 2000 times before rest is empty.
  ASSERT_TRUE(f.write_all_vectored(rest).is_ok());  // completes across many capped calls
  EXPECT_TRUE(rest.is_empty());
}

TEST(FileDesc, InterruptedAndShortWritesThroughSeam) {
  auto& c = libc::calls();
  // Static so that the captureless stub can reach them, and therefore reset by hand in case the
  // test runs more than once in a process.
  static ::std::string sink;
  static int n;
  sink.clear();
  n = 0;
  libc::ScopedCall<decltype(c.write)> w(c.write, [](int, const void* p, usize len) -> ssize_t {
    // Odd calls are interrupted and even calls take at most 3 bytes. The single write uses call 1;
    // write_all then gets "abc" on call 2, "def" on call 4 and "gh" on call 6, retrying after
    // calls 3 and 5.
    if (++n % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    usize k = len < 3 ? len : 3;
    sink.append(static_cast<const char*>(p), k);
    return static_cast<ssize_t>(k);
  });
  FileDesc f = FileDesc::from_raw_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto once = f.write(bytes("abcdefgh"));
  EXPECT_EQ(once.unwrap_err().kind(), io::ErrorKind::Interrupted);  // a single write reports it
  ASSERT_TRUE(f.write_all(bytes("abcdefgh")).is_ok());
  EXPECT_EQ(sink, "abcdefgh");

  // Takes the place of the stub above for the rest of the test; unlike EINTR, this error must end
  // write_all.
  libc::ScopedCall<decltype(c.write)> full(c.write, [](int, const void*, usize) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  EXPECT_EQ(f.write_all(bytes("x")).unwrap_err().kind(), io::ErrorKind::StorageFull);
}

TEST(FileDesc, CloexecNonblockingDuplicate) {
  // Borrows standard input only long enough to duplicate it. It is released before the first
  // assertion, so an early return cannot close descriptor 0.
  FileDesc zero = FileDesc::from_raw_fd(0);
  auto copy = zero.duplicate();
  (void)::std::move(zero).into_raw_fd();
  ASSERT_TRUE(copy.is_ok());
  // The copy must stay clear of 0, 1 and 2, the numbers of the standard streams.
  EXPECT_GE(copy->as_raw_fd(), 3);
  EXPECT_TRUE(::fcntl(copy->as_raw_fd(), F_GETFD) & FD_CLOEXEC);

  Pipe p = make_pipe();
  ASSERT_TRUE(p.r.set_nonblocking(true).is_ok());
  EXPECT_TRUE(::fcntl(p.r.as_raw_fd(), F_GETFL) & O_NONBLOCK);
  u8 b[1];
  // The pipe is empty while its write end is still open, so a non-blocking read reports WouldBlock
  // instead of end of file.
  EXPECT_EQ(p.r.read(Slice<u8>(b, 1)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
  {
    auto& c = libc::calls();
    fcntl_calls = 0;
    real_fcntl = c.fcntl;
    libc::ScopedCall<decltype(c.fcntl)> count(c.fcntl, &counting_fcntl);
    ASSERT_TRUE(p.r.set_nonblocking(true).is_ok());
    EXPECT_EQ(fcntl_calls, 1);  // already non-blocking: only the read of the flags
  }
  ASSERT_TRUE(p.r.set_nonblocking(false).is_ok());
  EXPECT_FALSE(::fcntl(p.r.as_raw_fd(), F_GETFL) & O_NONBLOCK);

  // pipe2 already set the close-on-exec flag, so it is cleared first to give set_cloexec something
  // to change.
  ASSERT_EQ(::fcntl(p.w.as_raw_fd(), F_SETFD, 0), 0);
  ASSERT_TRUE(p.w.set_cloexec().is_ok());
  EXPECT_TRUE(::fcntl(p.w.as_raw_fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(OwnedFd, ConversionsAndAssertions) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  OwnedFd o = OwnedFd::from_raw_fd(raw);
  EXPECT_EQ(o.as_fd().as_raw_fd(), raw);
  EXPECT_EQ(keel::alloc::fmt::format("{:?}", o), keel::alloc::fmt::format("OwnedFd {{ fd: {} }}", raw));
  // The same number passes from o to fd, then to given, and finally to a second OwnedFd whose
  // destruction closes it.
  FileDesc fd(::std::move(o));
  EXPECT_EQ(keel::alloc::fmt::format("{:?}", fd), keel::alloc::fmt::format("FileDesc({})", raw));
  int given = ::std::move(fd).into_raw_fd();
  EXPECT_EQ(given, raw);
  EXPECT_EQ(::fcntl(raw, F_GETFD) >= 0, true);  // not closed by into_raw_fd
  { OwnedFd again = OwnedFd::from_raw_fd(raw); }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed on destruction
  // -1 is refused as a descriptor by both the owning and the borrowing type, each with its own
  // message.
  KEEL_EXPECT_PANIC((void)OwnedFd::from_raw_fd(-1), "assertion failed: `\\(left != right\\)`");
  KEEL_EXPECT_PANIC((void)keel::std::os::fd::BorrowedFd::borrow_raw(-1), "assertion failed: fd != u32::MAX as RawFd");
}
