// Decompression of compressed debugging sections: zlib streams (SHF_COMPRESSED with
// ELFCOMPRESS_ZLIB, and the legacy ".zdebug_*" sections) and zstd frames (ELFCOMPRESS_ZSTD).
// Each is built when the system library was found at configure time (KEEL_HAVE_ZLIB,
// KEEL_HAVE_LIBDEFLATE, KEEL_HAVE_ZSTD); without it the section is served as absent. A zlib
// stream is inflated by libdeflate when it is there (a whole-buffer inflater, markedly faster
// than zlib's streaming one into a buffer of known size), else by zlib.
//
// The output size is the one the section header states: decompression succeeds only when the
// data inflates to exactly that many bytes. Nothing here panics.
#pragma once

#include "keel/backtrace/symbolize/reader.hpp"

namespace keel::std::backtrace_keel::symbolize::decompress {

// Whether zlib streams can be inflated (by either library).
KEEL_EXPORT bool have_zlib() noexcept;
KEEL_EXPORT bool have_zstd() noexcept;
// Which of the two zlib inflaters were built.
KEEL_EXPORT bool have_zlib_library() noexcept;
KEEL_EXPORT bool have_libdeflate() noexcept;

// Inflates the zlib stream `in` into exactly `out_len` bytes at `out`, with libdeflate when it
// was built (and not turned off by `prefer_zlib_library`), else with zlib.
KEEL_EXPORT bool zlib(reader::Bytes in, u8* out, usize out_len) noexcept;
// The same through one library: false when that library was not built.
KEEL_EXPORT bool zlib_by_zlib_library(reader::Bytes in, u8* out, usize out_len) noexcept;
KEEL_EXPORT bool zlib_by_libdeflate(reader::Bytes in, u8* out, usize out_len) noexcept;
// Makes `zlib` use the zlib library even where libdeflate was built (for tests and benchmarks
// that compare the two through the whole reading path). Returns the previous setting.
KEEL_EXPORT bool prefer_zlib_library(bool on) noexcept;
// Decompresses the zstd frame(s) `in` into exactly `out_len` bytes at `out`.
KEEL_EXPORT bool zstd(reader::Bytes in, u8* out, usize out_len) noexcept;

}  // namespace keel::std::backtrace_keel::symbolize::decompress
