#include "keel/std/sys/unix/rand.hpp"

#include <errno.h>
#include <fcntl.h>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/weak.hpp"

namespace keel::std::sys::unix::rand {

using core::slice::Slice;
using core::str::Str;

namespace {

// The debug form of an OS error as the I/O error type prints it:
// `Os { code: 2, kind: NotFound, message: "No such file or directory" }`. Only the errors an
// open of /dev/urandom can meet are named; the rest print as uncategorised.
struct OsError {
  int code;
};

struct ErrnoText {
  int code;
  const char* kind;
  const char* message;
};
const ErrnoText ERRNO_TEXTS[] = {
    {ENOENT, "NotFound", "No such file or directory"},
    {EACCES, "PermissionDenied", "Permission denied"},
    {EPERM, "PermissionDenied", "Operation not permitted"},
    {EINTR, "Interrupted", "Interrupted system call"},
    {EMFILE, "Uncategorized", "Too many open files"},
    {ENFILE, "Uncategorized", "Too many open files in system"},
    {ENOMEM, "OutOfMemory", "Cannot allocate memory"},
    {ENXIO, "Uncategorized", "No such device or address"},
    {ENODEV, "Uncategorized", "No such device"},
    {ELOOP, "FilesystemLoop", "Too many levels of symbolic links"},
    {EIO, "Uncategorized", "Input/output error"},
};

struct KindName {
  Str name;
};

}  // namespace
}  // namespace keel::std::sys::unix::rand

namespace keel::core::fmt {
template <> struct Debug<::keel::std::sys::unix::rand::KindName> {
  static Result fmt(const ::keel::std::sys::unix::rand::KindName& k, Formatter& f) { return f.write_str(k.name); }
};
template <> struct Debug<::keel::std::sys::unix::rand::OsError> {
  static Result fmt(const ::keel::std::sys::unix::rand::OsError& e, Formatter& f) {
    using namespace ::keel::std::sys::unix::rand;
    Str kind("Uncategorized");
    Str message("Unknown error");
    for (const auto& t : ERRNO_TEXTS) {
      if (t.code == e.code) {
        kind = Str(t.kind);
        message = Str(t.message);
      }
    }
    KindName k{kind};
    return f.debug_struct_field3_finish(Str("Os"), Str("code"), e.code, Str("kind"), k, Str("message"), message);
  }
};
}  // namespace keel::core::fmt

namespace keel::std::sys::unix::rand {

::std::pair<u64, u64> hashmap_random_keys() {
  u8 bytes[16];
  imp::fill_bytes(Slice<u8>(bytes));
  u64 k0, k1;
  __builtin_memcpy(&k0, bytes, 8);
  __builtin_memcpy(&k1, bytes + 8, 8);
  return {k0, k1};
}

namespace imp {

bool getentropy_fill_bytes(Slice<u8> v) {
  static weak::DlsymWeak<int(void*, usize)> DLSYM("getentropy");
  auto* getentropy = DLSYM.get();
  if (!getentropy) return false;
  usize done = 0;
  while (done < v.len()) {
    usize n = v.len() - done < 256 ? v.len() - done : 256;
    if (getentropy(v.data() + done, n) == -1) {
      int e = libc::errno_value();
      core::panicking::panic_at(KEEL_LOC("library/std/src/sys/unix/rand", 158, 25),
                                "unexpected getentropy error: {}", e);
    }
    done += n;
  }
  return true;
}

void fill_bytes(Slice<u8> v) {
  if (getentropy_fill_bytes(v)) return;
  // Older systems: read the whole buffer from /dev/urandom.
  auto& c = libc::calls();
  int fd = libc::retry_eintr([&] { return c.open("/dev/urandom", O_RDONLY | O_CLOEXEC); });
  if (fd == -1) {
    OsError err{libc::errno_value()};
    core::panicking::panic_at(KEEL_LOC("library/std/src/sys/unix/rand", 172, 51), "failed to open /dev/urandom: {:?}",
                              err);
  }
  usize done = 0;
  while (done < v.len()) {
    usize want = v.len() - done;
    if (want > 2147483646) want = 2147483646;
    ssize_t r = c.read(fd, v.data() + done, want);
    if (r == -1 && libc::errno_value() == EINTR) continue;
    if (r <= 0) {
      c.close(fd);
      core::panicking::panic(Str("failed to read /dev/urandom"), KEEL_LOC("library/std/src/sys/unix/rand", 173, 28));
    }
    done += static_cast<usize>(r);
  }
  c.close(fd);
}

}  // namespace imp
}  // namespace keel::std::sys::unix::rand
