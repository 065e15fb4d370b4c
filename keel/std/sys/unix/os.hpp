// The thread's error number, the system's message for an error number, and the mapping of
// error numbers to `::keel::std::io::ErrorKind` (by the symbolic names of this platform's C library).
#pragma once

#include <utility>

#include "keel/alloc/string.hpp"
#include "keel/std/ffi/os_str.hpp"
#include "keel/std/path.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/locks/pthread_rwlock.hpp"

namespace keel::std::sys::unix {

// The kind of an OS error number; every number without a kind of its own (zero, negatives,
// numbers the table does not name) is `Uncategorized`. Never fails, never allocates.
KEEL_EXPORT ::keel::std::io::ErrorKind decode_error_kind(i32 errno_code) noexcept;

namespace os {

// The calling thread's errno. Read it right after the failing call, on the same thread.
KEEL_EXPORT i32 errno_() noexcept;
inline i32 errno_value() noexcept { return errno_(); }

// The system's message for `errno_code`, as a new String of exactly its length. Panics with
// "strerror_r failure" if the C library reports a negative result (glibc never does). Text that
// is not UTF-8 (a message translated into a legacy locale encoding) has each invalid sequence
// replaced by U+FFFD instead of failing.
KEEL_EXPORT ::keel::alloc::string::String error_string(i32 errno_code);

// ---------------------------------------------------------------------------------------------
// The environment, the current directory, the user's and the program's directories.
//
// Every access of the library to the C library's environment goes through `ENV_LOCK`: readers
// (`env`, `getenv`, process spawning while it copies the environment) share it, writers
// (`setenv`, `unsetenv`) hold it alone. It cannot protect against code that calls the C
// library's environment functions directly. Taking it for writing on a thread that holds it for
// reading panics with "rwlock write lock would result in deadlock".

using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;

KEEL_EXPORT extern locks::pthread_rwlock::StaticRwLock ENV_LOCK;

// Holds `ENV_LOCK` for reading while it lives.
class KEEL_EXPORT EnvReadGuard {
 public:
  EnvReadGuard();
  ~EnvReadGuard();
  EnvReadGuard(const EnvReadGuard&) = delete;
  EnvReadGuard& operator=(const EnvReadGuard&) = delete;
};
inline EnvReadGuard env_read_lock() { return EnvReadGuard(); }

// A snapshot of the environment: (name, value) pairs, iterated without any lock.
class KEEL_EXPORT Env {
 public:
  using Item = ::std::pair<OsString, OsString>;
  explicit Env(::keel::alloc::vec::Vec<Item> v) noexcept : items_(::std::move(v)), front_(0), back_(items_.len()) {}
  core::option::Option<Item> next() {
    if (front_ == back_) return core::option::None;
    return ::std::move(items_[front_++]);
  }
  core::option::Option<Item> next_back() {
    if (front_ == back_) return core::option::None;
    return ::std::move(items_[--back_]);
  }
  usize len() const noexcept { return back_ - front_; }
  // The pairs not yet taken.
  core::slice::Slice<const Item> remaining() const noexcept {
    return core::slice::Slice<const Item>(items_.data() + front_, back_ - front_);
  }

 private:
  ::keel::alloc::vec::Vec<Item> items_;
  usize front_, back_;
};

// The snapshot, under the read lock. An empty entry, or one without "=" after its first byte,
// is skipped; a name may begin with "=".
KEEL_EXPORT Env env();
// The value of `name`; nothing if it is not set or if `name` contains a NUL byte.
KEEL_EXPORT core::option::Option<OsString> getenv(OsStr name);
// setenv(name, value, 1) / unsetenv(name) under the write lock. A NUL byte in either gives
// InvalidInput "data provided contains a nul byte"; a C failure the OS error (EINVAL for an empty
// name or one containing "=").
KEEL_EXPORT ::keel::std::io::Result<void> setenv(OsStr name, OsStr value);
KEEL_EXPORT ::keel::std::io::Result<void> unsetenv(OsStr name);

// The current directory, whatever its length (the buffer starts at 512 bytes and doubles on
// ERANGE); any other failure is the OS error.
KEEL_EXPORT ::keel::std::io::Result<::keel::std::path::PathBuf> getcwd();
// chdir(path); a NUL byte is InvalidInput "data provided contains a nul byte".
KEEL_EXPORT ::keel::std::io::Result<void> chdir(::keel::std::path::Path path);
// HOME if set (even empty), else the password database's entry for the user, else nothing.
KEEL_EXPORT core::option::Option<::keel::std::path::PathBuf> home_dir();
// TMPDIR if set (unaltered, even empty), else "/tmp".
KEEL_EXPORT ::keel::std::path::PathBuf temp_dir();
// The path of the running executable as the system gives it (not made canonical).
KEEL_EXPORT ::keel::std::io::Result<::keel::std::path::PathBuf> current_exe();

// The pieces of a search-path list between ":" bytes, each possibly empty; the empty list gives
// one empty piece.
class KEEL_EXPORT SplitPaths {
 public:
  explicit SplitPaths(core::slice::Slice<const u8> b) noexcept : rest_(b), done_(false) {}
  core::option::Option<::keel::std::path::PathBuf> next();

 private:
  core::slice::Slice<const u8> rest_;
  bool done_;
};
inline SplitPaths split_paths(OsStr unparsed) noexcept { return SplitPaths(unparsed.as_bytes()); }

// A piece to join contains the separator.
struct JoinPathsError {
  static core::str::Str description() noexcept { return core::str::Str("failed to join paths"); }
};

// Joins `paths` (anything iterable whose items convert to OsStr) with ":".
template <class It>
core::result::Result<OsString, JoinPathsError> join_paths(const It& paths) {
  OsString joined;
  bool first = true;
  for (const auto& p : paths) {
    OsStr piece(p);
    for (u8 b : piece.as_bytes())
      if (b == ':') return core::result::Err(JoinPathsError{});
    if (!first) joined.push(OsStr(":"));
    first = false;
    joined.push(piece);
  }
  return core::result::Ok(::std::move(joined));
}

}  // namespace os
}  // namespace keel::std::sys::unix

namespace keel::core::fmt {
template <> struct Display<::keel::std::sys::unix::os::JoinPathsError> {
  static Result fmt(const ::keel::std::sys::unix::os::JoinPathsError&, Formatter& f) {
    return f.write_str(Str("path segment contains separator `:`"));
  }
};
template <> struct Debug<::keel::std::sys::unix::os::JoinPathsError> {
  static Result fmt(const ::keel::std::sys::unix::os::JoinPathsError&, Formatter& f) {
    return f.write_str(Str("JoinPathsError"));
  }
};
template <> struct Debug<::keel::std::sys::unix::os::SplitPaths> {
  static Result fmt(const ::keel::std::sys::unix::os::SplitPaths&, Formatter& f) {
    return f.debug_struct(Str("SplitPaths")).finish_non_exhaustive();
  }
};
}  // namespace keel::core::fmt
