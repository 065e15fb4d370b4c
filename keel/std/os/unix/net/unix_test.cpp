// Unix-domain sockets over real paths in a temporary directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "keel/keel.hpp"
#include "keel/std/os/unix/net/mod.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

using namespace keel::prelude;
namespace io = keel::std::io;
namespace libc = keel::std::sys::unix::libc;
using keel::core::time::Duration;
using keel::std::ffi::OsStr;
using keel::std::os::unix::net::SocketAddr;
using keel::std::os::unix::net::UnixDatagram;
using keel::std::os::unix::net::UnixListener;
using keel::std::os::unix::net::UnixStream;

namespace {
// The slice points into `s` and copies nothing, so a temporary string may be passed only where the
// result is used within the same full expression.
Slice<const u8> bytes(const ::std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
OsStr os(const ::std::string& s) { return OsStr::from_bytes(bytes(s)); }
template <class T>
::std::string show(const T& v) {
  String s = keel::format("{:?}", v);
  return ::std::string(::std::string_view(s));
}
::std::string message(const io::Error& e) {
  String s = keel::format("{}", e);
  return ::std::string(::std::string_view(s));
}
// The count includes ".", ".." and the descriptor opendir itself uses. That surplus is the same in
// each call, so only differences between two counts mean anything.
int count_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}
bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The replacement is a plain function with no captures, so its count lives in a global that a test
// resets before use.
int sockets_made = 0;
int counting_socket(int a, int b, int c) {
  ++sockets_made;
  return ::socket(a, b, c);
}

// Checks each test for leaked descriptors by comparing the counts before and after its body.
// TearDown runs once the body's locals are destroyed but while `dir` still exists, so anything
// `dir` holds open is in both counts.
class Unix : public ::testing::Test {
 protected:
  void SetUp() override { fds_ = count_fds(); }
  void TearDown() override { EXPECT_EQ(count_fds(), fds_) << "a descriptor leaked"; }
  keel::testing::TempDir dir;

 private:
  int fds_ = 0;
};
}  // namespace

// Follows one connection from bind to clone, checking addresses, credentials, debug text and
// timeouts on the way.
TEST_F(Unix, StreamThroughAPath) {
  ::std::string path = dir.join("s.sock");
  auto l = UnixListener::bind(os(path)).unwrap();
  EXPECT_TRUE(cloexec(l.as_raw_fd()));
  // connect finishes once the connection is queued in the listener's backlog, so connecting and
  // accepting on a single thread does not deadlock.
  auto c = UnixStream::connect(os(path)).unwrap();
  auto a = l.accept().unwrap();
  EXPECT_TRUE(cloexec(a.stream.as_raw_fd()));
  // The client never bound a path, so the listener sees no name for it.
  EXPECT_TRUE(a.addr.is_unnamed());
  EXPECT_EQ(show(a.addr), "(unnamed)");
  auto local = l.local_addr().unwrap();
  ASSERT_TRUE(local.as_pathname().is_some());
  EXPECT_EQ(::std::string(::std::string_view(*local.as_pathname()->to_str())), path);
  EXPECT_EQ(show(local), "\"" + path + "\" (pathname)");
  EXPECT_EQ(show(c.peer_addr().unwrap()), show(local));

  ASSERT_TRUE(c.write_all(bytes("over a unix socket")).is_ok());
  u8 buf[32];
  // Peeking 4 bytes consumes none of them, so the read below still gets all 18.
  EXPECT_EQ(*a.stream.peek(Slice<u8>(buf, 4)), 4u);
  ASSERT_TRUE(a.stream.read_exact(Slice<u8>(buf, 18)).is_ok());
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), 18), "over a unix socket");

  // Both ends belong to this process, so the peer's ids equal our own.
  auto cred = a.stream.peer_cred().unwrap();
  EXPECT_EQ(cred.uid, getuid());
  EXPECT_EQ(cred.gid, getgid());
  EXPECT_EQ(cred.pid, Option<keel::i32>(getpid()));
  EXPECT_EQ(show(cred), "UCred { uid: " + ::std::to_string(getuid()) + ", gid: " + ::std::to_string(getgid()) +
                            ", pid: Some(" + ::std::to_string(getpid()) + ") }");
  ::std::string d = show(c);
  EXPECT_EQ(d, "UnixStream { fd: " + ::std::to_string(c.as_raw_fd()) + ", local: (unnamed), peer: \"" + path +
                   "\" (pathname) }");
  EXPECT_EQ(show(l), "UnixListener { fd: " + ::std::to_string(l.as_raw_fd()) + ", local: \"" + path + "\" (pathname) }");

  // The kernel takes a zero timeout to mean waiting forever, so zero is refused instead of being
  // passed on.
  EXPECT_EQ(message(c.set_read_timeout(Duration()).unwrap_err()), "cannot set a 0 duration timeout");
  ASSERT_TRUE(c.set_read_timeout(Duration::from_millis(30)).is_ok());
  // Nothing was ever written towards `c`, so the read waits about 30 ms and then gives up.
  EXPECT_EQ(c.read(Slice<u8>(buf, 1)).unwrap_err().kind(), io::ErrorKind::WouldBlock);

  UnixStream clone = c.try_clone().unwrap();
  // The duplicate must stay clear of 0, 1 and 2, the standard streams.
  EXPECT_GE(clone.as_raw_fd(), 3);
  EXPECT_TRUE(cloexec(clone.as_raw_fd()));
}

TEST_F(Unix, PathRulesBeforeAnySocket) {
  // 107 path bytes fit this system's 108-byte sun_path with the NUL; 108 do not.
  ::std::string base = dir.join("");
  // Guards the unsigned subtraction below: a base longer than 107 would wrap round to a huge fill
  // count.
  ASSERT_LT(base.size(), 100u);
  ::std::string fits = base + ::std::string(107 - base.size(), 'p');
  ::std::string too_long = fits + "q";
  ASSERT_EQ(fits.size(), 107u);
  auto addr = SocketAddr::from_pathname(os(fits)).unwrap();
  // Two bytes of family, 107 of path and one for the NUL make 110.
  EXPECT_EQ(addr.len(), 2u + 107u + 1u);
  auto l = UnixListener::bind(os(fits));
  ASSERT_TRUE(l.is_ok()) << message(l.unwrap_err());
  EXPECT_EQ(::std::string(::std::string_view(*l->local_addr()->as_pathname()->to_str())), fits);
  // An empty path is accepted and leaves just the family, the same length as an unnamed address.
  EXPECT_EQ(SocketAddr::from_pathname(os("")).unwrap().len(), 2u);

  // Replaces the socket call until the end of the test. It comes after the successful bind above,
  // so that socket is not counted.
  libc::ScopedCall<decltype(libc::calls().socket)> spy(libc::calls().socket, counting_socket);
  sockets_made = 0;
  struct Case {
    ::std::string path;
    const char* msg;
  };
  // The explicit length 3 keeps the NUL inside the string; without it the string would end at "a"
  // and be a valid path.
  const Case cases[] = {{too_long, "path must be shorter than SUN_LEN"},
                        {::std::string("a\0b", 3), "paths must not contain interior null bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(message(UnixListener::bind(os(c.path)).unwrap_err()), c.msg);
    EXPECT_EQ(message(UnixStream::connect(os(c.path)).unwrap_err()), c.msg);
    EXPECT_EQ(message(UnixDatagram::bind(os(c.path)).unwrap_err()), c.msg);
    EXPECT_EQ(UnixStream::connect(os(c.path)).unwrap_err().kind(), io::ErrorKind::InvalidInput);
  }
  // Eight attempts, four for each bad path, and none of them reached the socket call.
  EXPECT_EQ(sockets_made, 0);
  // A connect that fails closes its socket (the fixture counts descriptors).
  EXPECT_EQ(UnixStream::connect(os(dir.join("nobody"))).unwrap_err().kind(), io::ErrorKind::NotFound);
  // The path "nobody" passes the checks, so this connect does create a socket before it fails.
  EXPECT_EQ(sockets_made, 1);
}

// Restores the default SIGPIPE action first, under which a send without MSG_NOSIGNAL would kill
// the test process instead of returning an error.
TEST_F(Unix, PairsAndBrokenPipe) {
  struct sigaction old, dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  {
    auto p = UnixStream::pair().unwrap();
    EXPECT_TRUE(cloexec(p.a.as_raw_fd()) && cloexec(p.b.as_raw_fd()));
    EXPECT_EQ(p.a.peer_cred()->pid, Option<keel::i32>(getpid()));
    ASSERT_TRUE(p.a.write_all(bytes("pair")).is_ok());
    u8 buf[4];
    ASSERT_TRUE(p.b.read_exact(Slice<u8>(buf, 4)).is_ok());
    { UnixStream gone = ::std::move(p.b); }
    // The other end was moved into `gone` and closed with it, so this write has no reader.
    EXPECT_EQ(p.a.write(bytes("x")).unwrap_err().kind(), io::ErrorKind::BrokenPipe);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// Covers named, unnamed, connected and paired datagram sockets. Two datagrams wait in b's queue,
// and they are read in the order they were sent.
TEST_F(Unix, Datagrams) {
  ::std::string pa = dir.join("a.sock"), pb = dir.join("b.sock");
  auto a = UnixDatagram::bind(os(pa)).unwrap();
  auto b = UnixDatagram::bind(os(pb)).unwrap();
  auto u = UnixDatagram::unbound().unwrap();
  EXPECT_TRUE(u.local_addr()->is_unnamed());
  EXPECT_EQ(*a.send_to(bytes("hi b"), os(pb)), 4u);
  EXPECT_EQ(*u.send_to(bytes("anon"), os(pb)), 4u);
  u8 buf[16];
  // The peek reports the first sender but leaves the datagram queued, so the recv_from below must
  // return the same one and not "anon".
  auto first = b.peek_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(show(first.addr), "\"" + pa + "\" (pathname)");
  auto got = b.recv_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(got.len, 4u);
  EXPECT_EQ(show(got.addr), "\"" + pa + "\" (pathname)");
  auto anon = b.recv_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_TRUE(anon.addr.is_unnamed());

  // connect gives `u` a default peer, which lets it use send without a path; `u` itself stays
  // unnamed.
  ASSERT_TRUE(u.connect(os(pa)).is_ok());
  EXPECT_EQ(*u.send(bytes("conn")), 4u);
  EXPECT_EQ(*a.recv(Slice<u8>(buf, 16)), 4u);
  EXPECT_EQ(show(u.peer_addr().unwrap()), "\"" + pa + "\" (pathname)");

  auto p = UnixDatagram::pair().unwrap();
  EXPECT_EQ(*p.a.send(bytes("dgram")), 5u);
  EXPECT_EQ(*p.b.recv(Slice<u8>(buf, 16)), 5u);
  EXPECT_EQ(*p.a.send(bytes("again")), 5u);
  auto from_pair = p.b.recv_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(from_pair.len, 5u);
  EXPECT_TRUE(from_pair.addr.is_unnamed());
  // Tests only the start of the text, since the descriptor number varies.
  EXPECT_EQ(show(p.a).rfind("UnixDatagram { fd: ", 0), 0u);
}

namespace {
// Reports success with an AF_INET address, without looking at the descriptor.
int getsockname_inet(int, sockaddr* a, unsigned* len) {
  ::memset(a, 0, *len);
  a->sa_family = AF_INET;
  return 0;
}
// Accepts for real and then changes only the family, so a live descriptor exists when the address
// is refused.
int accept_inet(int fd, sockaddr* a, unsigned* len, int flags) {
  int r = ::accept4(fd, a, len, flags);
  if (r >= 0) a->sa_family = AF_INET;
  return r;
}
}  // namespace

TEST_F(Unix, AddressesOfAnotherFamilyAreRefused) {
  ::std::string path = dir.join("f.sock");
  auto l = UnixListener::bind(os(path)).unwrap();
  {
    // The inner scope restores the real getsockname before the accept part starts.
    libc::ScopedCall<decltype(libc::calls().getsockname)> g(libc::calls().getsockname, getsockname_inet);
    EXPECT_EQ(message(l.local_addr().unwrap_err()), "file descriptor did not correspond to a Unix socket");
  }
  auto c = UnixStream::connect(os(path)).unwrap();
  libc::ScopedCall<decltype(libc::calls().accept4)> a(libc::calls().accept4, accept_inet);
  // Counted after the client exists and before the accept, so an unclosed accepted descriptor
  // would make the later count one higher.
  int before = count_fds();
  auto r = l.accept();
  EXPECT_EQ(message(r.unwrap_err()), "file descriptor did not correspond to a Unix socket");
  EXPECT_EQ(count_fds(), before) << "the accepted descriptor must be closed";
}

// A second thread connects three times while this one takes exactly three streams; next never ends
// by itself, so the loop must count.
TEST_F(Unix, IncomingServesAThread) {
  ::std::string path = dir.join("i.sock");
  auto l = UnixListener::bind(os(path)).unwrap();
  ::std::thread t([&] {
    for (int i = 0; i < 3; ++i) {
      auto c = UnixStream::connect(os(path)).unwrap();
      // The client may close before its connection is accepted; the byte already written can still
      // be read.
      ASSERT_TRUE(c.write_all(bytes("n")).is_ok());
    }
  });
  auto in = l.incoming();
  for (int i = 0; i < 3; ++i) {
    auto s = in.next();
    ASSERT_TRUE(s.is_some() && s->is_ok());
    u8 b;
    EXPECT_EQ(*(**s).read(Slice<u8>(&b, 1)), 1u);
  }
  // The thread uses `path` by reference, so it must end before the locals go away.
  t.join();
}

namespace {
// Carries the error number to the two failing calls, which set errno to it and return -1.
int g_err = 0;
int failing_socketpair(int, int, int, int*) { return errno = g_err, -1; }
int failing_getsockopt(int, int, int, void*, unsigned*) { return errno = g_err, -1; }
}  // namespace

// EINTR is in the list to show that pair and peer_cred report it instead of retrying.
TEST_F(Unix, InjectedFailuresOfPairsAndCredentials) {
  const int errs[] = {EINTR, EAGAIN, ENOSPC, EIO, EMFILE};
  for (int e : errs) {
    SCOPED_TRACE(e);
    g_err = e;
    {
      libc::ScopedCall<decltype(libc::calls().socketpair)> f(libc::calls().socketpair, failing_socketpair);
      EXPECT_EQ(UnixStream::pair().unwrap_err().raw_os_error(), Option<keel::i32>(e));
      EXPECT_EQ(UnixDatagram::pair().unwrap_err().raw_os_error(), Option<keel::i32>(e));
    }
    // The real socketpair is back by now, so this pair succeeds and only the credential lookup
    // fails.
    auto p = UnixStream::pair().unwrap();
    libc::ScopedCall<decltype(libc::calls().getsockopt)> g(libc::calls().getsockopt, failing_getsockopt);
    EXPECT_EQ(p.a.peer_cred().unwrap_err().raw_os_error(), Option<keel::i32>(e));
  }
  EXPECT_EQ(UnixStream::pair().is_ok(), true);
}
