/*
 * Builds the Unix socket types on top of one owned Socket. Functions taking a path first turn it
 * into a SocketAddr and then call their *_addr twin, so a bad path ends the call before a
 * descriptor exists. New sockets are set up while held in a local Socket and are moved into the
 * public type only after the last step succeeds. Addresses written by the kernel pass through
 * from_parts before they become a SocketAddr.
 */
#include "keel/std/os/unix/net/sockets.hpp"

#include "keel/core/fmt/builders.hpp"

namespace keel::std::os::unix::net {

using core::result::Err;
using core::result::Ok;
using sys::unix::net::Family;
using sys::unix::net::Timeout;
using sys::unix::net::Type;
namespace un = sys::unix::unix_net;

namespace {
enum class Which { Local, Peer };
// Shared by local_addr and peer_addr_impl. raw.len goes in by pointer along with the buffer,
// because the call writes back the length of the address it stored. from_parts then refuses an
// address of another family, which can occur when the socket was built from a foreign descriptor
// by from_raw_fd.
io::Result<SocketAddr> addr_of(const Socket& s, Which w) {
  un::UnixAddrRaw raw = un::empty_addr();
  if (w == Which::Local) KEEL_TRY(s.socket_addr(raw.bytes, &raw.len));
  else KEEL_TRY(s.peer_addr(raw.bytes, &raw.len));
  auto checked = KEEL_TRY(un::from_parts(raw));
  return Ok(SocketAddr(checked));
}
}  // namespace

io::Result<SocketAddr> UnixSocketBase::local_addr() const { return addr_of(inner_, Which::Local); }
io::Result<SocketAddr> UnixSocketBase::peer_addr_impl() const { return addr_of(inner_, Which::Peer); }
// A zero duration comes back as an error. Once a read timeout is set, a read that runs out of time
// fails with WouldBlock.
io::Result<void> UnixSocketBase::set_read_timeout(Option<Duration> d) const { return inner_.set_timeout(d, Timeout::Read); }
io::Result<void> UnixSocketBase::set_write_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, Timeout::Write);
}
io::Result<Option<Duration>> UnixSocketBase::read_timeout() const { return inner_.timeout(Timeout::Read); }
io::Result<Option<Duration>> UnixSocketBase::write_timeout() const { return inner_.timeout(Timeout::Write); }

// ---- streams ----

io::Result<UnixStream> UnixStream::connect(OsStr path) {
  SocketAddr a = KEEL_TRY(SocketAddr::from_pathname(path));
  return connect_addr(a);
}

io::Result<UnixStream> UnixStream::connect_addr(const SocketAddr& addr) {
  Socket s = KEEL_TRY(Socket::new_raw(Family::Unix, Type::Stream));
  // An early return here destroys `s`, which closes the new descriptor.
  KEEL_TRY(s.connect_once(addr.as_raw().bytes, addr.len()));
  return Ok(UnixStream(::std::move(s)));
}

io::Result<UnixStreamPair> UnixStream::pair() {
  auto p = KEEL_TRY(Socket::new_pair(Family::Unix, Type::Stream));
  // Both ends come from one call, so there is no path, no bind and no accept, and the two
  // addresses are unnamed.
  return Ok(UnixStreamPair{UnixStream(::std::move(p.a)), UnixStream(::std::move(p.b))});
}

io::Result<UCred> UnixStream::peer_cred() const {
  auto c = KEEL_TRY(un::peer_cred(inner_));
  return Ok(UCred{c.uid, c.gid, c.pid});
}

// The clone has its own descriptor but refers to the same open socket, so set_nonblocking, the
// timeouts and shutdown on one handle also affect the other. Closing one leaves the other open.
io::Result<UnixStream> UnixStream::try_clone() const {
  Socket s = KEEL_TRY(inner_.duplicate());
  return Ok(UnixStream(::std::move(s)));
}

// ---- listeners ----

io::Result<UnixListener> UnixListener::bind(OsStr path) {
  SocketAddr a = KEEL_TRY(SocketAddr::from_pathname(path));
  return bind_addr(a);
}

io::Result<UnixListener> UnixListener::bind_addr(const SocketAddr& addr) {
  Socket s = KEEL_TRY(Socket::new_raw(Family::Unix, Type::Stream));
  KEEL_TRY(s.bind(addr.as_raw().bytes, addr.len()));
  // listen has to follow bind: clients find the socket by the bound address, and they can connect
  // as soon as listen returns.
  KEEL_TRY(s.listen(128));
  return Ok(UnixListener(::std::move(s)));
}

// The raw address belongs to the connecting client. A client that did not bind its socket has no
// name, so the returned address is then unnamed.
io::Result<UnixAccepted> UnixListener::accept() const {
  un::UnixAddrRaw raw = un::empty_addr();
  Socket s = KEEL_TRY(inner_.accept(raw.bytes, &raw.len));
  // On failure `s` closes here, before the error goes back.
  auto checked = KEEL_TRY(un::from_parts(raw));
  return Ok(UnixAccepted{UnixStream(::std::move(s)), SocketAddr(checked)});
}

io::Result<UnixListener> UnixListener::try_clone() const {
  Socket s = KEEL_TRY(inner_.duplicate());
  return Ok(UnixListener(::std::move(s)));
}

// Accepts one connection per call. It has no end state: a failed accept comes back as Some(Err),
// never as None, so the caller decides when to stop. The listener is held by pointer and must stay
// in place while this object is used.
Option<io::Result<UnixStream>> UnixIncoming::next() {
  auto r = listener_->accept();
  if (r.is_err()) return Option<io::Result<UnixStream>>(io::Result<UnixStream>(Err(::std::move(r).unwrap_err())));
  // Only the stream is taken from the accepted pair; the client's address is dropped. Callers who
  // need it use accept.
  return Option<io::Result<UnixStream>>(io::Result<UnixStream>(Ok(::std::move(::std::move(r).unwrap().stream))));
}

// ---- datagrams ----

io::Result<UnixDatagram> UnixDatagram::bind(OsStr path) {
  SocketAddr a = KEEL_TRY(SocketAddr::from_pathname(path));
  return bind_addr(a);
}

// Datagram sockets have no listen step, so the socket can receive as soon as bind succeeds.
io::Result<UnixDatagram> UnixDatagram::bind_addr(const SocketAddr& addr) {
  Socket s = KEEL_TRY(Socket::new_raw(Family::Unix, Type::Dgram));
  KEEL_TRY(s.bind(addr.as_raw().bytes, addr.len()));
  return Ok(UnixDatagram(::std::move(s)));
}

// Without a bind the socket has no name: it can send, but a receiver sees an unnamed sender and
// cannot reply by address.
io::Result<UnixDatagram> UnixDatagram::unbound() {
  Socket s = KEEL_TRY(Socket::new_raw(Family::Unix, Type::Dgram));
  return Ok(UnixDatagram(::std::move(s)));
}

io::Result<UnixDatagramPair> UnixDatagram::pair() {
  auto p = KEEL_TRY(Socket::new_pair(Family::Unix, Type::Dgram));
  return Ok(UnixDatagramPair{UnixDatagram(::std::move(p.a)), UnixDatagram(::std::move(p.b))});
}

io::Result<void> UnixDatagram::connect(OsStr path) const {
  SocketAddr a = KEEL_TRY(SocketAddr::from_pathname(path));
  return connect_addr(a);
}

// Works on the existing socket instead of making a new one. It sets the peer that send uses and
// that peer_addr reports.
io::Result<void> UnixDatagram::connect_addr(const SocketAddr& addr) const {
  return inner_.connect_once(addr.as_raw().bytes, addr.len());
}

// The path is checked and converted on each call. To send repeatedly to one peer, build the
// SocketAddr once and use send_to_addr, or connect and use send.
io::Result<usize> UnixDatagram::send_to(Slice<const u8> buf, OsStr path) const {
  SocketAddr a = KEEL_TRY(SocketAddr::from_pathname(path));
  return send_to_addr(buf, a);
}

io::Result<usize> UnixDatagram::send_to_addr(Slice<const u8> buf, const SocketAddr& addr) const {
  return inner_.send_to(buf, addr.as_raw().bytes, addr.len());
}

namespace {
// With peek true the datagram stays queued and the next receive returns it again. The address is
// checked after the data has been received, so when from_parts refuses it the caller gets that
// error instead of the length.
io::Result<UnixRecvFrom> recv_from_impl(const Socket& s, Slice<u8> buf, bool peek) {
  un::UnixAddrRaw raw = un::empty_addr();
  usize n = KEEL_TRY(s.recv_from(buf, raw.bytes, &raw.len, peek));
  auto checked = KEEL_TRY(un::from_parts(raw));
  return Ok(UnixRecvFrom{n, SocketAddr(checked)});
}
}  // namespace

io::Result<UnixRecvFrom> UnixDatagram::recv_from(Slice<u8> buf) const { return recv_from_impl(inner_, buf, false); }
io::Result<UnixRecvFrom> UnixDatagram::peek_from(Slice<u8> buf) const { return recv_from_impl(inner_, buf, true); }

io::Result<UnixDatagram> UnixDatagram::try_clone() const {
  Socket s = KEEL_TRY(inner_.duplicate());
  return Ok(UnixDatagram(::std::move(s)));
}

}  // namespace keel::std::os::unix::net

namespace keel::core::fmt {

namespace {
// Shared by the three Debug forms. An address that cannot be read is left out instead of failing
// the output, so a datagram socket with no peer shows only fd and local. The `requires` test drops
// the peer branch at compile time for UnixListener, which has no peer_addr.
template <class S>
Result debug_socket(Str name, const S& s, bool with_peer, Formatter& f) {
  auto d = f.debug_struct(name);
  d.field(Str("fd"), s.as_raw_fd());
  auto local = s.local_addr();
  if (local.is_ok()) d.field(Str("local"), *local);
  if constexpr (requires { s.peer_addr(); }) {
    if (with_peer) {
      auto peer = s.peer_addr();
      if (peer.is_ok()) d.field(Str("peer"), *peer);
    }
  }
  return d.finish();
}
}  // namespace

Result Debug<::keel::std::os::unix::net::UnixStream>::fmt(const ::keel::std::os::unix::net::UnixStream& s, Formatter& f) {
  return debug_socket(Str("UnixStream"), s, true, f);
}
Result Debug<::keel::std::os::unix::net::UnixListener>::fmt(const ::keel::std::os::unix::net::UnixListener& s,
                                                            Formatter& f) {
  return debug_socket(Str("UnixListener"), s, false, f);
}
Result Debug<::keel::std::os::unix::net::UnixDatagram>::fmt(const ::keel::std::os::unix::net::UnixDatagram& s,
                                                            Formatter& f) {
  return debug_socket(Str("UnixDatagram"), s, true, f);
}

}  // namespace keel::core::fmt
