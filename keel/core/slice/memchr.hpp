// Byte search: the first or last position of a byte in a slice. Pure functions over borrowed
// bytes: they never allocate and never panic.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::core::slice::memchr {

// The index of the first `x` in `text`, or nothing; the last one for `memrchr`. Each runs the
// 32-byte vector form where the processor has AVX2 (chosen once per process), else the portable
// form.
KEEL_EXPORT option::Option<usize> memchr(u8 x, Slice<const u8> text) noexcept;
KEEL_EXPORT option::Option<usize> memrchr(u8 x, Slice<const u8> text) noexcept;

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
// Makes `memchr`/`memrchr` run one form (for tests and benchmarks); nothing: the processor's
// choice again.
KEEL_EXPORT void force_memchr_path(option::Option<MemchrPath> p) noexcept;

}  // namespace keel::core::slice::memchr
