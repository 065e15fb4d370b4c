#include "keel/backtrace/symbolize/section.hpp"

#include <atomic>

#include "keel/alloc/alloc.hpp"
#include "keel/backtrace/symbolize/decompress.hpp"

namespace keel::std::backtrace_keel::symbolize {

namespace {

using ::keel::alloc::vec::Vec;

// The block kept for the process. Its first word holds its usable size; the usable bytes follow
// the header.
constexpr usize HEADER = 16;
::std::atomic<u8*> KEPT_BLOCK{nullptr};

usize block_size(const u8* b) noexcept {
  usize n;
  __builtin_memcpy(&n, b, sizeof n);
  return n;
}
void block_free(u8* b) noexcept {
  if (b) __keel_dealloc(b, block_size(b) + HEADER, HEADER);
}
// Null when it cannot be had (no allocation-error handler: the sections are then served from
// buffers of their own, or not at all).
u8* block_make(usize n) noexcept {
  if (n > usize(-1) - HEADER) return nullptr;
  u8* b = static_cast<u8*>(__keel_alloc(n + HEADER, HEADER));
  if (b) __builtin_memcpy(b, &n, sizeof n);
  return b;
}

}  // namespace

u8* Arena::get() noexcept {
  if (tried) return base;
  tried = true;
  if (need == 0) return nullptr;
  u8* b = KEPT_BLOCK.exchange(nullptr, ::std::memory_order_acquire);
  if (b && block_size(b) < need) {
    block_free(b);
    b = nullptr;
  }
  if (!b) b = block_make(need);
  if (!b) return nullptr;
  base = b + HEADER;
  return base;
}

Arena::~Arena() {
  if (!base) return;
  u8* b = base - HEADER;
  base = nullptr;
  // The latest block is kept; the one kept before is freed.
  block_free(KEPT_BLOCK.exchange(b, ::std::memory_order_acq_rel));
}

reader::Bytes Deferred::get() noexcept {
  if (tried) return out;
  tried = true;
  if (size == 0 || size > usize(-1)) return out;
  const usize len = static_cast<usize>(size);
  u8* to = nullptr;
  if (at != Arena::NO_SLOT && arena && at <= arena->need && len <= arena->need - at) {
    if (u8* b = arena->get()) to = b + at;
  }
  if (!to) {
    if (buf.try_reserve_exact(len).is_err()) return out;
    to = buf.data();
  }
  const bool ok = kind == Zlib   ? decompress::zlib(raw, to, len)
                  : kind == Zstd ? decompress::zstd(raw, to, len)
                                 : false;
  if (ok) {
    if (to == buf.data()) buf.set_len(len);
    out = reader::Bytes{to, len};
  } else {
    buf = Vec<u8>();  // nothing kept for a section that did not inflate
  }
  return out;
}

}  // namespace keel::std::backtrace_keel::symbolize
