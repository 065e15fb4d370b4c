// Byte search: the first or last position of a byte in a slice. Pure functions over borrowed
// bytes: they never allocate and never panic.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::core::slice::memchr {

// The forms for this processor, chosen once when the library is loaded: the 32-byte vector form
// where the processor has AVX2, else the portable form (or the form forced below).
KEEL_EXPORT option::Option<usize> memchr_chosen(u8 x, Slice<const u8> text) noexcept;
KEEL_EXPORT option::Option<usize> memrchr_chosen(u8 x, Slice<const u8> text) noexcept;

namespace detail {
constexpr usize SHORT = 32;
// From this length on the AVX2 backward search reads two streams at once: about where a text no
// longer stays in a core's caches between searches. Below it one stream is as fast.
constexpr usize TWO_STREAMS_MIN = usize{8} << 20;
// Whether the 32 bytes from `p` lie in one page, so that reading them cannot fault.
inline bool short_window(const u8* p) noexcept { return (reinterpret_cast<usize>(p) & 4095) <= 4096 - SHORT; }
#if defined(__SSE2__)
typedef char Bytes16 __attribute__((vector_size(16)));
// The bytes equal to `rep` among the 16 from `p`, one bit each. The load is made opaque to the
// compiler: it may reach past the end of the object that holds the text (never past its page).
inline u32 eq16(const u8* p, Bytes16 rep) noexcept {
  Bytes16 v;
  __asm__("movdqu %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const u8(*)[16]>(p)));
  return static_cast<u32>(__builtin_ia32_pmovmskb128(reinterpret_cast<Bytes16>(v == rep)));
}
#endif
}  // namespace detail

// The index of the first `x` in `text`, or nothing; the last one for `memrchr`. A text of 1 to 32
// bytes whose 32-byte window lies in one page is searched here with two 16-byte loads (the bytes
// outside the text are masked off); every other text goes to the chosen form.
inline option::Option<usize> memchr(u8 x, Slice<const u8> text) noexcept {
#if defined(__SSE2__)
  const u8* p = text.data();
  const usize n = text.len();
  if (n - 1 < detail::SHORT && detail::short_window(p)) {
    const detail::Bytes16 rep = detail::Bytes16{} + static_cast<char>(x);
    const u64 m = (u64{detail::eq16(p, rep)} | u64{detail::eq16(p + 16, rep)} << 16) & ((u64{1} << n) - 1);
    if (m) return static_cast<usize>(__builtin_ctzll(m));
    return option::None;
  }
#endif
  return memchr_chosen(x, text);
}
inline option::Option<usize> memrchr(u8 x, Slice<const u8> text) noexcept {
#if defined(__SSE2__)
  const u8* end = text.data() + text.len();
  const usize n = text.len();
  if (n - 1 < detail::SHORT && detail::short_window(end - detail::SHORT)) {
    const detail::Bytes16 rep = detail::Bytes16{} + static_cast<char>(x);
    // Bit i: byte end - 32 + i; those before the text are masked off.
    const u32 m = (detail::eq16(end - 32, rep) | detail::eq16(end - 16, rep) << 16) & (~u32{0} << (detail::SHORT - n));
    if (m) return n - 1 - static_cast<usize>(__builtin_clz(m));
    return option::None;
  }
#endif
  return memrchr_chosen(x, text);
}

// The portable forms. `memchr_portable`: below 16 bytes a byte loop; otherwise the bytes up to
// the first 8-byte-aligned address one by one, then two aligned words a step, then the remaining
// bytes one by one. `memrchr_portable`: the tail after the last whole pair of aligned words
// bytewise from the end, then pairs of aligned words backward, then bytewise.
KEEL_EXPORT option::Option<usize> memchr_portable(u8 x, Slice<const u8> text) noexcept;
KEEL_EXPORT option::Option<usize> memrchr_portable(u8 x, Slice<const u8> text) noexcept;

// The AVX2 forms; the caller makes sure the processor has AVX2. They read only `text`.
KEEL_EXPORT option::Option<usize> memchr_avx2(u8 x, Slice<const u8> text) noexcept;
KEEL_EXPORT option::Option<usize> memrchr_avx2(u8 x, Slice<const u8> text) noexcept;

enum class MemchrPath : u8 { Portable, Avx2 };
// Makes `memchr_chosen`/`memrchr_chosen` (and so `memchr`/`memrchr` past the short texts) run one
// form (for tests and benchmarks); nothing: the processor's choice again.
KEEL_EXPORT void force_memchr_path(option::Option<MemchrPath> p) noexcept;

}  // namespace keel::core::slice::memchr
