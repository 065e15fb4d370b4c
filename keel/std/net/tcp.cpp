/*
 * Joins the public TCP types to the `sys_common` sockets beneath them and prints those types for
 * debugging. `KEEL_TRY` hands a failure straight back to the caller, so a wrapper is built only
 * around a socket that was really obtained, and the move leaves one owner for its descriptor.
 * `connect_one` and `bind_one` deal with a single address; the header's templates run them over an
 * address list.
 */
#include "keel/std/net/tcp.hpp"

#include "keel/core/fmt/builders.hpp"

namespace keel::std::net {

using core::result::Ok;

io::Result<TcpStream> TcpStream::connect_one(const SocketAddr& a) {
  auto s = KEEL_TRY(sys_common::net::TcpStream::connect(a));
  return Ok(TcpStream(::std::move(s)));
}

io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
  auto s = KEEL_TRY(sys_common::net::TcpStream::connect_timeout(addr, timeout));
  return Ok(TcpStream(::std::move(s)));
}

io::Result<TcpStream> TcpStream::try_clone() const {
  auto s = KEEL_TRY(inner_.duplicate());
  return Ok(TcpStream(::std::move(s)));
}

io::Result<TcpListener> TcpListener::bind_one(const SocketAddr& a) {
  auto l = KEEL_TRY(sys_common::net::TcpListener::bind(a));
  return Ok(TcpListener(::std::move(l)));
}

io::Result<TcpAccepted> TcpListener::accept() const {
  auto r = KEEL_TRY(inner_.accept());
  return Ok(TcpAccepted{TcpStream(::std::move(r.stream)), r.addr});
}

io::Result<TcpListener> TcpListener::try_clone() const {
  auto l = KEEL_TRY(inner_.duplicate());
  return Ok(TcpListener(::std::move(l)));
}

// An accept error comes out as Some(Err), not None, so a loop that stops at None would not stop on
// a failure. The peer's address is dropped here.
Option<io::Result<TcpStream>> Incoming::next() {
  auto r = listener_->accept();
  if (r.is_err()) return Option<io::Result<TcpStream>>(io::Result<TcpStream>(core::result::Err(::std::move(r).unwrap_err())));
  return Option<io::Result<TcpStream>>(io::Result<TcpStream>(Ok(::std::move(::std::move(r).unwrap().stream))));
}

}  // namespace keel::std::net

namespace keel::core::fmt {

// An address that cannot be read is left out rather than failing the print, so an unconnected
// stream still shows its descriptor.
Result Debug<::keel::std::net::TcpStream>::fmt(const ::keel::std::net::TcpStream& s, Formatter& f) {
  auto d = f.debug_struct(Str("TcpStream"));
  auto local = s.local_addr();
  if (local.is_ok()) d.field(Str("addr"), *local);
  auto peer = s.peer_addr();
  if (peer.is_ok()) d.field(Str("peer"), *peer);
  d.field(Str("fd"), s.as_raw_fd());
  return d.finish();
}

Result Debug<::keel::std::net::TcpListener>::fmt(const ::keel::std::net::TcpListener& s, Formatter& f) {
  auto d = f.debug_struct(Str("TcpListener"));
  auto local = s.local_addr();
  if (local.is_ok()) d.field(Str("addr"), *local);
  d.field(Str("fd"), s.as_raw_fd());
  return d.finish();
}

Result Debug<::keel::std::net::Incoming>::fmt(const ::keel::std::net::Incoming& s, Formatter& f) {
  return f.debug_struct(Str("Incoming")).field(Str("listener"), s.listener()).finish();
}

}  // namespace keel::core::fmt
