// `absolute`: a path made absolute without touching the file system.
//
//   absolute("./x")         // the current directory joined with "x"
//   absolute("//a/../b/")   // "//a/../b/": two leading slashes kept, ".." not resolved
//
// A relative path is joined onto the current directory (whose error is returned); a leading "."
// is dropped; separators are normalised; "..", links and existence are left alone.
#pragma once

#include "keel/std/path.hpp"

namespace keel::std::sys::unix::path {

KEEL_EXPORT ::keel::std::io::Result<::keel::std::path::PathBuf> absolute(::keel::std::path::Path path);

}  // namespace keel::std::sys::unix::path

namespace keel::std::path {
// The absolute form of `path` (see keel/std/sys/unix/path.hpp).
inline ::keel::std::io::Result<PathBuf> absolute(Path path) { return sys::unix::path::absolute(path); }
}  // namespace keel::std::path
