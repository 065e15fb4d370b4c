/*
 * Hash-map keys and plain buffer fills share one path: fill_bytes tries getentropy first and opens
 * /dev/urandom only when that function cannot be found. Both fill loops advance a count of
 * finished bytes until it equals the slice length, so a source that fails midway ends in a panic,
 * not a partly filled buffer.
 */
#include "keel/std/sys/unix/rand.hpp"

#include <errno.h>
#include <fcntl.h>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/weak.hpp"

namespace keel::std::sys::unix::rand {

using core::slice::Slice;
using core::str::Str;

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
  // Function-local static, so later calls reuse the same lookup object instead of building a new
  // one.
  static weak::DlsymWeak<int(void*, usize)> DLSYM("getentropy");
  auto* getentropy = DLSYM.get();
  if (!getentropy) return false;
  usize done = 0;
  while (done < v.len()) {
    // getentropy rejects requests above 256 bytes, so 600 bytes go out as 256, 256 and 88.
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
    ::keel::std::io::error::Error err = ::keel::std::io::error::Error::from_raw_os_error(libc::errno_value());
    core::panicking::panic_at(KEEL_LOC("library/std/src/sys/unix/rand", 172, 51), "failed to open /dev/urandom: {:?}",
                              err);
  }
  usize done = 0;
  while (done < v.len()) {
    usize want = v.len() - done;
    if (want > 2147483646) want = 2147483646;
    ssize_t r = c.read(fd, v.data() + done, want);
    // Must come before the check below, which would otherwise turn a read interrupted by a signal
    // into a panic.
    if (r == -1 && libc::errno_value() == EINTR) continue;
    // Zero counts as failure too: at end of file the count would never advance and the loop would
    // not end.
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
