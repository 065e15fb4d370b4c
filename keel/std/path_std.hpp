// Bridges between keel's paths and OS strings and the C++ standard library, for C++ code that
// already uses `::std::filesystem` and `::std::string_view`. The library itself never includes
// this header.
//
//   ::std::filesystem::path sp = keel::std::path::to_std_path(keel_path);
//   keel::std::path::PathBuf kp = keel::std::path::from_std_path(sp);
//   ::std::string_view bytes = keel::std::path::as_string_view(kp);     // the raw bytes
//   auto f = keel::std::fs::File::open(keel::std::path::path_of(view));   // a borrowed Path
//
// Both sides hold the same bytes on this platform (no encoding step, invalid UTF-8 included);
// the conversions copy at most once and never fail. Views borrow: they live no longer than the
// string or path they came from.
#pragma once

#include <filesystem>
#include <string_view>

#include "keel/std/path.hpp"

namespace keel::std::path {

inline ::std::string_view as_string_view(OsStr s) noexcept {
  auto b = s.as_bytes();
  return ::std::string_view(reinterpret_cast<const char*>(b.data()), b.len());
}
inline ::std::string_view as_string_view(const OsString& s) noexcept { return as_string_view(s.as_os_str()); }
inline ::std::string_view as_string_view(Path p) noexcept { return as_string_view(p.as_os_str()); }
inline ::std::string_view as_string_view(const PathBuf& p) noexcept { return as_string_view(p.as_os_str()); }

// A borrowed OS string or path over the bytes of `v`.
inline OsStr os_str_of(::std::string_view v) noexcept {
  return OsStr::from_bytes(core::slice::Slice<const u8>(reinterpret_cast<const u8*>(v.data()), v.size()));
}
inline Path path_of(::std::string_view v) noexcept { return Path(os_str_of(v)); }

// A copy as a standard path (its native format is the same bytes).
inline ::std::filesystem::path to_std_path(Path p) { return ::std::filesystem::path(as_string_view(p)); }
inline ::std::filesystem::path to_std_path(const PathBuf& p) { return to_std_path(p.as_path()); }

// A copy as a keel path.
inline PathBuf from_std_path(const ::std::filesystem::path& p) {
  const auto& native = p.native();
  return PathBuf(path_of(::std::string_view(native.data(), native.size())));
}
// A borrowed keel path over a standard path's bytes (valid while `p` is unchanged).
inline Path as_path(const ::std::filesystem::path& p) noexcept {
  const auto& native = p.native();
  return path_of(::std::string_view(native.data(), native.size()));
}

}  // namespace keel::std::path
