// The platform half of TCP and UDP: the C socket-address records, name lookup over
// getaddrinfo (`LookupHost`), and `TcpStream`, `TcpListener`, `UdpSocket` over one platform
// `Socket` each. The public `std::net` types wrap these and add the `ToSocketAddrs` forms.
//
// Every failure is an `io::Error`: the OS error of the failing call, or one of the fixed
// records ("invalid socket address", "invalid port value", "failed to lookup address
// information: ...", "invalid argument"). A socket made for a failed connect or bind is closed
// before the error is returned. All operations take a const reference: several threads may use
// one socket at once, and the kernel orders what they do.
#pragma once

#include "keel/std/net/socket_addr.hpp"
#include "keel/std/sys/unix/net.hpp"

struct addrinfo;

namespace keel::std::sys_common::net {

namespace io = ::keel::std::io;
using ::keel::core::option::Option;
using ::keel::core::slice::Slice;
using ::keel::core::str::Str;
using ::keel::core::time::Duration;
using ::keel::std::net::IpAddr;
using ::keel::std::net::Ipv4Addr;
using ::keel::std::net::Ipv6Addr;
using ::keel::std::net::SocketAddr;
using ::keel::std::sys::unix::net::AddrStorage;
using ::keel::std::sys::unix::net::Shutdown;
using ::keel::std::sys::unix::net::Socket;

// The C record of `addr` (`sockaddr_in` or `sockaddr_in6`, built field by field) and its length.
struct CAddr {
  AddrStorage storage;
  u32 len;
};
KEEL_EXPORT CAddr socket_addr_to_c(const SocketAddr& addr) noexcept;
// Back from a record the kernel filled: V4 needs at least 16 bytes and V6 at least 28 (shorter
// panics with the assertion text); any other family is "invalid argument".
KEEL_EXPORT io::Result<SocketAddr> sockaddr_to_addr(const AddrStorage& storage, u32 len);

// The addresses `getaddrinfo` finds for a host, each with the given port. Owns the list and
// frees it when destroyed. Yields only IPv4 and IPv6 entries.
class KEEL_EXPORT LookupHost {
 public:
  // Resolves `host` (stream hints, so each address comes once). A NUL in `host` is the C-string
  // error; a failure is "failed to lookup address information: " and the resolver's text, or the
  // OS error for EAI_SYSTEM.
  static io::Result<LookupHost> try_from(Str host, u16 port);
  // "host:port", split at the last ':' ("invalid socket address" without one, "invalid port
  // value" when the rest is not a decimal 16-bit number).
  static io::Result<LookupHost> try_from(Str host_and_port);
  LookupHost(LookupHost&& o) noexcept : head_(o.head_), cur_(o.cur_), port_(o.port_) { o.head_ = o.cur_ = nullptr; }
  LookupHost& operator=(LookupHost&&) = delete;
  ~LookupHost();
  u16 port() const noexcept { return port_; }
  Option<SocketAddr> next();

 private:
  LookupHost(::addrinfo* head, u16 port) noexcept : head_(head), cur_(head), port_(port) {}
  ::addrinfo* head_;
  ::addrinfo* cur_;
  u16 port_;
};

// The part every socket type shares: addresses, timeouts, errors, blocking, cloning.
class KEEL_EXPORT SocketBase {
 public:
  explicit SocketBase(Socket s) noexcept : inner_(::std::move(s)) {}
  const Socket& socket() const noexcept { return inner_; }
  Socket into_socket() && noexcept { return ::std::move(inner_); }

  io::Result<SocketAddr> socket_addr() const;
  io::Result<void> set_read_timeout(Option<Duration> d) const;
  io::Result<void> set_write_timeout(Option<Duration> d) const;
  io::Result<Option<Duration>> read_timeout() const;
  io::Result<Option<Duration>> write_timeout() const;
  io::Result<void> set_ttl(u32 ttl) const;
  io::Result<u32> ttl() const;
  io::Result<void> set_only_v6(bool on) const;
  io::Result<bool> only_v6() const;
  io::Result<Option<io::Error>> take_error() const { return inner_.take_error(); }
  io::Result<void> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

 protected:
  Socket inner_;
};

class KEEL_EXPORT TcpStream : public SocketBase {
 public:
  explicit TcpStream(Socket s) noexcept : SocketBase(::std::move(s)) {}
  static io::Result<TcpStream> connect(const SocketAddr& addr);
  static io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);

  io::Result<SocketAddr> peer_addr() const;
  io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }
  io::Result<usize> write(Slice<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const { return inner_.write_vectored(bufs); }
  io::Result<void> shutdown(Shutdown how) const { return inner_.shutdown(how); }
  io::Result<TcpStream> duplicate() const;
  io::Result<void> set_nodelay(bool on) const { return inner_.set_nodelay(on); }
  io::Result<bool> nodelay() const { return inner_.nodelay(); }
  io::Result<void> set_linger(Option<Duration> d) const { return inner_.set_linger(d); }
  io::Result<Option<Duration>> linger() const { return inner_.linger(); }
};

struct Accepted;

class KEEL_EXPORT TcpListener : public SocketBase {
 public:
  explicit TcpListener(Socket s) noexcept : SocketBase(::std::move(s)) {}
  // SO_REUSEADDR on, bind, listen with a backlog of 128.
  static io::Result<TcpListener> bind(const SocketAddr& addr);
  // One accept (retried on EINTR); the new socket is close-on-exec.
  io::Result<Accepted> accept() const;
  io::Result<TcpListener> duplicate() const;
};

struct Accepted {
  TcpStream stream;
  SocketAddr addr;
};

struct RecvFrom {
  usize len;
  SocketAddr addr;
};

class KEEL_EXPORT UdpSocket : public SocketBase {
 public:
  explicit UdpSocket(Socket s) noexcept : SocketBase(::std::move(s)) {}
  static io::Result<UdpSocket> bind(const SocketAddr& addr);

  io::Result<SocketAddr> peer_addr() const;
  io::Result<RecvFrom> recv_from(Slice<u8> buf) const;
  io::Result<RecvFrom> peek_from(Slice<u8> buf) const;
  io::Result<usize> send_to(Slice<const u8> buf, const SocketAddr& dst) const;
  io::Result<void> connect(const SocketAddr& addr) const;
  io::Result<usize> send(Slice<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> recv(Slice<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> peek(Slice<u8> buf) const { return inner_.peek(buf); }
  io::Result<UdpSocket> duplicate() const;

  io::Result<void> set_broadcast(bool on) const;
  io::Result<bool> broadcast() const;
  io::Result<void> set_multicast_loop_v4(bool on) const;
  io::Result<bool> multicast_loop_v4() const;
  io::Result<void> set_multicast_ttl_v4(u32 ttl) const;
  io::Result<u32> multicast_ttl_v4() const;
  io::Result<void> set_multicast_loop_v6(bool on) const;
  io::Result<bool> multicast_loop_v6() const;
  io::Result<void> join_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface) const;
  io::Result<void> leave_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface) const;
  io::Result<void> join_multicast_v6(const Ipv6Addr& group, u32 iface) const;
  io::Result<void> leave_multicast_v6(const Ipv6Addr& group, u32 iface) const;
};

}  // namespace keel::std::sys_common::net
