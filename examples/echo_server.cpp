// A small multi-threaded TCP server on keel's own threads and sockets, and its client.
//
//   echo_server serve [ADDR] [MAX]   listen on ADDR (default 127.0.0.1:0), print "listening on
//                                    ADDR", serve each connection on a thread of its own; stop
//                                    after MAX connections (default: never)
//   echo_server client ADDR TEXT     send TEXT, close the sending half, print what comes back
//
// A connection that starts with "GET " or "HEAD " is answered as HTTP/1.1 (a plain-text page
// naming the request line, then the connection closes); anything else is echoed back byte for
// byte until the client closes its sending half.
#include "keel/keel.hpp"
#include "keel/std/net/mod.hpp"

using namespace keel::prelude;
using keel::std::net::SocketAddr;
using keel::std::net::TcpListener;
using keel::std::net::TcpStream;
using keel::std::sys::unix::net::Shutdown;
namespace io = keel::std::io;

namespace {

bool starts_with(Slice<const u8> b, Str p) {
  if (b.len() < p.len()) return false;
  for (usize i = 0; i < p.len(); ++i)
    if (b[i] != static_cast<u8>(p.data()[i])) return false;
  return true;
}

// Reads the request head (up to the blank line, at most 8 KiB) and answers it.
io::Result<void> serve_http(TcpStream& s, Vec<u8> head) {
  u8 buf[1024];
  auto ends = [&] {
    for (usize i = 3; i < head.len(); ++i)
      if (head[i - 3] == '\r' && head[i - 2] == '\n' && head[i - 1] == '\r' && head[i] == '\n') return true;
    return false;
  };
  while (!ends() && head.len() < 8192) {
    usize n = KEEL_TRY(s.read(Slice<u8>(buf, sizeof buf)));
    if (n == 0) break;
    for (usize i = 0; i < n; ++i) head.push(buf[i]);
  }
  usize line_end = 0;
  while (line_end < head.len() && head[line_end] != '\r' && head[line_end] != '\n') ++line_end;
  Str line = keel::core::str::from_utf8(Slice<const u8>(head.data(), line_end)).unwrap_or(Str("(not UTF-8)"));
  bool is_head = starts_with(head, "HEAD ");
  String body = keel::format("keel echo server\nrequest: {}\n", line);
  String reply = keel::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", body.len());
  if (!is_head) reply.push_str(body.as_str());
  return s.write_all(reply.as_bytes());
}

io::Result<void> serve(TcpStream s) {
  u8 buf[16384];
  usize n = KEEL_TRY(s.read(Slice<u8>(buf, sizeof buf)));
  if (n == 0) return Ok();
  Slice<const u8> first(buf, n);
  if (starts_with(first, "GET ") || starts_with(first, "HEAD ")) {
    Vec<u8> head;
    for (u8 b : first) head.push(b);
    return serve_http(s, ::std::move(head));
  }
  for (;;) {
    KEEL_TRY(s.write_all(Slice<const u8>(buf, n)));
    n = KEEL_TRY(s.read(Slice<u8>(buf, sizeof buf)));
    if (n == 0) return Ok();
  }
}

int run_server(Str addr, u64 max) {
  auto l = TcpListener::bind(addr);
  if (l.is_err()) {
    eprintln("echo_server: cannot listen on {}: {}", addr, l.unwrap_err());
    return 1;
  }
  println("listening on {}", l->local_addr().unwrap());
  for (u64 served = 0; max == 0 || served < max; ++served) {
    auto a = l->accept();
    if (a.is_err()) {
      eprintln("echo_server: accept: {}", a.unwrap_err());
      continue;
    }
    // One thread per connection; the handle is dropped, so the thread runs on by itself.
    auto h = keel::std::thread::Builder().name("conn").spawn([s = ::std::move(a->stream)]() mutable {
      auto r = serve(::std::move(s));
      if (r.is_err() && r.unwrap_err().kind() != io::ErrorKind::ConnectionReset &&
          r.unwrap_err().kind() != io::ErrorKind::BrokenPipe)
        eprintln("echo_server: {}", r.unwrap_err());
    });
    if (h.is_err()) eprintln("echo_server: cannot start a thread: {}", h.unwrap_err());
  }
  // Let the last connections finish before the process ends.
  keel::std::thread::sleep(keel::core::time::Duration::from_millis(200));
  return 0;
}

int run_client(Str addr, Str text) {
  auto s = TcpStream::connect(addr);
  if (s.is_err()) {
    eprintln("echo_server: cannot connect to {}: {}", addr, s.unwrap_err());
    return 1;
  }
  if (s->write_all(text.as_bytes()).is_err() || s->shutdown(Shutdown::Write).is_err()) return 1;
  String back;
  if (s->read_to_string(back).is_err()) return 1;
  print("{}", back);
  return 0;
}

int run() {
  Vec<String> args;
  for (auto a = keel::std::env::args(); auto x = a.next();) args.push(::std::move(*x));
  if (args.len() >= 2 && args[1].as_str() == Str("serve")) {
    Str addr = args.len() >= 3 ? args[2].as_str() : Str("127.0.0.1:0");
    u64 max = args.len() >= 4 ? keel::core::num::parse<u64>(args[3].as_str()).unwrap_or(0) : 0;
    return run_server(addr, max);
  }
  if (args.len() == 4 && args[1].as_str() == Str("client")) return run_client(args[2].as_str(), args[3].as_str());
  eprintln("usage: echo_server serve [ADDR] [MAX] | client ADDR TEXT");
  return 2;
}

}  // namespace

KEEL_MAIN(run)
