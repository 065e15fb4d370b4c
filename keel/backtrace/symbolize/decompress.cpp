#include "keel/backtrace/symbolize/decompress.hpp"

#if KEEL_HAVE_ZLIB
#include <zlib.h>
#endif
#if KEEL_HAVE_ZSTD
#include <zstd.h>
#endif
#if KEEL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <atomic>

namespace keel::std::backtrace_keel::symbolize::decompress {

namespace {
// One decompression state is kept for the process: setting one up costs more than inflating a
// small section (zstd's context is large enough to be mapped and unmapped by the allocator each
// time). A caller takes it (or, when another thread holds it, makes a state of its own) and puts
// it back afterwards; a state that finds the slot filled again is freed.
template <class T>
struct Spare {
  ::std::atomic<T*> slot{nullptr};
  T* take() noexcept { return slot.exchange(nullptr, ::std::memory_order_acquire); }
  // Whether `p` was kept; if not, the caller frees it.
  bool give(T* p) noexcept {
    T* none = nullptr;
    return slot.compare_exchange_strong(none, p, ::std::memory_order_release, ::std::memory_order_relaxed);
  }
};
}  // namespace

bool have_zlib() noexcept { return KEEL_HAVE_ZLIB != 0 || KEEL_HAVE_LIBDEFLATE != 0; }
bool have_zstd() noexcept { return KEEL_HAVE_ZSTD != 0; }
bool have_zlib_library() noexcept { return KEEL_HAVE_ZLIB != 0; }
bool have_libdeflate() noexcept { return KEEL_HAVE_LIBDEFLATE != 0; }

namespace {
::std::atomic<bool> PREFER_ZLIB_LIBRARY{false};
}  // namespace

bool prefer_zlib_library(bool on) noexcept { return PREFER_ZLIB_LIBRARY.exchange(on, ::std::memory_order_relaxed); }

bool zlib(reader::Bytes in, u8* out, usize out_len) noexcept {
  if (KEEL_HAVE_LIBDEFLATE && !(KEEL_HAVE_ZLIB && PREFER_ZLIB_LIBRARY.load(::std::memory_order_relaxed)))
    return zlib_by_libdeflate(in, out, out_len);
  return zlib_by_zlib_library(in, out, out_len);
}

#if KEEL_HAVE_ZLIB
namespace {
// The kept zlib state lives here; `SPARE_ZLIB` holds its address while nobody uses it.
z_stream ZLIB_STATE;
::std::atomic<bool> ZLIB_STATE_MADE{false};
Spare<z_stream> SPARE_ZLIB;
}  // namespace
#endif

bool zlib_by_zlib_library(reader::Bytes in, u8* out, usize out_len) noexcept {
#if KEEL_HAVE_ZLIB
  // The kept state, made on first use (the first caller to claim it makes it), else one of
  // this call's own.
  z_stream own{};
  z_stream* zp = nullptr;
  if (!ZLIB_STATE_MADE.exchange(true, ::std::memory_order_acq_rel)) {
    if (inflateInit(&ZLIB_STATE) == Z_OK) zp = &ZLIB_STATE;
    else ZLIB_STATE_MADE.store(false, ::std::memory_order_release);
  } else if ((zp = SPARE_ZLIB.take()) != nullptr && inflateReset(zp) != Z_OK) {
    zp = nullptr;  // never put back: later callers make their own
  }
  if (!zp) {
    if (inflateInit(&own) != Z_OK) return false;
    zp = &own;
  }
  z_stream& z = *zp;
  // zlib counts in 32-bit units: feed and drain in pieces.
  const u8* src = in.p;
  usize src_left = in.n;
  u8* dst = out;
  usize dst_left = out_len;
  z.avail_in = 0;
  z.avail_out = 0;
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
  if (zp == &own) inflateEnd(&own);
  else (void)SPARE_ZLIB.give(zp);
  return whole;
#else
  (void)in;
  (void)out;
  (void)out_len;
  return false;
#endif
}

#if KEEL_HAVE_LIBDEFLATE
namespace {
Spare<libdeflate_decompressor> SPARE_DEFLATE;
}  // namespace
#endif

bool zlib_by_libdeflate(reader::Bytes in, u8* out, usize out_len) noexcept {
#if KEEL_HAVE_LIBDEFLATE
  libdeflate_decompressor* d = SPARE_DEFLATE.take();
  if (!d) d = libdeflate_alloc_decompressor();
  if (!d) return false;
  // Without a place for the length it produced, libdeflate succeeds only when the stream fills
  // the buffer exactly (and its adler32 matches); a stream longer than the stated size fails.
  const libdeflate_result r = libdeflate_zlib_decompress(d, in.p, in.n, out, out_len, nullptr);
  if (!SPARE_DEFLATE.give(d)) libdeflate_free_decompressor(d);
  return r == LIBDEFLATE_SUCCESS;
#else
  (void)in;
  (void)out;
  (void)out_len;
  return false;
#endif
}

#if KEEL_HAVE_ZSTD
namespace {
Spare<ZSTD_DCtx> SPARE_ZSTD;
}  // namespace
#endif

bool zstd(reader::Bytes in, u8* out, usize out_len) noexcept {
#if KEEL_HAVE_ZSTD
  ZSTD_DCtx* cx = SPARE_ZSTD.take();
  if (!cx) cx = ZSTD_createDCtx();
  if (!cx) return false;
  const size_t n = ZSTD_decompressDCtx(cx, out, out_len, in.p, in.n);
  if (!SPARE_ZSTD.give(cx)) ZSTD_freeDCtx(cx);
  return !ZSTD_isError(n) && n == out_len;
#else
  (void)in;
  (void)out;
  (void)out_len;
  return false;
#endif
}

}  // namespace keel::std::backtrace_keel::symbolize::decompress
