/*
 * Maps error numbers to kinds and messages, and gives access to the environment, the current
 * directory and a few well-known paths. Error kinds come from a table built at compile time, so
 * looking one up takes no lock. Environment readers copy what they need while sharing `ENV_LOCK`,
 * and writers hold it alone. `home_dir` and `temp_dir` ask `getenv` first and then use their
 * fallbacks. Strings go into C calls as NUL-terminated copies and come back as owned bytes, so
 * results do not point into C library memory.
 */
#include "keel/std/sys/unix/os.hpp"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include "keel/alloc/borrow.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/alloc/ffi/c_str.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::sys::unix {

using ::keel::std::io::ErrorKind;

namespace {

// One more than the highest error number the table can hold. Naming a larger one in
// `make_kind_table` fails to compile, since the out-of-range write happens during constant
// evaluation.
inline constexpr int ERRNO_TABLE_LEN = 256;

struct KindTable {
  u8 kinds[ERRNO_TABLE_LEN];
};

constexpr KindTable make_kind_table() {
  KindTable t{};
  // Every slot gets a kind before the named ones are set, so a number without a mapping reads as
  // `Uncategorized` and not as whichever kind has the value 0.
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
  // The bounds check must come before the indexing: the number can be any i32, including negatives
  // and values past the table.
  if (errno_code <= 0 || errno_code >= ERRNO_TABLE_LEN) return ErrorKind::Uncategorized;
  return static_cast<ErrorKind>(KIND_TABLE.kinds[errno_code]);
}

namespace os {

i32 errno_() noexcept { return errno; }

::keel::alloc::string::String error_string(i32 errno_code) {
  char buf[128];
  buf[0] = 0;
  // Only a negative result panics. A positive one, such as the code for an unknown number, goes on
  // with whatever text the call left in `buf`; the zero stored beforehand makes that an empty
  // string if nothing was written.
  if (libc::calls().strerror_r(errno_code, buf, sizeof buf) < 0)
    core::panicking::panic(core::str::Str("strerror_r failure"), KEEL_LOC_HERE("library/std/src/sys/unix/os"));
  // The scan is bounded by the buffer as well as by the NUL, so it cannot run past the end if the
  // text is unterminated.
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

// ---------------------------------------------------------------------------------------------
// Environment

namespace {
namespace io = ::keel::std::io;
using ::keel::alloc::ffi::c_str::CString;
using ::keel::alloc::vec::Vec;
using core::slice::Slice;

// Copies exactly `n` bytes and needs no terminator, so it also serves for pieces cut out of the
// middle of a string.
OsString copy_bytes(const char* p, usize n) {
  Vec<u8> v = Vec<u8>::with_capacity(n);
  v.extend_from_slice(Slice<const u8>(reinterpret_cast<const u8*>(p), n));
  return OsString(os_str::Buf(::std::move(v)));
}

// A C string of `s`, or the NUL-in-data error.
core::result::Result<CString, io::Error> c_string(OsStr s) {
  // A NUL inside the data would make C see a shorter string, so the conversion fails and the
  // caller gets an error instead of acting on a truncated name.
  auto c = CString::make(s.as_bytes());
  if (c.is_err()) return core::result::Err(io::Error(io::error::const_io_error::NUL_IN_DATA));
  return core::result::Ok(::std::move(c).unwrap_unchecked());
}

// How many read holds of ENV_LOCK this thread has. glibc blocks forever when a thread that
// holds a read lock asks for the write lock, so the write guard checks this first and panics
// instead of hanging.
constinit thread_local u32 ENV_READ_DEPTH = 0;

// Holds the lock for writing for its whole scope. The depth check must precede `write()`, since
// afterwards the thread would already be blocked. It sees only read holds taken through
// `EnvReadGuard`; a direct `ENV_LOCK.l.read()` would go uncounted.
struct EnvWriteGuard {
  EnvWriteGuard() {
    if (ENV_READ_DEPTH != 0)
      core::panicking::panic(core::str::Str("rwlock write lock would result in deadlock"),
                             KEEL_LOC_HERE("library/std/src/sys/unix/locks/pthread_rwlock"));
    ENV_LOCK.l.write();
  }
  ~EnvWriteGuard() { ENV_LOCK.l.write_unlock(); }
};
}  // namespace

// Constant initialisation makes the lock usable from static constructors in other source files,
// whatever order they run in.
constinit locks::pthread_rwlock::StaticRwLock ENV_LOCK{};

// The count goes up only once the lock is held, and the destructor lowers it before unlocking.
// Nested guards on one thread add up, so the write check stays active until the last of them is
// gone. A guard must be destroyed on the thread that created it, because the count is per thread.
EnvReadGuard::EnvReadGuard() {
  ENV_LOCK.l.read();
  ++ENV_READ_DEPTH;
}
EnvReadGuard::~EnvReadGuard() {
  --ENV_READ_DEPTH;
  ENV_LOCK.l.read_unlock();
}

Env env() {
  Vec<Env::Item> items;
  {
    // The inner scope ends the read hold as soon as the copies are made, so the caller can iterate
    // over the result and call `setenv` without a deadlock panic.
    EnvReadGuard guard;
    // Fetched after taking the lock, because `setenv` may move the array when it grows.
    char** environ_ = *stand_in::NSGetEnviron();
    if (environ_ != nullptr) {
      for (char** e = environ_; *e != nullptr; ++e) {
        const char* entry = *e;
        usize len = __builtin_strlen(entry);
        // Besides skipping empty entries, this keeps `len - 1` below from wrapping to a huge size.
        if (len == 0) continue;
        // The name may begin with "=": look for the separator from the second byte on.
        const void* eq = __builtin_memchr(entry + 1, '=', len - 1);
        if (eq == nullptr) continue;
        // For "A=b", `at` is 1, giving "A" and "b". For "=A=b" the search starts after the first
        // byte, so `at` is 2, giving "=A" and "b". "=x" has no second separator and is skipped.
        usize at = static_cast<usize>(static_cast<const char*>(eq) - entry);
        items.push(Env::Item(copy_bytes(entry, at), copy_bytes(entry + at + 1, len - at - 1)));
      }
    }
  }
  return Env(::std::move(items));
}

core::option::Option<OsString> getenv(OsStr name) {
  auto key = CString::make(name.as_bytes());
  if (key.is_err()) return core::option::None;  // no variable can have such a name
  // Must stay alive until `copy_bytes` is done: the returned pointer refers to the environment
  // itself, which a writer may change or free.
  EnvReadGuard guard;
  const char* v = libc::calls().getenv(key->as_ptr());
  if (v == nullptr) return core::option::None;
  return copy_bytes(v, __builtin_strlen(v));
}

io::Result<void> setenv(OsStr name, OsStr value) {
  CString k = KEEL_TRY(c_string(name));
  CString v = KEEL_TRY(c_string(value));
  // Both C strings are built before the lock is taken, so a NUL error never touches it and writers
  // hold it only for the C call. On failure the error is constructed before the guard's destructor
  // runs, so unlocking cannot disturb errno.
  EnvWriteGuard guard;
  if (libc::calls().setenv(k.as_ptr(), v.as_ptr(), 1) == -1) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok();
}

io::Result<void> unsetenv(OsStr name) {
  CString k = KEEL_TRY(c_string(name));
  EnvWriteGuard guard;
  if (libc::calls().unsetenv(k.as_ptr()) == -1) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok();
}

// ---------------------------------------------------------------------------------------------
// Directories

io::Result<::keel::std::path::PathBuf> getcwd() {
  Vec<u8> buf = Vec<u8>::with_capacity(512);
  for (;;) {
    char* p = reinterpret_cast<char*>(buf.data());
    if (libc::calls().getcwd(p, buf.capacity()) != nullptr) {
      // The C call wrote straight into spare capacity, so the vector learns its length only here,
      // without the NUL.
      buf.set_len(__builtin_strlen(p));
      buf.shrink_to_fit();
      return core::result::Ok(::keel::std::path::PathBuf(OsString(os_str::Buf(::std::move(buf)))));
    }
    // Read before anything else can change errno.
    int e = errno;
    if (e != ERANGE) return core::result::Err(io::Error::from_raw_os_error(e));
    // Grow as if the buffer were full and one more byte were needed (doubling).
    buf.set_len(buf.capacity());
    // `reserve` grows only when the length plus the request exceeds the capacity, hence the length
    // temporarily set to full. A first buffer of 512 bytes becomes 1024, and the length then
    // returns to 0 for the next try.
    buf.reserve(1);
    buf.set_len(0);
  }
}

io::Result<void> chdir(::keel::std::path::Path path) {
  CString p = KEEL_TRY(c_string(path.as_os_str()));
  if (libc::calls().chdir(p.as_ptr()) != 0) return core::result::Err(io::Error::last_os_error());
  return core::result::Ok();
}

core::option::Option<::keel::std::path::PathBuf> home_dir() {
  auto home = getenv(OsStr("HOME"));
  if (home.is_some()) return ::keel::std::path::PathBuf(::std::move(home).unwrap_unchecked());
  long amt = libc::calls().sysconf(_SC_GETPW_R_SIZE_MAX);
  // A negative answer means the system states no limit, so 512 bytes is used as a starting size.
  // The lookup is made once: if the buffer proves too small, the result is `None`.
  usize size = amt < 0 ? 512 : static_cast<usize>(amt);
  Vec<u8> buf = Vec<u8>::with_capacity(size);
  struct passwd pw;
  struct passwd* result = nullptr;
  int r = libc::calls().getpwuid_r(libc::calls().getuid(), &pw, reinterpret_cast<char*>(buf.data()), buf.capacity(),
                                   &result);
  // The order matters: `pw` is uninitialised until the lookup succeeds, so `pw_dir` may be read
  // only after the first two tests. An unknown user gives `r == 0` with a null `result`.
  if (r != 0 || result == nullptr || pw.pw_dir == nullptr) return core::option::None;
  // `pw_dir` points into `buf`, so the path is copied out before `buf` is released on return.
  return ::keel::std::path::PathBuf(copy_bytes(pw.pw_dir, __builtin_strlen(pw.pw_dir)));
}

::keel::std::path::PathBuf temp_dir() {
  auto t = getenv(OsStr("TMPDIR"));
  if (t.is_some()) return ::keel::std::path::PathBuf(::std::move(t).unwrap_unchecked());
  return ::keel::std::path::PathBuf(OsString::from(::keel::alloc::string::String("/tmp")));
}

io::Result<::keel::std::path::PathBuf> current_exe() {
  // Two calls are made: the first, with no buffer, only reports the size needed, and the second
  // fills a buffer of that size.
  u32 size = 0;
  (void)stand_in::NSGetExecutablePath(nullptr, &size);
  if (size == 0) return core::result::Err(io::Error::last_os_error());
  Vec<u8> buf = Vec<u8>::with_capacity(size);
  if (stand_in::NSGetExecutablePath(reinterpret_cast<char*>(buf.data()), &size) != 0)
    return core::result::Err(io::Error::last_os_error());
  buf.set_len(size - 1);  // without the NUL
  return core::result::Ok(::keel::std::path::PathBuf(OsString(os_str::Buf(::std::move(buf)))));
}

// Yields one piece per call and moves `rest_` past the separator. "a::b" gives "a", "" and "b";
// "a:" gives "a" and then "".
core::option::Option<::keel::std::path::PathBuf> SplitPaths::next() {
  if (done_) return core::option::None;
  const void* sep = rest_.len() ? __builtin_memchr(rest_.data(), ':', rest_.len()) : nullptr;
  if (sep == nullptr) {
    // An empty `rest_` alone cannot signal the end, since it still stands for one last empty
    // piece. This flag makes that piece come out exactly once.
    done_ = true;
    return ::keel::std::path::PathBuf(copy_bytes(reinterpret_cast<const char*>(rest_.data()), rest_.len()));
  }
  usize at = static_cast<usize>(static_cast<const u8*>(sep) - rest_.data());
  OsString piece = copy_bytes(reinterpret_cast<const char*>(rest_.data()), at);
  rest_ = Slice<const u8>(rest_.data() + at + 1, rest_.len() - at - 1);
  return ::keel::std::path::PathBuf(::std::move(piece));
}

}  // namespace os
}  // namespace keel::std::sys::unix
