#include "keel/std/io/buffered/mod.hpp"

namespace keel::std::io::buffered {

namespace bufreader {
void position_overflow() {
  core::panicking::panic(Str("overflow when subtracting remaining buffer size from inner stream position"),
                         KEEL_LOC_HERE("library/std/src/io/buffered/bufreader"));
}
}  // namespace bufreader

namespace bufwriter {

namespace {
// Removes the bytes passed on from the front of the buffer on every way out, unwinding included.
struct BufGuard {
  Vec<u8>& buffer;
  usize written = 0;
  ~BufGuard() {
    if (written == 0) return;
    usize rest = buffer.len() - written;
    if (rest) __builtin_memmove(buffer.data(), buffer.data() + written, rest);
    buffer.set_len(rest);
  }
};
}  // namespace

Result<void> flush_buf(Vec<u8>& buf, bool& panicked, Write& inner) {
  BufGuard guard{buf};
  while (guard.written < buf.len()) {
    panicked = true;
    auto r = inner.write(Slice<const u8>(buf.data() + guard.written, buf.len() - guard.written));
    // A writer reporting more than it was given is as faulty as one that panics: the flag stays
    // set, since what reached it is not known.
    if (r.is_ok()) checked_write_count(*r, buf.len() - guard.written);
    panicked = false;
    if (r.is_ok()) {
      if (*r == 0) return Err(Error(error::const_io_error::WRITE_BUFFERED_DATA));
      guard.written += *r;
      continue;
    }
    if (r.unwrap_err().kind() == ErrorKind::Interrupted) continue;
    return Err(::std::move(r).unwrap_err());
  }
  return Ok();
}

}  // namespace bufwriter

Str WriterPanicked::description() noexcept {
  return Str("BufWriter inner writer panicked, what data remains unwritten is not known");
}

}  // namespace keel::std::io::buffered
