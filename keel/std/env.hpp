// The program's environment: its arguments, environment variables, current directory, the home
// and temporary directories, the path of the executable, and search-path lists.
//
//   for (auto a = env::args(); auto s = a.next();) use(*s);     // String each; panics on bad UTF-8
//   auto home = env::var("HOME");                                // Result<String, VarError>
//   env::set_var("MODE", "fast");                                 // panics on a bad name
//
// Arguments are read from the process on every call. Variable access goes through the
// process-wide environment lock (readers share it, `set_var`/`remove_var` hold it alone).
// Panics:
//  - `Args` on an argument that is not UTF-8, when that argument is taken: "called
//    `Result::unwrap()` on an `Err` value: " and the argument's debug form (`args_os` never
//    panics); `Vars` likewise for a name or value;
//  - `set_var` / `remove_var` when the C library refuses (an empty name, "=" in the name, a NUL
//    byte): "failed to set environment variable `{:?}` to `{:?}`: {}" / "failed to remove
//    environment variable `{:?}`: {}".
#pragma once

#include <utility>

#include "keel/std/ffi/os_str.hpp"
#include "keel/std/sys/unix/args.hpp"
#include "keel/std/sys/unix/os.hpp"

namespace keel::std::env {

using ::keel::alloc::string::String;
using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;
using core::option::Option;
using core::str::Str;

// ---------------------------------------------------------------------------------------------
// Arguments

class KEEL_EXPORT ArgsOs {
 public:
  explicit ArgsOs(sys::unix::args::Args inner) noexcept : inner(::std::move(inner)) {}
  Option<OsString> next() { return inner.next(); }
  Option<OsString> next_back() { return inner.next_back(); }
  usize len() const noexcept { return inner.len(); }
  bool is_empty() const noexcept { return inner.is_empty(); }
  ::std::pair<usize, Option<usize>> size_hint() const noexcept { return {len(), Option<usize>(len())}; }

  sys::unix::args::Args inner;
};

class KEEL_EXPORT Args {
 public:
  explicit Args(ArgsOs inner) noexcept : inner(::std::move(inner)) {}
  // The next argument as text; panics when it is not UTF-8.
  Option<String> next();
  Option<String> next_back();
  usize len() const noexcept { return inner.len(); }
  bool is_empty() const noexcept { return inner.is_empty(); }
  ::std::pair<usize, Option<usize>> size_hint() const noexcept { return inner.size_hint(); }

  ArgsOs inner;
};

// A fresh copy of the arguments (the program's path first).
KEEL_EXPORT ArgsOs args_os();
KEEL_EXPORT Args args();

// ---------------------------------------------------------------------------------------------
// Variables

class KEEL_EXPORT VarsOs {
 public:
  explicit VarsOs(sys::unix::os::Env inner) noexcept : inner(::std::move(inner)) {}
  Option<::std::pair<OsString, OsString>> next() { return inner.next(); }
  Option<::std::pair<OsString, OsString>> next_back() { return inner.next_back(); }
  usize len() const noexcept { return inner.len(); }

  sys::unix::os::Env inner;
};

class KEEL_EXPORT Vars {
 public:
  explicit Vars(VarsOs inner) noexcept : inner(::std::move(inner)) {}
  // The next pair as text; panics when the name or the value is not UTF-8.
  Option<::std::pair<String, String>> next();
  usize len() const noexcept { return inner.len(); }

  VarsOs inner;
};

// Snapshots of the environment, taken under the read lock.
KEEL_EXPORT VarsOs vars_os();
KEEL_EXPORT Vars vars();

// Why `var` gave no text.
class KEEL_EXPORT VarError {
 public:
  enum class Tag : u8 { NotPresent, NotUnicode };
  static VarError not_present() noexcept { return VarError(Tag::NotPresent, OsString()); }
  static VarError not_unicode(OsString v) noexcept { return VarError(Tag::NotUnicode, ::std::move(v)); }
  Tag tag() const noexcept { return tag_; }
  bool is_not_present() const noexcept { return tag_ == Tag::NotPresent; }
  // The value that was read (NotUnicode only).
  const OsString& value() const noexcept { return value_; }
  Str description() const noexcept;
  friend bool operator==(const VarError& a, const VarError& b) noexcept {
    return a.tag_ == b.tag_ && a.value_ == b.value_;
  }

 private:
  VarError(Tag t, OsString v) noexcept : tag_(t), value_(::std::move(v)) {}
  Tag tag_;
  OsString value_;
};

KEEL_EXPORT Option<OsString> _var_os(OsStr key);
KEEL_EXPORT core::result::Result<String, VarError> _var(OsStr key);
KEEL_EXPORT void _set_var(OsStr key, OsStr value);
KEEL_EXPORT void _remove_var(OsStr key);

// The value of `key`: nothing if unset (or if `key` contains a NUL byte).
inline Option<OsString> var_os(OsStr key) { return _var_os(key); }
// The value as text: `NotPresent`, or `NotUnicode` with the bytes read.
inline core::result::Result<String, VarError> var(OsStr key) { return _var(key); }
// Sets (always overwriting) or removes a variable; panics on failure (see the banner).
inline void set_var(OsStr key, OsStr value) { _set_var(key, value); }
inline void remove_var(OsStr key) { _remove_var(key); }

// ---------------------------------------------------------------------------------------------
// Directories and the executable

KEEL_EXPORT io::Result<::keel::std::path::PathBuf> current_dir();
KEEL_EXPORT io::Result<void> set_current_dir(::keel::std::path::Path path);
KEEL_EXPORT Option<::keel::std::path::PathBuf> home_dir();
KEEL_EXPORT ::keel::std::path::PathBuf temp_dir();
KEEL_EXPORT io::Result<::keel::std::path::PathBuf> current_exe();

// ---------------------------------------------------------------------------------------------
// Search paths

class SplitPaths {
 public:
  explicit SplitPaths(sys::unix::os::SplitPaths inner) noexcept : inner_(inner) {}
  Option<::keel::std::path::PathBuf> next() { return inner_.next(); }

 private:
  sys::unix::os::SplitPaths inner_;
};

// The pieces between ":" bytes, each possibly empty.
inline SplitPaths split_paths(OsStr unparsed) noexcept { return SplitPaths(sys::unix::os::split_paths(unparsed)); }

struct JoinPathsError {
  sys::unix::os::JoinPathsError inner;
  static Str description() noexcept { return sys::unix::os::JoinPathsError::description(); }
};

// Joins the pieces with ":"; a piece containing ":" is refused.
template <class It>
core::result::Result<OsString, JoinPathsError> join_paths(const It& paths) {
  auto r = sys::unix::os::join_paths(paths);
  if (r.is_err()) return core::result::Err(JoinPathsError{});
  return core::result::Ok(::std::move(r).unwrap_unchecked());
}
template <class T>
core::result::Result<OsString, JoinPathsError> join_paths(::std::initializer_list<T> paths) {
  auto r = sys::unix::os::join_paths(paths);
  if (r.is_err()) return core::result::Err(JoinPathsError{});
  return core::result::Ok(::std::move(r).unwrap_unchecked());
}

}  // namespace keel::std::env

namespace keel::core::fmt {
template <> struct Debug<::keel::std::env::ArgsOs> {
  KEEL_EXPORT static Result fmt(const ::keel::std::env::ArgsOs& a, Formatter& f);
};
template <> struct Debug<::keel::std::env::Args> {
  KEEL_EXPORT static Result fmt(const ::keel::std::env::Args& a, Formatter& f);
};
template <> struct Debug<::keel::std::env::Vars> {
  static Result fmt(const ::keel::std::env::Vars&, Formatter& f) {
    return f.debug_struct(Str("Vars")).finish_non_exhaustive();
  }
};
template <> struct Debug<::keel::std::env::VarsOs> {
  static Result fmt(const ::keel::std::env::VarsOs&, Formatter& f) {
    return f.debug_struct(Str("VarOs")).finish_non_exhaustive();
  }
};
template <> struct Debug<::keel::std::env::SplitPaths> {
  static Result fmt(const ::keel::std::env::SplitPaths&, Formatter& f) {
    return f.debug_struct(Str("SplitPaths")).finish_non_exhaustive();
  }
};
template <> struct Display<::keel::std::env::VarError> {
  KEEL_EXPORT static Result fmt(const ::keel::std::env::VarError& e, Formatter& f);
};
template <> struct Debug<::keel::std::env::VarError> {
  KEEL_EXPORT static Result fmt(const ::keel::std::env::VarError& e, Formatter& f);
};
template <> struct Display<::keel::std::env::JoinPathsError> {
  static Result fmt(const ::keel::std::env::JoinPathsError& e, Formatter& f) {
    return Display<::keel::std::sys::unix::os::JoinPathsError>::fmt(e.inner, f);
  }
};
template <> struct Debug<::keel::std::env::JoinPathsError> {
  static Result fmt(const ::keel::std::env::JoinPathsError& e, Formatter& f) {
    return f.debug_struct(Str("JoinPathsError")).field(Str("inner"), e.inner).finish();
  }
};
}  // namespace keel::core::fmt
