#include "keel/std/sys/unix/os.hpp"

#include <cerrno>

#include "keel/alloc/borrow.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix {

using ::keel::std::io::ErrorKind;

namespace {

inline constexpr int ERRNO_TABLE_LEN = 256;

struct KindTable {
  u8 kinds[ERRNO_TABLE_LEN];
};

constexpr KindTable make_kind_table() {
  KindTable t{};
  for (int i = 0; i < ERRNO_TABLE_LEN; ++i) t.kinds[i] = static_cast<u8>(ErrorKind::Uncategorized);
  auto set = [&](int e, ErrorKind k) { t.kinds[e] = static_cast<u8>(k); };
  set(EPERM, ErrorKind::PermissionDenied);
  set(ENOENT, ErrorKind::NotFound);
  set(EINTR, ErrorKind::Interrupted);
  set(E2BIG, ErrorKind::ArgumentListTooLong);
  set(EDEADLK, ErrorKind::Deadlock);
  set(ENOMEM, ErrorKind::OutOfMemory);
  set(EACCES, ErrorKind::PermissionDenied);
  set(EBUSY, ErrorKind::ResourceBusy);
  set(EEXIST, ErrorKind::AlreadyExists);
  set(EXDEV, ErrorKind::CrossesDevices);
  set(ENOTDIR, ErrorKind::NotADirectory);
  set(EISDIR, ErrorKind::IsADirectory);
  set(EINVAL, ErrorKind::InvalidInput);
  set(ETXTBSY, ErrorKind::ExecutableFileBusy);
  set(EFBIG, ErrorKind::FileTooLarge);
  set(ENOSPC, ErrorKind::StorageFull);
  set(ESPIPE, ErrorKind::NotSeekable);
  set(EROFS, ErrorKind::ReadOnlyFilesystem);
  set(EMLINK, ErrorKind::TooManyLinks);
  set(EPIPE, ErrorKind::BrokenPipe);
  set(EAGAIN, ErrorKind::WouldBlock);
  set(EWOULDBLOCK, ErrorKind::WouldBlock);
  set(EADDRINUSE, ErrorKind::AddrInUse);
  set(EADDRNOTAVAIL, ErrorKind::AddrNotAvailable);
  set(ENETDOWN, ErrorKind::NetworkDown);
  set(ENETUNREACH, ErrorKind::NetworkUnreachable);
  set(ECONNABORTED, ErrorKind::ConnectionAborted);
  set(ECONNRESET, ErrorKind::ConnectionReset);
  set(ENOTCONN, ErrorKind::NotConnected);
  set(ETIMEDOUT, ErrorKind::TimedOut);
  set(ECONNREFUSED, ErrorKind::ConnectionRefused);
  set(ELOOP, ErrorKind::FilesystemLoop);
  set(ENAMETOOLONG, ErrorKind::InvalidFilename);
  set(EHOSTUNREACH, ErrorKind::HostUnreachable);
  set(ENOTEMPTY, ErrorKind::DirectoryNotEmpty);
  set(EDQUOT, ErrorKind::FilesystemQuotaExceeded);
  set(ESTALE, ErrorKind::StaleNetworkFileHandle);
  set(ENOSYS, ErrorKind::Unsupported);
  return t;
}

constexpr KindTable KIND_TABLE = make_kind_table();

}  // namespace

ErrorKind decode_error_kind(i32 errno_code) noexcept {
  if (errno_code <= 0 || errno_code >= ERRNO_TABLE_LEN) return ErrorKind::Uncategorized;
  return static_cast<ErrorKind>(KIND_TABLE.kinds[errno_code]);
}

namespace os {

i32 errno_() noexcept { return errno; }

::keel::alloc::string::String error_string(i32 errno_code) {
  char buf[128];
  buf[0] = 0;
  if (libc::calls().strerror_r(errno_code, buf, sizeof buf) < 0)
    core::panicking::panic(core::str::Str("strerror_r failure"), KEEL_LOC("library/std/src/sys/unix/os", 0, 0));
  usize n = 0;
  while (n < sizeof buf && buf[n] != 0) ++n;
  // A message in a non-UTF-8 locale encoding is shown with U+FFFD for its invalid sequences
  // rather than failing: this runs while an error is being displayed, often inside a panic.
  ::keel::alloc::borrow::Cow text = ::keel::alloc::string::String::from_utf8_lossy(
      core::slice::Slice<const u8>(reinterpret_cast<const u8*>(buf), n));
  ::keel::alloc::string::String s = ::keel::alloc::string::String::with_capacity(text.len());
  s.push_str(text.as_str());
  return s;
}

}  // namespace os
}  // namespace keel::std::sys::unix
