// The address of a Unix-domain socket: a path name, or unnamed (the client end of a
// connection, an unbound datagram socket). Debug: the path in debug form and " (pathname)", or
// "(unnamed)". `UCred`: the user, group and process id of a connected peer.
#pragma once

#include "keel/std/ffi/os_str.hpp"
#include "keel/std/sys/unix/unix_net.hpp"

namespace keel::std::os::unix::net {

namespace io = ::keel::std::io;
using ::keel::core::option::Option;
using ::keel::std::ffi::OsStr;

class KEEL_EXPORT SocketAddr {
 public:
  explicit SocketAddr(const sys::unix::unix_net::UnixAddrRaw& raw) noexcept : raw_(raw) {}
  // The address of a path ("paths must not contain interior null bytes", "path must be
  // shorter than SUN_LEN").
  static io::Result<SocketAddr> from_pathname(OsStr path);

  // Length 2 (nothing after the family) or a first path byte of 0.
  bool is_unnamed() const noexcept;
  // The path without its terminating NUL; nothing when unnamed.
  Option<OsStr> as_pathname() const noexcept;
  const sys::unix::unix_net::UnixAddrRaw& as_raw() const noexcept { return raw_; }
  u32 len() const noexcept { return raw_.len; }

 private:
  sys::unix::unix_net::UnixAddrRaw raw_;
};

struct UCred {
  u32 uid;
  u32 gid;
  Option<i32> pid;
};

}  // namespace keel::std::os::unix::net

namespace keel::core::fmt {
template <> struct Debug<::keel::std::os::unix::net::SocketAddr> {
  KEEL_EXPORT static Result fmt(const ::keel::std::os::unix::net::SocketAddr& a, Formatter& f);
};
template <> struct Debug<::keel::std::os::unix::net::UCred> {
  static Result fmt(const ::keel::std::os::unix::net::UCred& c, Formatter& f) {
    return f.debug_struct(Str("UCred")).field(Str("uid"), c.uid).field(Str("gid"), c.gid).field(Str("pid"), c.pid).finish();
  }
};
}  // namespace keel::core::fmt
