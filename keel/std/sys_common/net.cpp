/*
 * Converts socket addresses to and from the C records of the kernel, looks up host names, and
 * builds the TCP and UDP operations on a platform `Socket`. Outgoing addresses go through
 * `socket_addr_to_c`; those that come from the kernel or the resolver go through
 * `sockaddr_to_addr`. A connect or bind first makes a socket of the address's family and wraps it
 * in its public type only once every setup step has succeeded, so until then the local `Socket`
 * owns it. A lookup keeps the resolver's list and converts one entry per call of `next`.
 */
#include "keel/std/sys_common/net.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/fmt.hpp"
#include "keel/core/num/int_parse.hpp"
#include "keel/core/panicking.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys_common::net {

using core::option::None;
using core::result::Err;
using core::result::Ok;
using ::keel::std::net::SocketAddrV4;
using ::keel::std::net::SocketAddrV6;
using ::keel::std::sys::unix::net::Family;
using ::keel::std::sys::unix::net::Opt;
using ::keel::std::sys::unix::net::Timeout;
using ::keel::std::sys::unix::net::Type;
namespace libc = ::keel::std::sys::unix::libc;
namespace cio = ::keel::std::io::error::const_io_error;

// The storage's size is passed to the kernel as the room it may fill, and both record types are
// copied into its start, so it must be as large as the C type made to hold either.
static_assert(sizeof(AddrStorage) == sizeof(sockaddr_storage));

CAddr socket_addr_to_c(const SocketAddr& addr) noexcept {
  CAddr c;  // only the record's own bytes are written; the kernel reads no further than `len`
  if (addr.is_ipv4()) {
    sockaddr_in in;
    // Clears the padding at the end of `sockaddr_in` too, since the whole record is copied out
    // below.
    __builtin_memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = htons(addr.port());
    auto o = addr.v4().ip().octets();
    __builtin_memcpy(&in.sin_addr.s_addr, o.v, 4);
    __builtin_memcpy(c.storage.bytes, &in, sizeof in);
    c.len = sizeof in;
  } else {
    const SocketAddrV6& a = addr.v6();
    sockaddr_in6 in6;
    __builtin_memset(&in6, 0, sizeof in6);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(a.port());
    // Flow info and scope id are copied without a byte swap, and `sockaddr_to_addr` reads them
    // back the same way, so both survive a round trip.
    in6.sin6_flowinfo = a.flowinfo();
    in6.sin6_scope_id = a.scope_id();
    __builtin_memcpy(in6.sin6_addr.s6_addr, a.ip().octet_ptr(), 16);
    __builtin_memcpy(c.storage.bytes, &in6, sizeof in6);
    c.len = sizeof in6;
  }
  return c;
}

io::Result<SocketAddr> sockaddr_to_addr(const AddrStorage& storage, u32 len) {
  sa_family_t family;
  // The family decides which record the bytes hold, so it is read first. Copying it out avoids a
  // cast pointer, and `offsetof` finds it on systems that put a length byte ahead of it.
  __builtin_memcpy(&family, storage.bytes + offsetof(sockaddr, sa_family), sizeof family);
  if (family == AF_INET) {
    // Tested before the copy, because bytes past `len` may never have been written:
    // `recv_from_impl` passes storage that is mostly uninitialised.
    if (len < sizeof(sockaddr_in))
      core::panicking::panic("assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()",
                             core::panic::location::Location::caller());
    sockaddr_in in;
    __builtin_memcpy(&in, storage.bytes, sizeof in);
    u8 o[4];
    __builtin_memcpy(o, &in.sin_addr.s_addr, 4);
    return Ok(SocketAddr(SocketAddrV4(Ipv4Addr(o[0], o[1], o[2], o[3]), ntohs(in.sin_port))));
  }
  if (family == AF_INET6) {
    if (len < sizeof(sockaddr_in6))
      core::panicking::panic("assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()",
                             core::panic::location::Location::caller());
    sockaddr_in6 in6;
    __builtin_memcpy(&in6, storage.bytes, sizeof in6);
    u8 o[16];
    __builtin_memcpy(o, in6.sin6_addr.s6_addr, 16);
    return Ok(SocketAddr(SocketAddrV6(Ipv6Addr::from_octets(o), ntohs(in6.sin6_port), in6.sin6_flowinfo,
                                      in6.sin6_scope_id)));
  }
  return Err(io::Error(cio::INVALID_ARGUMENT));
}

namespace {
// The result of a getaddrinfo call: 0 is success, EAI_SYSTEM the error of errno, any other code
// the resolver's own text.
io::Result<void> cvt_gai(int code) {
  if (code == 0) return Ok();
  // errno has to be read before any other library call can overwrite it.
  if (code == EAI_SYSTEM) return Err(io::Error::last_os_error());
  const char* text = libc::calls().gai_strerror(code);
  // `gai_strerror` gives NUL-terminated text; the unwrap panics if that text is not UTF-8.
  Str detail = core::str::from_utf8(Slice<const u8>(reinterpret_cast<const u8*>(text), __builtin_strlen(text))).unwrap();
  return Err(io::Error::make(io::ErrorKind::Uncategorized,
                             ::keel::alloc::fmt::format("failed to lookup address information: {}", detail)));
}
}  // namespace

io::Result<LookupHost> LookupHost::try_from(Str host, u16 port) {
  // The resolver needs a terminating NUL, which a `Str` with its separate length does not promise.
  // The copy must live until `getaddrinfo` returns.
  auto c = ::keel::alloc::ffi::c_str::CString::make(host);
  if (c.is_err()) return Err(io::Error(::std::move(c).unwrap_err()));
  addrinfo hints;
  // A zeroed `ai_family` is AF_UNSPEC, which asks for IPv4 and IPv6 addresses alike.
  __builtin_memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // No service name is passed, so the entries carry no useful port; `next` puts in the caller's.
  // On failure `list` is not used and there is nothing to free.
  KEEL_TRY(cvt_gai(libc::calls().getaddrinfo(c->as_ptr(), nullptr, &hints, &list)));
  return Ok(LookupHost(list, port));
}

io::Result<LookupHost> LookupHost::try_from(Str s) {
  // The length doubles as the "not found" mark, since a real index is at most one less. An empty
  // string skips the loop and is rejected by the same test.
  usize colon = s.len();
  // `i` stays one past the byte examined, so the unsigned counter can stop at 0 without wrapping.
  for (usize i = s.len(); i > 0; --i)
    if (s.as_bytes()[i - 1] == ':') {
      colon = i - 1;
      break;
    }
  if (colon == s.len()) return Err(io::Error(cio::INVALID_SOCKET_ADDRESS));
  const char* p = s.data();
  // For "localhost:80" the length is 12 and the colon is at 9, so the port text starts at 10 and
  // has 12 - 9 - 1 = 2 bytes, and the host is the first 9.
  auto port = core::num::parse<u16>(Str(p + colon + 1, s.len() - colon - 1));
  if (port.is_err()) return Err(io::Error(cio::INVALID_PORT));
  return try_from(Str(p, colon), *port);
}

LookupHost::~LookupHost() {
  // Frees from `head_`, because `cur_` moves along the list and ends as null. A moved-from object
  // has a null head, so the list is freed just once.
  if (head_ != nullptr) libc::calls().freeaddrinfo(head_);
}

Option<SocketAddr> LookupHost::next() {
  while (cur_ != nullptr) {
    addrinfo* e = cur_;
    // Advances before the entry is judged, so each `continue` below moves on instead of looping on
    // the same entry.
    cur_ = e->ai_next;
    if (e->ai_addr == nullptr || (e->ai_family != AF_INET && e->ai_family != AF_INET6)) continue;
    AddrStorage st;
    // Caps the copy at the size of the local storage, whatever length the entry states.
    usize n = e->ai_addrlen < sizeof st ? e->ai_addrlen : sizeof st;
    __builtin_memset(&st, 0, sizeof st);
    __builtin_memcpy(st.bytes, e->ai_addr, n);
    auto a = sockaddr_to_addr(st, static_cast<u32>(n));
    if (a.is_err()) continue;
    SocketAddr addr = *a;
    addr.set_port(port_);
    return addr;
  }
  return None;
}

// ---- shared socket operations ----

namespace {
io::Result<SocketAddr> addr_of(const Socket& s, bool peer) {
  AddrStorage st;
  __builtin_memset(&st, 0, sizeof st);
  // Goes in as the room available and comes back as the length written, which `sockaddr_to_addr`
  // then checks.
  u32 len = sizeof st;
  if (peer) KEEL_TRY(s.peer_addr(&st, &len));
  else KEEL_TRY(s.socket_addr(&st, &len));
  return sockaddr_to_addr(st, len);
}
// Has to agree with the branch `socket_addr_to_c` takes, as the kernel refuses a bind or connect
// whose record is of the wrong family for the socket.
Family family_of(const SocketAddr& a) noexcept { return a.is_ipv4() ? Family::Inet : Family::Inet6; }
}  // namespace

io::Result<SocketAddr> SocketBase::socket_addr() const { return addr_of(inner_, false); }
io::Result<void> SocketBase::set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, Timeout::Read); }
io::Result<void> SocketBase::set_write_timeout(Option<Duration> d) const { return inner_.set_timeout(d, Timeout::Write); }
io::Result<Option<Duration>> SocketBase::read_timeout() const { return inner_.timeout(Timeout::Read); }
io::Result<Option<Duration>> SocketBase::write_timeout() const { return inner_.timeout(Timeout::Write); }
io::Result<void> SocketBase::set_ttl(u32 ttl) const {
  return inner_.setsockopt_int(Opt::ttl().level, Opt::ttl().name, static_cast<int>(ttl));
}
io::Result<u32> SocketBase::ttl() const {
  int v = KEEL_TRY(inner_.getsockopt_int(Opt::ttl().level, Opt::ttl().name));
  return Ok(static_cast<u32>(v));
}
io::Result<void> SocketBase::set_only_v6(bool on) const {
  return inner_.setsockopt_int(Opt::only_v6().level, Opt::only_v6().name, on ? 1 : 0);
}
io::Result<bool> SocketBase::only_v6() const {
  int v = KEEL_TRY(inner_.getsockopt_int(Opt::only_v6().level, Opt::only_v6().name));
  return Ok(v != 0);
}

// ---- TCP ----

io::Result<TcpStream> TcpStream::connect(const SocketAddr& addr) {
  Socket s = KEEL_TRY(Socket::new_raw(family_of(addr), Type::Stream));
  CAddr c = socket_addr_to_c(addr);
  KEEL_TRY(s.connect(&c.storage, c.len));
  return Ok(TcpStream(::std::move(s)));
}

io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
  Socket s = KEEL_TRY(Socket::new_raw(family_of(addr), Type::Stream));
  CAddr c = socket_addr_to_c(addr);
  KEEL_TRY(s.connect_timeout(&c.storage, c.len, timeout));
  return Ok(TcpStream(::std::move(s)));
}

io::Result<SocketAddr> TcpStream::peer_addr() const { return addr_of(inner_, true); }

io::Result<TcpStream> TcpStream::duplicate() const {
  Socket s = KEEL_TRY(inner_.duplicate());
  return Ok(TcpStream(::std::move(s)));
}

io::Result<TcpListener> TcpListener::bind(const SocketAddr& addr) {
  Socket s = KEEL_TRY(Socket::new_raw(family_of(addr), Type::Stream));
  // Has to come before the bind, which is when the option counts. Without it, restarting a server
  // can fail while old connections on the port are still in TIME_WAIT.
  KEEL_TRY(s.setsockopt_int(SOL_SOCKET, SO_REUSEADDR, 1));
  CAddr c = socket_addr_to_c(addr);
  KEEL_TRY(s.bind(&c.storage, c.len));
  // Follows the bind so that the listener gets the requested address and not a port picked by the
  // kernel.
  KEEL_TRY(s.listen(128));
  return Ok(TcpListener(::std::move(s)));
}

io::Result<Accepted> TcpListener::accept() const {
  AddrStorage st;
  __builtin_memset(&st, 0, sizeof st);
  u32 len = sizeof st;
  Socket s = KEEL_TRY(inner_.accept(&st, &len));
  SocketAddr a = KEEL_TRY(sockaddr_to_addr(st, len));
  return Ok(Accepted{TcpStream(::std::move(s)), a});
}

io::Result<TcpListener> TcpListener::duplicate() const {
  Socket s = KEEL_TRY(inner_.duplicate());
  return Ok(TcpListener(::std::move(s)));
}

// ---- UDP ----

io::Result<UdpSocket> UdpSocket::bind(const SocketAddr& addr) {
  Socket s = KEEL_TRY(Socket::new_raw(family_of(addr), Type::Dgram));
  CAddr c = socket_addr_to_c(addr);
  KEEL_TRY(s.bind(&c.storage, c.len));
  return Ok(UdpSocket(::std::move(s)));
}

io::Result<SocketAddr> UdpSocket::peer_addr() const { return addr_of(inner_, true); }

namespace {
io::Result<RecvFrom> recv_from_impl(const Socket& s, Slice<u8> buf, bool peek) {
  AddrStorage st;
  st.bytes[0] = st.bytes[1] = 0;  // the family reads as none if the kernel writes no address
  u32 len = sizeof st;
  // A count of 0 is a valid empty datagram, not an end of stream as it would be for TCP.
  usize n = KEEL_TRY(s.recv_from(buf, &st, &len, peek));
  SocketAddr a = KEEL_TRY(sockaddr_to_addr(st, len));
  return Ok(RecvFrom{n, a});
}
}  // namespace

io::Result<RecvFrom> UdpSocket::recv_from(Slice<u8> buf) const { return recv_from_impl(inner_, buf, false); }
io::Result<RecvFrom> UdpSocket::peek_from(Slice<u8> buf) const { return recv_from_impl(inner_, buf, true); }

io::Result<usize> UdpSocket::send_to(Slice<const u8> buf, const SocketAddr& dst) const {
  CAddr c = socket_addr_to_c(dst);
  return inner_.send_to(buf, &c.storage, c.len);
}

// Connecting a datagram socket sends nothing: it fixes the peer that `send` writes to and limits
// receiving to datagrams from that peer.
io::Result<void> UdpSocket::connect(const SocketAddr& addr) const {
  CAddr c = socket_addr_to_c(addr);
  return inner_.connect(&c.storage, c.len);
}

io::Result<UdpSocket> UdpSocket::duplicate() const {
  Socket s = KEEL_TRY(inner_.duplicate());
  return Ok(UdpSocket(::std::move(s)));
}

namespace {
// Callers may pass a bool, which becomes 0 or 1, or a full number, as `set_multicast_ttl_v4` does.
io::Result<void> set_flag(const Socket& s, Opt o, int v) { return s.setsockopt_int(o.level, o.name, v); }
io::Result<bool> get_flag(const Socket& s, Opt o) {
  int v = KEEL_TRY(s.getsockopt_int(o.level, o.name));
  return Ok(v != 0);
}
}  // namespace

io::Result<void> UdpSocket::set_broadcast(bool on) const { return set_flag(inner_, Opt::broadcast(), on); }
io::Result<bool> UdpSocket::broadcast() const { return get_flag(inner_, Opt::broadcast()); }
io::Result<void> UdpSocket::set_multicast_loop_v4(bool on) const { return set_flag(inner_, Opt::multicast_loop_v4(), on); }
io::Result<bool> UdpSocket::multicast_loop_v4() const { return get_flag(inner_, Opt::multicast_loop_v4()); }
io::Result<void> UdpSocket::set_multicast_ttl_v4(u32 ttl) const {
  return set_flag(inner_, Opt::multicast_ttl_v4(), static_cast<int>(ttl));
}
io::Result<u32> UdpSocket::multicast_ttl_v4() const {
  // Reads the int directly, since `get_flag` would reduce a TTL of 32 to true.
  int v = KEEL_TRY(inner_.getsockopt_int(Opt::multicast_ttl_v4().level, Opt::multicast_ttl_v4().name));
  return Ok(static_cast<u32>(v));
}
io::Result<void> UdpSocket::set_multicast_loop_v6(bool on) const { return set_flag(inner_, Opt::multicast_loop_v6(), on); }
io::Result<bool> UdpSocket::multicast_loop_v6() const { return get_flag(inner_, Opt::multicast_loop_v6()); }

namespace {
io::Result<void> mreq_v4(const Socket& s, int name, const Ipv4Addr& group, const Ipv4Addr& iface) {
  ip_mreq m;
  auto g = group.octets();
  auto i = iface.octets();
  __builtin_memcpy(&m.imr_multiaddr.s_addr, g.v, 4);
  __builtin_memcpy(&m.imr_interface.s_addr, i.v, 4);
  return s.setsockopt_raw(IPPROTO_IP, name, &m, sizeof m);
}
// Here the interface is an index in host order, not an address; 0 lets the kernel choose.
io::Result<void> mreq_v6(const Socket& s, int name, const Ipv6Addr& group, u32 iface) {
  ipv6_mreq m;
  __builtin_memcpy(m.ipv6mr_multiaddr.s6_addr, group.octet_ptr(), 16);
  m.ipv6mr_interface = iface;
  return s.setsockopt_raw(IPPROTO_IPV6, name, &m, sizeof m);
}
}  // namespace

io::Result<void> UdpSocket::join_multicast_v4(const Ipv4Addr& g, const Ipv4Addr& i) const {
  return mreq_v4(inner_, IP_ADD_MEMBERSHIP, g, i);
}
// Pass the same group and interface as in the join, because the kernel looks the membership up by
// them.
io::Result<void> UdpSocket::leave_multicast_v4(const Ipv4Addr& g, const Ipv4Addr& i) const {
  return mreq_v4(inner_, IP_DROP_MEMBERSHIP, g, i);
}
io::Result<void> UdpSocket::join_multicast_v6(const Ipv6Addr& g, u32 i) const {
  return mreq_v6(inner_, IPV6_ADD_MEMBERSHIP, g, i);
}
io::Result<void> UdpSocket::leave_multicast_v6(const Ipv6Addr& g, u32 i) const {
  return mreq_v6(inner_, IPV6_DROP_MEMBERSHIP, g, i);
}

}  // namespace keel::std::sys_common::net
