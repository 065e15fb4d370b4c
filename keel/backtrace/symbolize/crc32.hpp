// CRC-32 with the IEEE 802.3 polynomial, reflected (zlib's crc32): the checksum that
// `.gnu_debuglink` records for a separate debugging file, computed over the whole mapped file.
//
// `crc32` chooses once, from the processor's features, between carry-less multiplication
// folding (PCLMULQDQ with SSE4.1: 64 bytes a step) and the portable form (eight table
// lookups for every 8 bytes). Both give the same value for every input; neither allocates nor
// panics, and both read `data` in place.
#pragma once

#include "keel/backtrace/symbolize/reader.hpp"

namespace keel::std::backtrace_keel::symbolize::crc32 {

// The CRC of `data` continued from `crc` (0 to start; the result of an earlier call to go on).
KEEL_EXPORT u32 crc32(reader::Bytes data, u32 crc = 0) noexcept;

// The two forms, for tests and benchmarks. `crc32_clmul` may be called only where
// `have_clmul()` is true.
KEEL_EXPORT u32 crc32_portable(reader::Bytes data, u32 crc = 0) noexcept;
KEEL_EXPORT u32 crc32_clmul(reader::Bytes data, u32 crc = 0) noexcept;
KEEL_EXPORT bool have_clmul() noexcept;

}  // namespace keel::std::backtrace_keel::symbolize::crc32
