/*
 * Turns path names into raw socket addresses and back. from_pathname leaves the path checks to
 * sockaddr_un and passes its error on; as_pathname rules out unnamed addresses first, then cuts
 * the stored bytes at the first NUL, and Debug prints that result.
 */
#include "keel/std/os/unix/net/addr.hpp"

#include "keel/core/fmt/builders.hpp"

namespace keel::std::os::unix::net {

using core::result::Ok;
using sys::unix::unix_net::SUN_PATH_OFFSET;

io::Result<SocketAddr> SocketAddr::from_pathname(OsStr path) {
  auto raw = KEEL_TRY(sys::unix::unix_net::sockaddr_un(path.as_bytes()));
  return Ok(SocketAddr(raw));
}

// The length is tested first, so path()[0] is read only when the address holds at least one byte
// after the family.
bool SocketAddr::is_unnamed() const noexcept { return raw_.len <= SUN_PATH_OFFSET || raw_.path()[0] == 0; }

Option<OsStr> SocketAddr::as_pathname() const noexcept {
  if (is_unnamed()) return core::option::None;
  // For "/a" the length is 2 + 2 + 1 = 5, so n is 3 and the scan stops at 2, before the NUL.
  usize n = raw_.len - SUN_PATH_OFFSET;
  if (n > sys::unix::unix_net::SUN_PATH_LEN) n = sys::unix::unix_net::SUN_PATH_LEN;
  // The kernel counts the terminating NUL; a path never holds one.
  usize end = 0;
  while (end < n && raw_.path()[end] != 0) ++end;
  return OsStr::from_bytes(core::slice::Slice<const u8>(raw_.path(), end));
}

}  // namespace keel::std::os::unix::net

namespace keel::core::fmt {
Result Debug<::keel::std::os::unix::net::SocketAddr>::fmt(const ::keel::std::os::unix::net::SocketAddr& a,
                                                          Formatter& f) {
  auto p = a.as_pathname();
  if (p.is_none()) return f.write_str(Str("(unnamed)"));
  KEEL_TRY(Debug<::keel::std::ffi::OsStr>::fmt(*p, f));
  return f.write_str(Str(" (pathname)"));
}
}  // namespace keel::core::fmt
