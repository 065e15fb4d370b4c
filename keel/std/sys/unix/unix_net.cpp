/*
 * Builds and checks Unix-domain socket addresses as raw bytes plus a length, and reads a peer's
 * credentials. `sockaddr_un` makes an address from a path; `empty_addr` makes a buffer for the
 * kernel to fill, and `from_parts` then validates what came back.
 */
#include "keel/std/sys/unix/unix_net.hpp"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::sys::unix::unix_net {

using core::result::Err;
using core::result::Ok;
namespace cio = ::keel::std::io::error::const_io_error;

// The header spells these numbers out itself; a platform with another layout fails to compile
// here, since the whole-record copy below depends on them.
static_assert(offsetof(struct ::sockaddr_un, sun_path) == SUN_PATH_OFFSET);
static_assert(sizeof(::sockaddr_un::sun_path) == SUN_PATH_LEN);
static_assert(sizeof(UnixAddrRaw::bytes) == sizeof(struct ::sockaddr_un));

UnixAddrRaw empty_addr() noexcept {
  UnixAddrRaw r;
  __builtin_memset(r.bytes, 0, sizeof r.bytes);
  r.len = sizeof(struct ::sockaddr_un);
  return r;
}

io::Result<UnixAddrRaw> sockaddr_un(Slice<const u8> path) {
  for (u8 b : path)
    if (b == 0) return Err(io::Error(cio::PATH_INTERIOR_NUL));
  if (path.len() >= SUN_PATH_LEN) return Err(io::Error(cio::PATH_TOO_LONG));
  struct ::sockaddr_un a;
  __builtin_memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // The zeroed record already supplies the NUL after the path.
  if (path.len() != 0) __builtin_memcpy(a.sun_path, path.data(), path.len());
  UnixAddrRaw r;
  __builtin_memcpy(r.bytes, &a, sizeof a);
  // A 6-byte path gives 2 + 6 + 1 = 9.
  r.len = static_cast<u32>(SUN_PATH_OFFSET + path.len() + (path.len() != 0 ? 1 : 0));
  return Ok(r);
}

io::Result<UnixAddrRaw> from_parts(const UnixAddrRaw& raw) {
  UnixAddrRaw r = raw;
  // Tested before the family, because a zero-length address carries no family to check.
  if (r.len == 0) {
    r.len = SUN_PATH_OFFSET;
    return Ok(r);
  }
  if (r.family() != AF_UNIX) return Err(io::Error(cio::NOT_A_UNIX_SOCKET));
  return Ok(r);
}

io::Result<UCredRaw> peer_cred(const Socket& s) {
  UCredRaw c{1, 1, core::option::None};
  if (stand_in::getpeereid(s.as_raw_fd(), &c.uid, &c.gid) != 0) return Err(io::Error::last_os_error());
  i32 pid = 0;
  u32 size = sizeof pid;
  // Any Ok result has a pid: failing to read it fails the whole call.
  if (stand_in::local_peerpid(s.as_raw_fd(), &pid, &size) == 0 && size == sizeof pid) {
    c.pid = pid;
    return Ok(c);
  }
  return Err(io::Error::last_os_error());
}

}  // namespace keel::std::sys::unix::unix_net
