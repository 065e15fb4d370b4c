/*
 * Builds an absolute path from text alone by choosing a starting prefix, pushing the remaining
 * components onto it and restoring a trailing slash.
 */
#include "keel/std/sys/unix/path.hpp"

#include "keel/std/sys/unix/os.hpp"

namespace keel::std::sys::unix::path {

using ::keel::std::path::Component;
using ::keel::std::path::Components;
using ::keel::std::path::Path;
using ::keel::std::path::PathBuf;

::keel::std::io::Result<PathBuf> absolute(Path path) {
  auto stripped = path.strip_prefix(".");
  Components components = stripped.is_ok() ? stripped.unwrap().components() : path.components();
  auto bytes = path.as_bytes();
  PathBuf normalized;
  // "//a" starts from "//" with its root component already consumed; "/a" and "///a" start empty
  // and take the root from the loop.
  if (path.is_absolute()) {
    // POSIX leaves the meaning of exactly two leading slashes to the system: keep them.
    if (bytes.len() >= 2 && bytes.data()[1] == '/' && !(bytes.len() >= 3 && bytes.data()[2] == '/')) {
      (void)components.next();  // the root
      normalized = PathBuf("//");
    }
  } else {
    normalized = PathBuf(KEEL_TRY(os::getcwd()));
  }
  while (auto c = components.next()) normalized.push(c->as_path());
  // Tested on the original bytes because the components do not carry a trailing slash; pushing an
  // empty path adds it back.
  if (!bytes.is_empty() && bytes.data()[bytes.len() - 1] == '/') normalized.push(Path(""));
  return core::result::Ok(::std::move(normalized));
}

}  // namespace keel::std::sys::unix::path
