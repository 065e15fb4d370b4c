// Networking on loopback: TCP throughput with 64 KiB writes and the round trip of 64-byte
// messages (keel's TcpStream against raw POSIX sockets and Boost.Asio blocking sockets), UDP
// datagrams per second (UdpSocket against raw sendto/recvfrom), and parsing 10^6 address texts
// (keel's parser against inet_pton). The far end of every TCP connection is a raw POSIX thread,
// the same for every contender.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "keel/std/net/mod.hpp"

#if KEEL_BENCH_HAVE_BOOST
#include <boost/asio.hpp>
#endif

namespace {

using keel::u16;
using keel::u8;
using keel::usize;
using keel::core::slice::Slice;
using keel::std::net::Ipv4Addr;
using keel::std::net::Ipv6Addr;
using keel::std::net::SocketAddr;
using keel::std::net::TcpListener;
using keel::std::net::TcpStream;
using keel::std::net::UdpSocket;

// Each TCP benchmark starts a Far, connects to the port it reports and then times only the
// transfers, since connecting happens before the loop. The far thread runs until the client's side
// of the connection closes, and ~Far waits for that thread, so the client socket has to be closed
// before the Far is destroyed. The UDP benchmarks need no second thread: one thread sends from one
// socket and receives on another. The parsing benchmarks take their input from texts, which builds
// each address family's list once and gives both parsers the same strings.
constexpr usize CHUNK = 64 * 1024;
constexpr usize MSG = 64;

// Sink reads and discards; Echo sends back whatever it has read.
enum class Peer { Sink, Echo };

// A raw listener on 127.0.0.1 whose one accepted connection is drained or echoed by a thread.
struct Far {
  int listen_fd = -1;
  u16 port = 0;
  ::std::thread t;
  // The constructor binds to port 0, so the kernel picks a free port, and getsockname then reads
  // it back. The socket is already listening when the constructor returns, so a client can connect
  // even if the thread hasn't reached accept4 yet: the connection waits in the backlog.
  explicit Far(Peer mode) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The thread starts last, after the fields it reads are set. It keeps a pointer to this
    // object, which therefore must stay in place; the std::thread member and the declared
    // destructor leave Far neither copyable nor movable.
    t = ::std::thread([this, mode] {
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::std::vector<char> buf(CHUNK);
      for (;;) {
        // recv may return less than the size asked for. Echo sends back exactly the n bytes that
        // came, so the totals match even when a message arrives in parts. A result of 0 means the
        // client has closed, and ends the thread's loop.
        ssize_t n = ::recv(c, buf.data(), mode == Peer::Sink ? buf.size() : MSG, 0);
        if (n <= 0) break;
        if (mode == Peer::Echo) {
          ssize_t done = 0;
          while (done < n) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it,
            // SIGPIPE would by default end the whole process.
            ssize_t w = ::send(c, buf.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
            if (w <= 0) break;
            done += w;
          }
        }
      }
      ::close(c);
    });
  }
  // The join returns only after the client has closed its connection, since until then the thread
  // waits in recv. The listening socket is closed after the join because the thread uses it in
  // accept4.
  ~Far() {
    t.join();
    ::close(listen_fd);
  }
};

// Takes the port in host byte order, as Far::port holds it, and returns a descriptor that the
// caller must close. TCP_NODELAY turns off Nagle's algorithm, which could otherwise hold back
// small messages and distort the round-trip times.
int raw_connect(u16 port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Loops because send may take only part of the data; returns false as soon as a call fails.
bool raw_write_all(int fd, const char* p, usize n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<usize>(w);
  }
  return true;
}
// TCP keeps no message boundaries, so a 64-byte reply may come as 40 bytes and then 24: n goes
// from 64 to 24 to 0. If the peer closes before n reaches 0, the result is false.
bool raw_read_exact(int fd, char* p, usize n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<usize>(r);
  }
  return true;
}

// ---- TCP throughput ----

void tcp_throughput_keel(benchmark::State& state) {
  Far far(Peer::Sink);
  // s is declared after far and so is destroyed before it, which the join in ~Far depends on.
  auto s = TcpStream::connect(SocketAddr(Ipv4Addr::LOCALHOST(), far.port)).unwrap();
  (void)s.set_nodelay(true);
  ::std::vector<u8> buf(CHUNK, 'k');
  for (auto _ : state)
    if (s.write_all(Slice<const u8>(buf.data(), buf.size())).is_err()) state.SkipWithError("write");
  // This counts bytes handed to the socket, not bytes the far thread has already read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}
// Wall-clock time is used because the benchmark thread's CPU time would leave out the time it
// spends blocked on the far end.
BENCHMARK(tcp_throughput_keel)->Name("tcp_throughput_64k/keel")->UseRealTime();

void tcp_throughput_raw(benchmark::State& state) {
  Far far(Peer::Sink);
  int fd = raw_connect(far.port);
  ::std::vector<char> buf(CHUNK, 'r');
  for (auto _ : state)
    if (!raw_write_all(fd, buf.data(), buf.size())) state.SkipWithError("write");
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}
BENCHMARK(tcp_throughput_raw)->Name("tcp_throughput_64k/raw")->UseRealTime();

// ---- TCP round trip ----

void tcp_rtt_keel(benchmark::State& state) {
  Far far(Peer::Echo);
  auto s = TcpStream::connect(SocketAddr(Ipv4Addr::LOCALHOST(), far.port)).unwrap();
  (void)s.set_nodelay(true);
  u8 out[MSG], in[MSG];
  ::memset(out, 'k', MSG);
  for (auto _ : state) {
    // The read is tried only if the write succeeded, as no echo would come otherwise.
    if (s.write_all(Slice<const u8>(out, MSG)).is_err() || s.read_exact(Slice<u8>(in, MSG)).is_err())
      state.SkipWithError("round trip");
  }
}
BENCHMARK(tcp_rtt_keel)->Name("tcp_rtt_64/keel")->UseRealTime();

void tcp_rtt_raw(benchmark::State& state) {
  Far far(Peer::Echo);
  int fd = raw_connect(far.port);
  char out[MSG], in[MSG];
  ::memset(out, 'r', MSG);
  for (auto _ : state)
    if (!raw_write_all(fd, out, MSG) || !raw_read_exact(fd, in, MSG)) state.SkipWithError("round trip");
  ::close(fd);
}
BENCHMARK(tcp_rtt_raw)->Name("tcp_rtt_64/raw")->UseRealTime();

#if KEEL_BENCH_HAVE_BOOST
namespace asio = boost::asio;
void tcp_throughput_asio(benchmark::State& state) {
  Far far(Peer::Sink);
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), far.port));
  s.set_option(asio::ip::tcp::no_delay(true));
  ::std::vector<char> buf(CHUNK, 'a');
  // asio::write sends the whole buffer before returning, and this overload throws on failure, so
  // there is no result to check.
  for (auto _ : state) asio::write(s, asio::buffer(buf));
  s.close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}
BENCHMARK(tcp_throughput_asio)->Name("tcp_throughput_64k/asio")->UseRealTime();

void tcp_rtt_asio(benchmark::State& state) {
  Far far(Peer::Echo);
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), far.port));
  s.set_option(asio::ip::tcp::no_delay(true));
  char out[MSG], in[MSG];
  ::memset(out, 'a', MSG);
  for (auto _ : state) {
    asio::write(s, asio::buffer(out, MSG));
    // Like the raw version's read loop, asio::read returns only once all 64 bytes have arrived.
    asio::read(s, asio::buffer(in, MSG));
  }
  s.close();
}
BENCHMARK(tcp_rtt_asio)->Name("tcp_rtt_64/asio")->UseRealTime();
#endif

// ---- UDP: one datagram out and back in per iteration ----

void udp_keel(benchmark::State& state) {
  // Port 0 lets the kernel choose, so the real address of b has to be asked for before a can send
  // to it.
  auto a = UdpSocket::bind(SocketAddr(Ipv4Addr::LOCALHOST(), 0)).unwrap();
  auto b = UdpSocket::bind(SocketAddr(Ipv4Addr::LOCALHOST(), 0)).unwrap();
  SocketAddr to = b.local_addr().unwrap();
  u8 out[MSG], in[MSG];
  ::memset(out, 'u', MSG);
  for (auto _ : state) {
    if (a.send_to(Slice<const u8>(out, MSG), to).is_err()) state.SkipWithError("send_to");
    auto r = b.recv_from(Slice<u8>(in, MSG));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(udp_keel)->Name("udp_datagram_64/keel");

void udp_raw(benchmark::State& state) {
  auto make = [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  };
  // As in the keel version, both sockets get a port from the kernel, and getsockname finds the one
  // to send to.
  int a = make(), b = make();
  sockaddr_in to = {};
  socklen_t len = sizeof to;
  ::getsockname(b, reinterpret_cast<sockaddr*>(&to), &len);
  char out[MSG], in[MSG];
  ::memset(out, 'u', MSG);
  for (auto _ : state) {
    if (::sendto(a, out, MSG, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      state.SkipWithError("sendto");
    sockaddr_storage from;
    socklen_t fl = sizeof from;
    benchmark::DoNotOptimize(::recvfrom(b, in, MSG, 0, reinterpret_cast<sockaddr*>(&from), &fl));
  }
  ::close(a);
  ::close(b);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(udp_raw)->Name("udp_datagram_64/raw");

// ---- parsing 10^6 texts ----

const ::std::vector<::std::string>& texts(int family) {
  // The lists are static, so the returned reference stays valid and the million texts are built on
  // the first call for a family, before the caller's timed loop. The fixed seed gives the same
  // texts in every run.
  static ::std::vector<::std::string> v4, v6;
  auto& v = family == AF_INET ? v4 : v6;
  if (v.empty()) {
    ::std::mt19937 rng(7);
    for (int i = 0; i < 1000000; ++i) {
      unsigned char b[16];
      // About a quarter of the bytes are forced to zero, so that IPv6 addresses contain runs of
      // zero groups, which inet_ntop shortens to "::".
      for (auto& x : b) x = rng() % 4 == 0 ? 0 : static_cast<unsigned char>(rng());
      char buf[INET6_ADDRSTRLEN];
      inet_ntop(family, b, buf, sizeof buf);
      v.emplace_back(buf);
    }
  }
  return v;
}

template <int FAMILY>
void parse_keel(benchmark::State& state) {
  const auto& v = texts(FAMILY);
  for (auto _ : state) {
    usize ok = 0;
    for (const auto& s : v) {
      keel::core::str::Str t(s.data(), s.size());
      if constexpr (FAMILY == AF_INET) ok += Ipv4Addr::from_str(t).is_ok();
      else ok += Ipv6Addr::from_str(t).is_ok();
    }
    // Every text was produced by inet_ntop, so all of them must parse; a lower count means the
    // parser rejected a valid address.
    if (ok != v.size()) state.SkipWithError("parse");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
template <int FAMILY>
void parse_inet_pton(benchmark::State& state) {
  const auto& v = texts(FAMILY);
  for (auto _ : state) {
    usize ok = 0;
    unsigned char out[16];
    // inet_pton returns 1 only on success, and the comparison adds 1 or 0 to the count. out has
    // room for the 16 bytes of an IPv6 address; IPv4 fills 4.
    for (const auto& s : v) ok += inet_pton(FAMILY, s.c_str(), out) == 1;
    if (ok != v.size()) state.SkipWithError("parse");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(parse_keel<AF_INET>)->Name("parse_ipv4_1e6/keel")->Unit(benchmark::kMillisecond);
BENCHMARK(parse_inet_pton<AF_INET>)->Name("parse_ipv4_1e6/inet_pton")->Unit(benchmark::kMillisecond);
BENCHMARK(parse_keel<AF_INET6>)->Name("parse_ipv6_1e6/keel")->Unit(benchmark::kMillisecond);
BENCHMARK(parse_inet_pton<AF_INET6>)->Name("parse_ipv6_1e6/inet_pton")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
