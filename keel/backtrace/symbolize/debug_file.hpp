// Separate debugging files of ELF images, found in the debugger's order: the build-ID path
// under the debug directory (DEBUG/.build-id/ab/cdef....debug, its own build ID equal to the
// image's), then the `.gnu_debuglink` name beside the image, in its ".debug" subdirectory and
// under the debug directory (DEBUG/<image's directory>/<name>), each accepted only when the
// CRC-32 of its contents equals the one the link records.
//
// Every read is bounds-checked; a missing, unreadable or mismatched candidate is skipped.
// Allocates the candidate paths. Not thread-safe (callers serialise).
#pragma once

#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/elf.hpp"
#include "keel/std/sys/unix/mmap.hpp"

namespace keel::std::backtrace_keel::symbolize::debug_file {

inline constexpr const char* DEFAULT_DEBUG_DIRECTORY = "/usr/lib/debug";

// The CRC-32 of `.gnu_debuglink` (the IEEE 802.3 polynomial, reflected, as zlib's crc32).
KEEL_EXPORT u32 crc32(reader::Bytes data, u32 crc = 0) noexcept;
// The image's build ID (the descriptor of its NT_GNU_BUILD_ID note), if it has one.
KEEL_EXPORT core::option::Option<reader::Bytes> build_id(const elf::Object& o) noexcept;
// The `.gnu_debuglink` file name and CRC, if the image has a well-formed one.
KEEL_EXPORT bool debuglink(const elf::Object& o, reader::Bytes* name, u32* crc) noexcept;

// The separate debugging file of the image at `image_path` (without NUL), mapped; nothing
// when none of the candidates exists and matches. `debug_dir` is NUL-terminated. When given,
// `found_at` receives the path of the file found (without NUL), and `parsed` the file's object
// when checking it already parsed it (it refers into the returned bytes, which keep their
// address when moved); otherwise `parsed` is left as it was.
KEEL_EXPORT core::option::Option<sys::unix::mmap::Mmap> find(reader::Bytes image_path, const elf::Object& image,
                                                            const char* debug_dir,
                                                            ::keel::alloc::vec::Vec<u8>* found_at = nullptr,
                                                            core::option::Option<elf::Object>* parsed = nullptr);

// The supplementary file that dwz's `.gnu_debugaltlink` of `o` names (an absolute path, or one
// relative to the directory of `image_path`; then the build-ID path under `debug_dir`),
// accepted only when its build ID equals the one the link records. Without that section, the
// standard `.debug_sup` link (`dwz -5`): the file it names, accepted only when its own
// `.debug_sup` marks it supplementary with the same checksum.
// A relative name is last looked for beside `also_beside` (a second path, without NUL) when
// that directory differs; no path is tried twice. `parsed`, when
// given, receives the supplementary file's object (as for `find`).
KEEL_EXPORT core::option::Option<sys::unix::mmap::Mmap> find_alt(reader::Bytes image_path, const elf::Object& o,
                                                                const char* debug_dir,
                                                                core::option::Option<elf::Object>* parsed = nullptr,
                                                                reader::Bytes also_beside = {});

}  // namespace keel::std::backtrace_keel::symbolize::debug_file
