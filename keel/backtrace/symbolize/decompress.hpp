// Decompression of compressed debugging sections: zlib streams (SHF_COMPRESSED with
// ELFCOMPRESS_ZLIB, and the legacy ".zdebug_*" sections) and zstd frames (ELFCOMPRESS_ZSTD).
// Each is built when the system library was found at configure time (KEEL_HAVE_ZLIB,
// KEEL_HAVE_ZSTD); without it the section is served as absent.
//
// The output size is the one the section header states: decompression succeeds only when the
// data inflates to exactly that many bytes. Nothing here panics.
#pragma once

#include "keel/backtrace/symbolize/reader.hpp"

namespace keel::std::backtrace_keel::symbolize::decompress {

KEEL_EXPORT bool have_zlib() noexcept;
KEEL_EXPORT bool have_zstd() noexcept;

// Inflates the zlib stream `in` into exactly `out_len` bytes at `out`.
KEEL_EXPORT bool zlib(reader::Bytes in, u8* out, usize out_len) noexcept;
// Decompresses the zstd frame(s) `in` into exactly `out_len` bytes at `out`.
KEEL_EXPORT bool zstd(reader::Bytes in, u8* out, usize out_len) noexcept;

}  // namespace keel::std::backtrace_keel::symbolize::decompress
