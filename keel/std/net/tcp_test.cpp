// TCP and UDP over real loopback sockets, name lookup, and the failures of every socket call
// made through the libc seam.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/net/mod.hpp"
#include "keel/std/sys/unix/libc.hpp"

using namespace keel::prelude;
namespace io = keel::std::io;
namespace libc = keel::std::sys::unix::libc;
using keel::core::time::Duration;
using keel::std::net::IpAddr;
using keel::std::net::Ipv4Addr;
using keel::std::net::Ipv6Addr;
using keel::std::net::SocketAddr;
using keel::std::net::SocketAddrV4;
using keel::std::net::TcpListener;
using keel::std::net::TcpStream;
using keel::std::net::UdpSocket;
using keel::std::sys::unix::net::Shutdown;

namespace {
// Borrows the string's storage without copying. A temporary, as in `bytes("x")`, lives until the
// end of the full expression, which is long enough for a call argument but not for a slice kept in
// a variable.
Slice<const u8> bytes(const ::std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
// Formats with `{:?}`, so expectations built on it pin the Debug text; `message` below uses `{}`
// and gives an error's plain wording. The result is copied out before the local String is
// destroyed.
template <class T>
::std::string show(const T& v) {
  String s = keel::format("{:?}", v);
  return ::std::string(::std::string_view(s));
}
::std::string message(const io::Error& e) {
  String s = keel::format("{}", e);
  return ::std::string(::std::string_view(s));
}

// The count takes in ".", ".." and the descriptor opendir itself holds. They are the same on both
// calls, so they cancel out when SetUp and TearDown compare their numbers.
int count_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}
bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Every test checks that it leaves no descriptor behind.
class Net : public ::testing::Test {
 protected:
  void SetUp() override { fds_ = count_fds(); }
  // Runs after the test body has returned, when the sockets held in its locals are already closed.
  // A socket kept in a static would be counted as a leak.
  void TearDown() override { EXPECT_EQ(count_fds(), fds_) << "a descriptor leaked"; }
  // Port 0 lets the kernel pick an unused port, so tests do not collide; the real number has to be
  // read back with `local_addr`.
  SocketAddr loopback() const { return SocketAddr(Ipv4Addr::LOCALHOST(), 0); }
  // A port on which nothing listens (bound once, then closed).
  u16 free_port() {
    auto l = TcpListener::bind(loopback()).unwrap();
    return l.local_addr().unwrap().port();
  }

 private:
  int fds_ = 0;
};

// Keeps the listener and both ends open for as long as the test needs them. All three close when
// the struct leaves scope, which is before TearDown counts.
struct Connected {
  TcpListener listener;
  TcpStream client;
  TcpStream server;
};
// One thread can connect first and accept afterwards, because the kernel finishes the handshake
// and holds the connection in the listener's backlog until `accept` takes it.
Connected connect_pair(SocketAddr where) {
  auto l = TcpListener::bind(where).unwrap();
  auto c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  auto a = l.accept().unwrap();
  return Connected{::std::move(l), ::std::move(c), ::std::move(a.stream)};
}
}  // namespace

TEST_F(Net, TcpRoundTripAddressesAndOptions) {
  Connected p = connect_pair(loopback());
  SocketAddr server_addr = p.listener.local_addr().unwrap();
  EXPECT_EQ(p.client.peer_addr().unwrap(), server_addr);
  // The client was never bound by hand, so its local port is one the kernel chose; the server's
  // view of its peer must agree with it.
  EXPECT_EQ(p.server.peer_addr().unwrap(), p.client.local_addr().unwrap());
  EXPECT_NE(server_addr.port(), 0);
  for (int fd : {p.listener.as_raw_fd(), p.client.as_raw_fd(), p.server.as_raw_fd()}) EXPECT_TRUE(cloexec(fd));

  ASSERT_TRUE(p.client.write_all(bytes("hello over loopback")).is_ok());
  u8 buf[64];
  // A peek leaves the bytes queued: after looking at 5 of them, the `read_exact` below still gets
  // all 19 from the start.
  EXPECT_EQ(*p.server.peek(Slice<u8>(buf, 5)), 5u);
  ASSERT_TRUE(p.server.read_exact(Slice<u8>(buf, 19)).is_ok());
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), 19), "hello over loopback");

  // Vectored both ways.
  ::std::string a = "vec", b = "tored";
  io::IoSlice out[2] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b))};
  EXPECT_EQ(*p.server.write_vectored(Slice<const io::IoSlice>(out, 2)), 8u);
  u8 x[3], y[5];
  io::IoSliceMut in[2] = {io::IoSliceMut(Slice<u8>(x, 3)), io::IoSliceMut(Slice<u8>(y, 5))};
  // The 8 bytes fill the buffers in order, 3 into `x` and 5 into `y`. Finding "tored" in `y` shows
  // that the split falls exactly at the buffer boundary.
  EXPECT_EQ(*p.client.read_vectored(Slice<io::IoSliceMut>(in, 2)), 8u);
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(y), 5), "tored");

  ASSERT_TRUE(p.client.set_nodelay(true).is_ok());
  EXPECT_TRUE(*p.client.nodelay());
  ASSERT_TRUE(p.client.set_ttl(33).is_ok());
  EXPECT_EQ(*p.client.ttl(), 33u);
  ASSERT_TRUE(p.client.set_linger(Duration::from_secs(5)).is_ok());
  EXPECT_EQ(*p.client.linger(), Option<Duration>(Duration::from_secs(5)));
  ASSERT_TRUE(p.client.set_linger(None).is_ok());
  EXPECT_TRUE(p.client.linger()->is_none());
  EXPECT_TRUE(p.client.take_error()->is_none());

  // Non-blocking: a read with nothing to read is WouldBlock.
  ASSERT_TRUE(p.client.set_nonblocking(true).is_ok());
  // The vectored read took everything the server had sent, so the client's queue is empty here and
  // the read has nothing to return.
  EXPECT_EQ(p.client.read(Slice<u8>(buf, 1)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
  // Blocking mode belongs to the open socket, which a duplicated descriptor shares, so it is
  // restored before the clone is made and written through.
  ASSERT_TRUE(p.client.set_nonblocking(false).is_ok());

  // A clone is close-on-exec, numbered 3 or more, and the same connection.
  TcpStream clone = p.client.try_clone().unwrap();
  EXPECT_GE(clone.as_raw_fd(), 3);
  EXPECT_TRUE(cloexec(clone.as_raw_fd()));
  ASSERT_TRUE(clone.write_all(bytes("z")).is_ok());
  // Besides proving that the clone writes to the same connection, this read empties the server's
  // queue. Otherwise the read after the shutdown would return "z" instead of 0.
  EXPECT_EQ(*p.server.read(Slice<u8>(buf, 1)), 1u);

  // Shutting the write half gives the peer end of file.
  ASSERT_TRUE(p.client.shutdown(Shutdown::Write).is_ok());
  // The clone is still open, so merely closing `p.client` would not end the stream. Shutdown acts
  // on the connection itself and reaches the peer whatever descriptors remain.
  EXPECT_EQ(*p.server.read(Slice<u8>(buf, 1)), 0u);

  ::std::string d = show(p.client);
  // The client's own port is not known in advance, so its text is matched in pieces around it. The
  // listener's address and descriptor are both known, so that text is compared whole.
  EXPECT_EQ(d.rfind("TcpStream { addr: 127.0.0.1:", 0), 0u) << d;
  EXPECT_NE(d.find(", peer: " + ::std::string(::std::string_view(keel::format("{}", server_addr))) + ", fd: "),
            ::std::string::npos)
      << d;
  EXPECT_EQ(show(p.listener), "TcpListener { addr: " +
                                  ::std::string(::std::string_view(keel::format("{}", server_addr))) +
                                  ", fd: " + ::std::to_string(p.listener.as_raw_fd()) + " }");
}

TEST_F(Net, TcpOverIpv6Loopback) {
  auto l = TcpListener::bind("[::1]:0");
  if (l.is_err()) GTEST_SKIP() << "no IPv6 loopback here";
  // Only the success of the call is checked, since the default of this option is a system setting.
  EXPECT_TRUE(l->only_v6().is_ok());
  SocketAddr addr = l->local_addr().unwrap();
  EXPECT_TRUE(addr.is_ipv6());
  TcpStream c = TcpStream::connect(addr).unwrap();
  auto a = l->accept().unwrap();
  // Equality on IPv6 addresses compares flowinfo and scope id as well as address and port, so both
  // calls have to report all four alike.
  EXPECT_EQ(a.addr, c.local_addr().unwrap());
  ASSERT_TRUE(c.write_all(bytes("six")).is_ok());
  u8 buf[3];
  ASSERT_TRUE(a.stream.read_exact(Slice<u8>(buf, 3)).is_ok());
}

TEST_F(Net, ListenerBacklogIs128AndIncomingAccepts) {
  // The spy turns a wrong backlog into a failed `listen`: the comma expression sets errno and then
  // yields -1, as the real call would. `bind` then returns an error and the `unwrap` below ends
  // the test.
  libc::ScopedCall<decltype(libc::calls().listen)> spy(libc::calls().listen, [](int fd, int backlog) {
    if (backlog != 128) return errno = EPROTO, -1;
    return ::listen(fd, backlog);
  });
  auto l = TcpListener::bind(loopback()).unwrap();
  auto addr = l.local_addr().unwrap();
  ::std::thread t([addr] {
    for (int i = 0; i < 3; ++i) {
      // The client closes at the end of each round, perhaps before its connection is accepted. The
      // byte it sent stays queued ahead of the end of file, so the accepting side can still read
      // it.
      auto c = TcpStream::connect(addr).unwrap();
      (void)c.write_all(bytes("x"));
    }
  });
  auto incoming = l.incoming();
  for (int i = 0; i < 3; ++i) {
    auto s = incoming.next();
    ASSERT_TRUE(s.is_some() && s->is_ok());
    u8 b;
    // The two inner stars unwrap the Option and then the Result to reach the stream; the outer one
    // unwraps the count that `read` returns.
    EXPECT_EQ(*(**s).read(Slice<u8>(&b, 1)), 1u);
  }
  t.join();
  EXPECT_EQ(show(incoming).rfind("Incoming { listener: TcpListener { addr: ", 0), 0u);
}

TEST_F(Net, WriteToClosedPeerIsBrokenPipeWithoutSigpipe) {
  // With the default disposition a SIGPIPE would end this test process.
  struct sigaction old, dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  {
    Connected p = connect_pair(loopback());
    { TcpStream gone = ::std::move(p.server); }
    ::std::string chunk(65536, 'p');
    io::Result<void> r = keel::core::result::Ok();
    // The first writes can succeed, because the kernel accepts bytes before the peer's reset has
    // come back. The loop therefore sends up to 200 chunks of 65536 bytes, about 13 MB, and stops
    // at the first error.
    for (int i = 0; i < 200 && r.is_ok(); ++i) r = p.client.write_all(bytes(chunk));
    ASSERT_TRUE(r.is_err());
    auto k = r.unwrap_err().kind();
    // Which of the two arrives depends on timing: the reset may be reported as the pending error
    // of the socket, or the write may already find the connection gone.
    EXPECT_TRUE(k == io::ErrorKind::BrokenPipe || k == io::ErrorKind::ConnectionReset) << message(r.unwrap_err());
    // Once reset, every further write is EPIPE.
    EXPECT_EQ(p.client.write(bytes("more")).unwrap_err().kind(), io::ErrorKind::BrokenPipe);
    ::std::string v = "vectored";
    // The vectored write goes through `sendmsg` where the plain one uses `send`, so its
    // suppression of the signal needs a check of its own.
    io::IoSlice s[1] = {io::IoSlice(bytes(v))};
    EXPECT_EQ(p.client.write_vectored(Slice<const io::IoSlice>(s, 1)).unwrap_err().kind(), io::ErrorKind::BrokenPipe);
  }
  // The signal disposition belongs to the whole process, so the former one is put back for the
  // tests that follow.
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(Net, RefusedConnectsAndTimeouts) {
  // The port was just closed, so loopback answers the connect with a refusal. Both forms of
  // connect must report that, and the one with a timeout must not turn it into TimedOut.
  SocketAddr nobody(Ipv4Addr::LOCALHOST(), free_port());
  EXPECT_EQ(TcpStream::connect(nobody).unwrap_err().kind(), io::ErrorKind::ConnectionRefused);
  auto r = TcpStream::connect_timeout(nobody, Duration::from_secs(5));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::ConnectionRefused);

  // A connect that completes at once succeeds even with a zero timeout.
  auto l = TcpListener::bind(loopback()).unwrap();
  // Nothing calls `accept` on this listener. The connect still completes, since the handshake is
  // finished by the kernel, and the stream serves the timeout checks below.
  auto ok = TcpStream::connect_timeout(l.local_addr().unwrap(), Duration::from_secs(2));
  EXPECT_TRUE(ok.is_ok());

  // Timeouts: none, the zero-duration error, the microsecond rounding.
  TcpStream& s = *ok;
  EXPECT_TRUE(s.read_timeout()->is_none());
  auto zero = s.set_read_timeout(Duration());
  EXPECT_EQ(message(zero.unwrap_err()), "cannot set a 0 duration timeout");
  EXPECT_EQ(zero.unwrap_err().kind(), io::ErrorKind::InvalidInput);
  {
    // What reaches the kernel: 1 ns becomes 1 us (never "no timeout"); sub-microseconds are cut.
    static long seen_sec, seen_usec;
    // A lambda without captures converts to the plain function pointer the call table holds, which
    // is why the values leave it through statics. The call still goes on to the kernel.
    libc::ScopedCall<decltype(libc::calls().setsockopt)> spy(
        libc::calls().setsockopt, [](int f, int l, int n, const void* v, unsigned len) {
          // The cast holds because only the two timeout setters run in this scope; another option
          // would pass a value of a different layout.
          auto* tv = static_cast<const timeval*>(v);
          seen_sec = tv->tv_sec;
          seen_usec = tv->tv_usec;
          return ::setsockopt(f, l, n, v, len);
        });
    ASSERT_TRUE(s.set_read_timeout(Duration::from_nanos(1)).is_ok());
    EXPECT_EQ(seen_sec, 0);
    EXPECT_EQ(seen_usec, 1);
    // 345678999 ns divided by 1000 is 345678 us, and the remaining 999 ns are dropped. Only a
    // duration below one microsecond is raised, as in the case above.
    ASSERT_TRUE(s.set_write_timeout(Duration::make(2, 345678999)).is_ok());
    EXPECT_EQ(seen_sec, 2);
    EXPECT_EQ(seen_usec, 345678);
  }
  // This kernel keeps timeouts in scheduler ticks, so what it reports back is rounded up.
  EXPECT_TRUE(s.read_timeout()->is_some());
  EXPECT_GE(**s.write_timeout(), Duration::make(2, 345678000));
  {
    // Reading back {0, 1} gives exactly 1 us.
    libc::ScopedCall<decltype(libc::calls().getsockopt)> one(
        libc::calls().getsockopt, [](int, int, int, void* v, unsigned* len) {
          *static_cast<timeval*>(v) = timeval{0, 1};
          *len = sizeof(timeval);
          return 0;
        });
    EXPECT_EQ(*s.read_timeout(), Option<Duration>(Duration::from_micros(1)));
  }
  ASSERT_TRUE(s.set_read_timeout(Duration::from_millis(50)).is_ok());
  u8 b;
  auto t0 = ::keel::std::time::Instant::now();
  // No data ever arrives, so the read waits out its 50 ms, and the kernel reports the expiry as
  // EAGAIN, hence WouldBlock rather than TimedOut. The 40 ms bound below leaves some slack for the
  // clock.
  EXPECT_EQ(s.read(Slice<u8>(&b, 1)).unwrap_err().kind(), io::ErrorKind::WouldBlock);
  EXPECT_GE(t0.elapsed(), Duration::from_millis(40));
  ASSERT_TRUE(s.set_read_timeout(None).is_ok());
  EXPECT_TRUE(s.read_timeout()->is_none());
}

namespace {
// EINPROGRESS is what a non-blocking connect gives while the handshake is under way. No handshake
// is started here, so the outcome rests on the `poll` fakes below.
int fake_connect_inprogress(int, const struct sockaddr*, unsigned) { return errno = EINPROGRESS, -1; }
// Sleeps 20 ms at most and then reports no events, even if asked to wait longer. A caller that
// took the first 0 for its deadline would give up after some 20 of its 60 ms, so it has to work
// out the time left and poll again.
int poll_never(struct pollfd*, unsigned long, int ms) {
  ::usleep(static_cast<useconds_t>(ms > 20 ? 20000 : ms * 1000));
  return 0;
}
int poll_calls = 0;
// The first call is interrupted and the later ones report a hang-up. The choice hangs on the
// global `poll_calls`, so a test must set it to 0 beforehand.
int poll_eintr_then_hup(struct pollfd* p, unsigned long, int) {
  if (poll_calls++ == 0) return errno = EINTR, -1;
  p[0].revents = POLLOUT | POLLHUP;
  return 1;
}
int poll_err_only(struct pollfd* p, unsigned long, int) {
  p[0].revents = POLLOUT | POLLERR;
  return 1;
}
// Answers only the query for the pending error: the call itself succeeds with 0 and the refusal is
// in the value it stores. Other options go to the kernel.
int so_error_refused(int fd, int level, int name, void* v, unsigned* len) {
  if (level == SOL_SOCKET && name == SO_ERROR) {
    *static_cast<int*>(v) = ECONNREFUSED;
    *len = sizeof(int);
    return 0;
  }
  return ::getsockopt(fd, level, name, v, len);
}
}  // namespace

TEST_F(Net, ConnectTimeoutAlgorithm) {
  SocketAddr addr(Ipv4Addr::LOCALHOST(), 9);
  // Because `connect` is replaced for the whole test, port 9 is not contacted and the cases differ
  // only in what `poll` and `getsockopt` report.
  libc::ScopedCall<decltype(libc::calls().connect)> c(libc::calls().connect, fake_connect_inprogress);
  auto zero = TcpStream::connect_timeout(addr, Duration());
  EXPECT_EQ(message(zero.unwrap_err()), "cannot set a 0 duration timeout");
  {
    libc::ScopedCall<decltype(libc::calls().poll)> p(libc::calls().poll, poll_never);
    auto t0 = ::keel::std::time::Instant::now();
    auto r = TcpStream::connect_timeout(addr, Duration::from_millis(60));
    EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::TimedOut);
    EXPECT_EQ(message(r.unwrap_err()), "connection timed out");
    EXPECT_GE(t0.elapsed(), Duration::from_millis(60));
  }
  {
    // EINTR from poll is retried; POLLHUP without a pending error has its own text.
    libc::ScopedCall<decltype(libc::calls().poll)> p(libc::calls().poll, poll_eintr_then_hup);
    poll_calls = 0;
    auto r = TcpStream::connect_timeout(addr, Duration::from_secs(1));
    // One interrupted call and one that returned events. `getsockopt` is the real one in this
    // block, and the untouched socket has no pending error, which is how the text below is
    // reached.
    EXPECT_EQ(poll_calls, 2);
    EXPECT_EQ(message(r.unwrap_err()), "no error set after POLLHUP");
  }
  {
    // POLLERR without POLLHUP still reports the pending error rather than success.
    libc::ScopedCall<decltype(libc::calls().poll)> p(libc::calls().poll, poll_err_only);
    // The real call would find no pending error on this socket, so the refusal has to be planted.
    libc::ScopedCall<decltype(libc::calls().getsockopt)> g(libc::calls().getsockopt, so_error_refused);
    auto r = TcpStream::connect_timeout(addr, Duration::from_secs(1));
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::ConnectionRefused);
  }
}

// A connect to an address that never answers: a dummy interface inside a network namespace of
// this test's own swallows every packet, so nothing leaves the namespace.
TEST_F(Net, ConnectTimeoutToBlackHoleInOwnNamespace) {
  // The child does the work because `unshare` changes the network of the process that calls it,
  // and the test process must keep its own. The child leaves through `_exit`, so it runs none of
  // the parent's cleanup; its status says 0 for success, 1 for failure and 77 for a skip.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    // A veth pair whose far end has no address: the ARP request for the peer is never answered,
    // so the SYN never leaves, and the pair exists only inside this namespace.
    if (system("ip link add kv0 type veth peer name kv1 && ip addr add 192.0.2.2/24 dev kv0 && "
               "ip link set kv0 up && ip link set kv1 up") != 0)
      _exit(77);
    SocketAddr hole(Ipv4Addr(192, 0, 2, 1), 80);
    auto t0 = ::keel::std::time::Instant::now();
    auto r = TcpStream::connect_timeout(hole, Duration::from_millis(300));
    Duration took = t0.elapsed();
    // The lower bound catches a connect that gives up early, and the wide upper one catches a
    // timeout that was ignored, while leaving room for a slow machine.
    bool ok = r.is_err() && r.unwrap_err().kind() == io::ErrorKind::TimedOut && took >= Duration::from_millis(300) &&
              took < Duration::from_secs(5);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a network namespace here (needs root and iproute2)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Net, UdpDatagrams) {
  auto a = UdpSocket::bind(loopback()).unwrap();
  auto b = UdpSocket::bind("127.0.0.1", 0).unwrap();
  SocketAddr aa = a.local_addr().unwrap(), ba = b.local_addr().unwrap();
  EXPECT_TRUE(cloexec(a.as_raw_fd()));
  EXPECT_EQ(*a.send_to(bytes("ping"), ba), 4u);
  u8 buf[16];
  // Peeking leaves the datagram in the queue, so the `recv_from` below gets the same 4 bytes
  // again.
  auto peeked = b.peek_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(peeked.len, 4u);
  auto got = b.recv_from(Slice<u8>(buf, 16)).unwrap();
  EXPECT_EQ(got.len, 4u);
  EXPECT_EQ(got.addr, aa);
  // A datagram longer than the buffer is cut to it.
  EXPECT_EQ(*b.send_to(bytes("truncated datagram"), aa), 18u);
  // The datagram has 18 bytes and the buffer takes 4. The other 14 are discarded with it, not kept
  // for the next receive as a stream would do.
  EXPECT_EQ(a.recv_from(Slice<u8>(buf, 4))->len, 4u);

  // Connecting a datagram socket sends nothing; it fixes the peer so that `send` needs no address.
  // `b` stays unconnected and receives as before.
  ASSERT_TRUE(a.connect(ba).is_ok());
  EXPECT_EQ(a.peer_addr().unwrap(), ba);
  EXPECT_EQ(*a.send(bytes("pong")), 4u);
  EXPECT_EQ(*b.recv(Slice<u8>(buf, 16)), 4u);
  EXPECT_EQ(::std::string(reinterpret_cast<char*>(buf), 4), "pong");

  ASSERT_TRUE(a.set_broadcast(true).is_ok());
  EXPECT_TRUE(*a.broadcast());
  ASSERT_TRUE(a.set_multicast_ttl_v4(7).is_ok());
  EXPECT_EQ(*a.multicast_ttl_v4(), 7u);
  ASSERT_TRUE(a.set_multicast_loop_v4(false).is_ok());
  EXPECT_FALSE(*a.multicast_loop_v4());
  // `a` is connected by now, yet the expected text has no peer field, unlike that of a TcpStream.
  EXPECT_EQ(show(a), "UdpSocket { addr: " + ::std::string(::std::string_view(keel::format("{}", aa))) +
                         ", fd: " + ::std::to_string(a.as_raw_fd()) + " }");
  EXPECT_EQ(message(a.send_to(bytes("x"), Slice<const SocketAddr>()).unwrap_err()), "no addresses to send data to");
}

TEST_F(Net, AddressListsAndLookup) {
  // Literal addresses never reach the resolver.
  static int lookups;
  // The counter is static so that the lambda can reach it without a capture, and it is reset here
  // so that repeated runs in one process start from 0.
  lookups = 0;
  {
    libc::ScopedCall<decltype(libc::calls().getaddrinfo)> spy(
        libc::calls().getaddrinfo,
        [](const char* h, const char* s, const struct addrinfo* hints, struct addrinfo** out) {
          ++lookups;
          return ::getaddrinfo(h, s, hints, out);
        });
    auto v = keel::std::net::to_socket_addrs("127.0.0.1", 80).unwrap();
    auto w = keel::std::net::to_socket_addrs("::1", 81).unwrap();
    auto x = keel::std::net::to_socket_addrs("[::1]:82").unwrap();
    EXPECT_EQ(show(v[0]), "127.0.0.1:80");
    EXPECT_EQ(show(w[0]), "[::1]:81");
    EXPECT_EQ(show(x[0]), "[::1]:82");
    EXPECT_EQ(lookups, 0);
    auto y = keel::std::net::to_socket_addrs("localhost:80").unwrap();
    EXPECT_EQ(lookups, 1);
    ASSERT_FALSE(y.is_empty());
    // The name may resolve to the IPv4 loopback address, the IPv6 one or both, so the loop checks
    // properties they share rather than one fixed address.
    for (const SocketAddr& a : y) {
      EXPECT_EQ(a.port(), 80);
      EXPECT_TRUE(a.ip().is_loopback());
    }
  }
  struct Case {
    const char* text;
    io::ErrorKind kind;
    const char* msg;
  };
  // The first text has no port, the second has a port that is not a number, and 65536 is one more
  // than a u16 can hold.
  const Case cases[] = {
      {"localhost", io::ErrorKind::InvalidInput, "invalid socket address"},
      {"localhost:http", io::ErrorKind::InvalidInput, "invalid port value"},
      {"localhost:65536", io::ErrorKind::InvalidInput, "invalid port value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = keel::std::net::to_socket_addrs(c.text);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), c.kind);
    EXPECT_EQ(message(r.unwrap_err()), c.msg);
  }
  // The explicit length of 3 keeps the nul inside the Str. The resolver takes a C string and would
  // see only "a", so such a name has to be refused.
  auto nul = keel::std::net::to_socket_addrs(Str("a\0b", 3), 1);
  EXPECT_EQ(message(nul.unwrap_err()), "data provided contains a nul byte");
  // The resolver's own failure carries its text.
  {
    // `getaddrinfo` returns its error code directly instead of setting errno, so the expected text
    // comes from `gai_strerror`.
    libc::ScopedCall<decltype(libc::calls().getaddrinfo)> fail(
        libc::calls().getaddrinfo, [](const char*, const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; });
    auto r = keel::std::net::to_socket_addrs("no.such.host", 1);
    EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::Uncategorized);
    EXPECT_EQ(message(r.unwrap_err()), ::std::string("failed to lookup address information: ") + gai_strerror(EAI_NONAME));
  }
  {
    // EAI_SYSTEM means that the real cause is in errno, so the error has to carry EIO and not the
    // resolver's code.
    libc::ScopedCall<decltype(libc::calls().getaddrinfo)> fail(
        libc::calls().getaddrinfo,
        [](const char*, const char*, const struct addrinfo*, struct addrinfo**) { return errno = EIO, EAI_SYSTEM; });
    EXPECT_EQ(keel::std::net::to_socket_addrs("x.invalid", 1).unwrap_err().raw_os_error(), Option<keel::i32>(EIO));
  }
  // A host and a port, resolved, then tried in order; a Vec of addresses is a list too.
  {
    auto l = TcpListener::bind("localhost", 0);
    ASSERT_TRUE(l.is_ok());
    u16 port = l->local_addr().unwrap().port();
    // The name may give several addresses while the listener holds only one of them, so a refusal
    // by one address must lead on to the next.
    auto c = TcpStream::connect("localhost", port);
    ASSERT_TRUE(c.is_ok()) << message(c.unwrap_err());
    Vec<SocketAddr> v;
    v.push(l->local_addr().unwrap());
    EXPECT_TRUE(TcpStream::connect(Slice<const SocketAddr>(v)).is_ok());
  }
  // Every address failing gives the last error; an empty list its own.
  SocketAddr list[2] = {SocketAddr(Ipv4Addr::LOCALHOST(), free_port()), SocketAddr(Ipv4Addr::LOCALHOST(), free_port())};
  EXPECT_EQ(TcpStream::connect(Slice<const SocketAddr>(list, 2)).unwrap_err().kind(), io::ErrorKind::ConnectionRefused);
  auto empty = TcpStream::connect(Slice<const SocketAddr>());
  EXPECT_EQ(message(empty.unwrap_err()), "could not resolve to any addresses");
}

// ---- failures injected through the libc seam ----

namespace {
int g_errno = 0;
int g_fail = 0;  // how many calls fail before the real one runs
// Spends one armed failure: counts `g_fail` down, sets errno and returns -1. The argument is
// evaluated before the call, so the hooks below pass 0 and make the real call in the other arm of
// their conditional; otherwise a failing call would also do its work.
template <class R>
R fail_once(R real) {
  if (g_fail > 0) {
    --g_fail;
    errno = g_errno;
    return static_cast<R>(-1);
  }
  return real;
}
}  // namespace

// The sockets and addresses are set up before the hooks go in. While `g_fail` is 0 the hooks pass
// straight through; an armed failure goes to the first replaced call that an operation makes.
TEST_F(Net, InjectedErrorsComeBackAsTheirKinds) {
  Connected p = connect_pair(loopback());
  auto u = UdpSocket::bind(loopback()).unwrap();
  SocketAddr ua = u.local_addr().unwrap();
  SocketAddr listener_addr = p.listener.local_addr().unwrap();
  auto& C = libc::calls();
  libc::ScopedCall<decltype(C.send)> s1(C.send, [](int f, const void* b, keel::usize n, int fl) {
    return g_fail ? fail_once<ssize_t>(0) : ::send(f, b, n, fl);
  });
  libc::ScopedCall<decltype(C.recv)> s2(C.recv, [](int f, void* b, keel::usize n, int fl) {
    return g_fail ? fail_once<ssize_t>(0) : ::recv(f, b, n, fl);
  });
  libc::ScopedCall<decltype(C.sendto)> s3(C.sendto, [](int f, const void* b, keel::usize n, int fl, const sockaddr* a, unsigned l) {
    return g_fail ? fail_once<ssize_t>(0) : ::sendto(f, b, n, fl, a, l);
  });
  libc::ScopedCall<decltype(C.recvfrom)> s4(C.recvfrom, [](int f, void* b, keel::usize n, int fl, sockaddr* a, unsigned* l) {
    return g_fail ? fail_once<ssize_t>(0) : ::recvfrom(f, b, n, fl, a, l);
  });
  libc::ScopedCall<decltype(C.sendmsg)> s5(C.sendmsg, [](int f, const msghdr* m, int fl) {
    return g_fail ? fail_once<ssize_t>(0) : ::sendmsg(f, m, fl);
  });
  libc::ScopedCall<decltype(C.socket)> s6(C.socket, [](int a, int b, int c) { return g_fail ? fail_once<int>(0) : ::socket(a, b, c); });
  libc::ScopedCall<decltype(C.bind)> s7(C.bind, [](int f, const sockaddr* a, unsigned l) { return g_fail ? fail_once<int>(0) : ::bind(f, a, l); });
  libc::ScopedCall<decltype(C.setsockopt)> s8(C.setsockopt, [](int f, int l, int n, const void* v, unsigned s) {
    return g_fail ? fail_once<int>(0) : ::setsockopt(f, l, n, v, s);
  });
  libc::ScopedCall<decltype(C.getsockopt)> s9(C.getsockopt, [](int f, int l, int n, void* v, unsigned* s) {
    return g_fail ? fail_once<int>(0) : ::getsockopt(f, l, n, v, s);
  });
  libc::ScopedCall<decltype(C.getsockname)> s10(C.getsockname, [](int f, sockaddr* a, unsigned* l) {
    return g_fail ? fail_once<int>(0) : ::getsockname(f, a, l);
  });
  libc::ScopedCall<decltype(C.getpeername)> s11(C.getpeername, [](int f, sockaddr* a, unsigned* l) {
    return g_fail ? fail_once<int>(0) : ::getpeername(f, a, l);
  });
  libc::ScopedCall<decltype(C.shutdown)> s12(C.shutdown, [](int f, int h) { return g_fail ? fail_once<int>(0) : ::shutdown(f, h); });
  libc::ScopedCall<decltype(C.listen)> s13(C.listen, [](int f, int b) { return g_fail ? fail_once<int>(0) : ::listen(f, b); });

  u8 buf[8];
  // The closures borrow the sockets and `buf` by reference, so the list must not outlive them.
  struct Op {
    const char* name;
    ::std::function<bool()> run;  // true when the operation failed
  };
  ::std::vector<Op> ops = {
      {"send", [&] { return p.client.write(bytes("x")).is_err(); }},
      {"recv", [&] { return p.server.read(Slice<u8>(buf, 1)).is_err(); }},
      {"sendmsg", [&] {
         ::std::string v = "x";
         io::IoSlice s[1] = {io::IoSlice(bytes(v))};
         return p.client.write_vectored(Slice<const io::IoSlice>(s, 1)).is_err();
       }},
      {"sendto", [&] { return u.send_to(bytes("x"), ua).is_err(); }},
      {"recvfrom", [&] { return u.recv_from(Slice<u8>(buf, 8)).is_err(); }},
      {"socket", [&] { return TcpStream::connect(listener_addr).is_err(); }},
      {"bind", [&] { return UdpSocket::bind(loopback()).is_err(); }},
      {"listen", [&] { return TcpListener::bind(loopback()).is_err(); }},
      {"setsockopt", [&] { return p.client.set_nodelay(true).is_err(); }},
      {"getsockopt", [&] { return p.client.nodelay().is_err(); }},
      {"getsockname", [&] { return p.client.local_addr().is_err(); }},
      {"getpeername", [&] { return p.client.peer_addr().is_err(); }},
      {"shutdown", [&] { return p.server.shutdown(Shutdown::Read).is_err(); }},
  };
  struct Want {
    int err;
    io::ErrorKind kind;
  };
  const Want wants[] = {{EINTR, io::ErrorKind::Interrupted},
                        {EAGAIN, io::ErrorKind::WouldBlock},
                        {ENOSPC, io::ErrorKind::StorageFull},
                        {EIO, io::ErrorKind::Uncategorized}};
  for (const Op& op : ops) {
    for (const Want& w : wants) {
      SCOPED_TRACE(::std::string(op.name) + " errno " + ::std::to_string(w.err));
      g_errno = w.err;
      // With a single failure armed, a silent retry after EINTR would reach the real call and
      // could succeed. Expecting an error therefore also shows that these operations hand EINTR to
      // the caller.
      g_fail = 1;
      EXPECT_TRUE(op.run());
      EXPECT_EQ(g_fail, 0) << "the injected call was not made";
      // Disarms a failure that was not used, so that it cannot strike the next operation.
      g_fail = 0;
    }
  }
  // And the kinds the errors carry, through one operation.
  for (const Want& w : wants) {
    g_errno = w.err;
    g_fail = 1;
    auto r = p.client.write(bytes("x"));
    ASSERT_TRUE(r.is_err());
    // The loop above asks only whether an operation failed; this one checks that errno is
    // translated to the right kind and is still readable as the raw code.
    EXPECT_EQ(r.unwrap_err().kind(), w.kind);
    EXPECT_EQ(r.unwrap_err().raw_os_error(), Option<keel::i32>(w.err));
  }
  g_fail = 0;
  // Nothing written by the failures above reached the peer: only the successful sends did.
  ASSERT_TRUE(p.client.write_all(bytes("end")).is_ok());
}

namespace {
int connect_eintr_then_real(int f, const sockaddr* a, unsigned l) {
  if (g_fail > 0) return --g_fail, errno = EINTR, -1;
  return ::connect(f, a, l);
}
// The flags are passed on untouched, so the close-on-exec request still reaches the kernel; the
// test checks it on the accepted stream.
int accept_eintr_then_real(int f, sockaddr* a, unsigned* l, int fl) {
  if (g_fail > 0) return --g_fail, errno = EINTR, -1;
  return ::accept4(f, a, l, fl);
}
}  // namespace

TEST_F(Net, ConnectAndAcceptRetryEintr) {
  auto l = TcpListener::bind(loopback()).unwrap();
  libc::ScopedCall<decltype(libc::calls().connect)> c(libc::calls().connect, connect_eintr_then_real);
  libc::ScopedCall<decltype(libc::calls().accept4)> a(libc::calls().accept4, accept_eintr_then_real);
  // Three interruptions come before the real connect, so a success with the counter at 0 means
  // that the call was made four times. This differs from the reads and writes above, where one
  // EINTR is returned.
  g_fail = 3;
  auto s = TcpStream::connect(l.local_addr().unwrap());
  ASSERT_TRUE(s.is_ok());
  EXPECT_EQ(g_fail, 0);
  g_fail = 2;
  auto acc = l.accept();
  ASSERT_TRUE(acc.is_ok());
  EXPECT_EQ(g_fail, 0);
  EXPECT_TRUE(cloexec(acc->stream.as_raw_fd()));
  // A failing accept is reported and leaves no descriptor.
  libc::ScopedCall<decltype(libc::calls().accept4)> f(libc::calls().accept4,
                                                       [](int, sockaddr*, unsigned*, int) { return errno = EMFILE, -1; });
  // An error other than EINTR must end the retry loop, and `TcpListener::accept` passes it out
  // with its code intact.
  EXPECT_EQ(l.accept().unwrap_err().raw_os_error(), Option<keel::i32>(EMFILE));
}

namespace {
// Moves at most 7 bytes per call, so every transfer is a short count.
ssize_t short_send(int f, const void* b, keel::usize n, int fl) { return ::send(f, b, n < 7 ? n : 7, fl); }
ssize_t short_recv(int f, void* b, keel::usize n, int fl) { return ::recv(f, b, n < 7 ? n : 7, fl); }
// Works on copies of the header and its first entry, because the caller's are const, and sends at
// most 5 bytes of that entry. The caller must then resume in the middle of a part as well as step
// from one part to the next.
ssize_t short_sendmsg(int f, const msghdr* m, int fl) {
  msghdr c = *m;
  iovec one = m->msg_iov[0];
  if (one.iov_len > 5) one.iov_len = 5;
  c.msg_iov = &one;
  c.msg_iovlen = 1;
  return ::sendmsg(f, &c, fl);
}
}  // namespace

TEST_F(Net, ShortCountsLoseAndRepeatNothing) {
  Connected p = connect_pair(loopback());
  ::std::string data;
  // The letters repeat only after 78 bytes: i = 0, 26 and 52 give 'a', 'b' and 'c', and i = 78
  // gives 'a' again. A piece of up to 7 bytes lost or sent twice would shift the pattern and show
  // in the comparison.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26 + (i / 26) % 3);
  ::std::string got(data.size() * 2, '\0');
  {
    libc::ScopedCall<decltype(libc::calls().send)> s(libc::calls().send, short_send);
    libc::ScopedCall<decltype(libc::calls().recv)> r(libc::calls().recv, short_recv);
    libc::ScopedCall<decltype(libc::calls().sendmsg)> m(libc::calls().sendmsg, short_sendmsg);
    ::std::thread writer([&] {
      ASSERT_TRUE(p.client.write_all(bytes(data)).is_ok());
      ::std::string a = data.substr(0, 1000), b = data.substr(1000, 3000), c = data.substr(4000);
      // The parts hold 1000, 3000 and 1000 bytes, together the same 5000 as `data`. At 5 bytes a
      // call they need at least 1000 calls, while the plain write before them needs at least 715
      // at 7 bytes.
      io::IoSlice parts[3] = {io::IoSlice(bytes(a)), io::IoSlice(bytes(b)), io::IoSlice(bytes(c))};
      Slice<io::IoSlice> ps(parts, 3);
      ASSERT_TRUE(p.client.write_all_vectored(ps).is_ok());
    });
    // Reads both copies, 10000 bytes, as one stream while the writer is still sending, so the
    // short receives and the short sends overlap.
    ASSERT_TRUE(p.server.read_exact(Slice<u8>(reinterpret_cast<u8*>(got.data()), got.size())).is_ok());
    writer.join();
  }
  EXPECT_EQ(got, data + data);
}

TEST_F(Net, MulticastMembershipAndIpv6Options) {
  // Joining a group sends no traffic of its own; a machine without a multicast route refuses.
  auto s = UdpSocket::bind(SocketAddr(Ipv4Addr::UNSPECIFIED(), 0)).unwrap();
  Ipv4Addr group(239, 255, 77, 1);
  // The unspecified interface address leaves the choice of interface to the kernel, which needs a
  // route to decide.
  auto joined = s.join_multicast_v4(group, Ipv4Addr::UNSPECIFIED());
  if (joined.is_ok()) {
    EXPECT_TRUE(s.leave_multicast_v4(group, Ipv4Addr::UNSPECIFIED()).is_ok());
    // Leaving twice is the kernel's "not a member".
    EXPECT_EQ(s.leave_multicast_v4(group, Ipv4Addr::UNSPECIFIED()).unwrap_err().raw_os_error(),
              Option<keel::i32>(EADDRNOTAVAIL));
  } else {
    EXPECT_EQ(joined.unwrap_err().raw_os_error(), Option<keel::i32>(ENODEV));
  }
  auto six = UdpSocket::bind("[::1]:0");
  if (six.is_err()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(six->set_multicast_loop_v6(false).is_ok());
  EXPECT_FALSE(*six->multicast_loop_v6());
  ASSERT_TRUE(six->set_multicast_loop_v6(true).is_ok());
  EXPECT_TRUE(*six->multicast_loop_v6());
  auto g6 = *Ipv6Addr::from_str("ff02::1:3");
  auto j6 = six->join_multicast_v6(g6, 1);
  // Joining on interface 1 may be refused on some machines, so leaving is checked only after a
  // successful join.
  if (j6.is_ok()) EXPECT_TRUE(six->leave_multicast_v6(g6, 1).is_ok());
  auto l = TcpListener::bind("[::]:0");
  if (l.is_ok()) {
    auto only = l->only_v6();
    ASSERT_TRUE(only.is_ok());
  }
  // The kernel lets this option change only before the socket is bound, so a listener from
  // `TcpListener::bind` would be too late. A bare socket is wrapped instead.
  auto unbound_v6 = keel::std::sys::unix::net::Socket::new_raw(keel::std::sys::unix::net::Family::Inet6,
                                                               keel::std::sys::unix::net::Type::Stream)
                        .unwrap();
  keel::std::sys_common::net::TcpListener raw(::std::move(unbound_v6));
  ASSERT_TRUE(raw.set_only_v6(true).is_ok());
  EXPECT_TRUE(*raw.only_v6());
  ASSERT_TRUE(raw.set_only_v6(false).is_ok());
  EXPECT_FALSE(*raw.only_v6());
}

TEST_F(Net, DescriptorConversions) {
  auto l = TcpListener::bind(loopback()).unwrap();
  // `into_raw_fd` can be called only on an rvalue, hence the move. From here until `from_raw_fd`
  // no object owns the descriptor, and nothing would close it.
  int raw = ::std::move(l).into_raw_fd();
  EXPECT_GE(fcntl(raw, F_GETFD), 0);  // still open: ownership went to the caller
  // Takes the ownership back, so the descriptor is closed at the end of the test and TearDown's
  // count comes out even.
  TcpListener back = TcpListener::from_raw_fd(raw);
  EXPECT_EQ(back.as_fd().as_raw_fd(), raw);
  EXPECT_TRUE(back.local_addr().is_ok());
  auto u = UdpSocket::bind(loopback()).unwrap();
  int uraw = ::std::move(u).into_raw_fd();
  UdpSocket u2 = UdpSocket::from_raw_fd(uraw);
  EXPECT_TRUE(u2.local_addr().is_ok());
  // Taking -1 is misuse and panics.
  auto p = keel::std::panic::catch_unwind([] { return TcpStream::from_raw_fd(-1).as_raw_fd(); });
  EXPECT_TRUE(p.is_err());
}
