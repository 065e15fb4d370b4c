// The platform half of Unix-domain sockets: the `sockaddr_un` record and its length rules, the
// family check on addresses the kernel hands back, and the peer's credentials.
//
// This system's `sun_path` holds 108 bytes (there is no `sun_len` byte; `sun_family` takes the
// first two), so a path must be at most 107 bytes to leave room for its NUL.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/std/sys/unix/net.hpp"

namespace keel::std::sys::unix::unix_net {

namespace io = ::keel::std::io;
using ::keel::core::option::Option;
using ::keel::core::slice::Slice;
using net::Socket;

inline constexpr usize SUN_PATH_OFFSET = 2;
inline constexpr usize SUN_PATH_LEN = 108;

// A `sockaddr_un` as raw bytes and the length passed to or returned by the kernel.
struct UnixAddrRaw {
  alignas(2) u8 bytes[SUN_PATH_OFFSET + SUN_PATH_LEN];
  u32 len;
  u16 family() const noexcept { return static_cast<u16>(bytes[0] | bytes[1] << 8); }
  const u8* path() const noexcept { return bytes + SUN_PATH_OFFSET; }
};

// The record for `path`: "paths must not contain interior null bytes", "path must be shorter
// than SUN_LEN" (108 bytes or more here). Length: 2 + the path + its NUL; 2 for an empty path.
KEEL_EXPORT io::Result<UnixAddrRaw> sockaddr_un(Slice<const u8> path);
// An empty record of full size, ready for accept/recvfrom/getsockname/getpeername.
KEEL_EXPORT UnixAddrRaw empty_addr() noexcept;
// The check after the kernel filled `raw`: length 0 means unnamed (2); another family than
// AF_UNIX is "file descriptor did not correspond to a Unix socket".
KEEL_EXPORT io::Result<UnixAddrRaw> from_parts(const UnixAddrRaw& raw);

struct UCredRaw {
  u32 uid, gid;
  Option<i32> pid;
};
// The peer's user and group (`getpeereid`), then its process id (`LOCAL_PEERPID`).
KEEL_EXPORT io::Result<UCredRaw> peer_cred(const Socket& s);

}  // namespace keel::std::sys::unix::unix_net
