#include "keel/backtrace/symbolize/decompress.hpp"

#if KEEL_HAVE_ZLIB
#include <zlib.h>
#endif
#if KEEL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace keel::std::backtrace_keel::symbolize::decompress {

bool have_zlib() noexcept { return KEEL_HAVE_ZLIB != 0; }
bool have_zstd() noexcept { return KEEL_HAVE_ZSTD != 0; }

bool zlib(reader::Bytes in, u8* out, usize out_len) noexcept {
#if KEEL_HAVE_ZLIB
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  // zlib counts in 32-bit units: feed and drain in pieces.
  const u8* src = in.p;
  usize src_left = in.n;
  u8* dst = out;
  usize dst_left = out_len;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0 && src_left) {
      const usize n = src_left < 0x40000000 ? src_left : 0x40000000;
      z.next_in = const_cast<Bytef*>(src);
      z.avail_in = static_cast<uInt>(n);
      src += n;
      src_left -= n;
    }
    if (z.avail_out == 0) {
      if (dst_left == 0) break;  // more output than stated: not this section
      const usize n = dst_left < 0x40000000 ? dst_left : 0x40000000;
      z.next_out = dst;
      z.avail_out = static_cast<uInt>(n);
      dst += n;
      dst_left -= n;
    }
    const uInt before_in = z.avail_in, before_out = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z.avail_in == before_in && z.avail_out == before_out && src_left == 0) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  const bool whole = rc == Z_STREAM_END && z.avail_out == 0 && dst_left == 0;
  inflateEnd(&z);
  return whole;
#else
  (void)in;
  (void)out;
  (void)out_len;
  return false;
#endif
}

bool zstd(reader::Bytes in, u8* out, usize out_len) noexcept {
#if KEEL_HAVE_ZSTD
  const size_t n = ZSTD_decompress(out, out_len, in.p, in.n);
  return !ZSTD_isError(n) && n == out_len;
#else
  (void)in;
  (void)out;
  (void)out_len;
  return false;
#endif
}

}  // namespace keel::std::backtrace_keel::symbolize::decompress
