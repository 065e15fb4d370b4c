/*
 * Prepares what a child process needs before it is started: C strings for the program and
 * arguments, the environment array and the standard streams. Arguments are converted as they are
 * added, whereas the environment and streams are built on request. Pointer arrays are kept
 * NULL-terminated after every change, and strings containing a NUL set a shared flag instead of
 * failing.
 */
#include "keel/std/sys/unix/process/process_common.hpp"

#include <fcntl.h>

#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::process::process_common {

using ::keel::core::option::None;
using ::keel::core::option::Some;
using ::keel::core::result::Err;
using ::keel::core::result::Ok;
using ::keel::core::slice::Slice;

// "ls" gives PathLookup, "bin/ls" Relative and "/bin/ls" Absolute; an empty program also ends up
// as PathLookup.
ProgramKind program_kind_of(OsStr program) noexcept {
  Slice<const u8> b = program.as_bytes();
  if (!b.is_empty() && b[0] == '/') return ProgramKind::Absolute;
  for (u8 c : b)
    if (c == '/') return ProgramKind::Relative;
  return ProgramKind::PathLookup;
}

// ---------------------------------------------------------------------------------------------
// Standard streams

io::Result<::std::pair<ChildStdio, Option<AnonPipe>>> Stdio::to_child_stdio(bool readable) const {
  using R = ::std::pair<ChildStdio, Option<AnonPipe>>;
  switch (tag_) {
    case Tag::Inherit: return Ok(R(ChildStdio::inherit(), None));
    case Tag::Null: {
      int fd = KEEL_TRY(cvt(libc::calls().open("/dev/null", (readable ? O_RDONLY : O_WRONLY) | O_CLOEXEC, 0666)));
      return Ok(R(ChildStdio::owned(FileDesc::from_raw_fd(fd)), None));
    }
    case Tag::MakePipe: {
      auto [reader, writer] = KEEL_TRY(pipe::anon_pipe());
      // The child reads its standard input, so it gets the reader and the parent keeps the writer;
      // for output and error the ends are swapped.
      if (readable) return Ok(R(ChildStdio::owned(::std::move(reader).into_fd()), Some(::std::move(writer))));
      return Ok(R(ChildStdio::owned(::std::move(writer).into_fd()), Some(::std::move(reader))));
    }
    case Tag::Fd: {
      RawFd fd = fd_->as_raw_fd();
      if (fd >= 0 && fd <= 2) {
        RawFd copy = KEEL_TRY(fd::dup_cloexec(fd));
        return Ok(R(ChildStdio::owned(FileDesc::from_raw_fd(copy)), None));
      }
      // The descriptor is only borrowed here, so this Stdio must stay alive until the child has
      // been given its copy.
      return Ok(R(ChildStdio::explicit_fd(fd), None));
    }
  }
  __builtin_unreachable();
}

io::Result<::std::pair<StdioPipes, ChildPipes>> Command::setup_io(const Stdio& default_, bool needs_stdin) const {
  // Static so that the reference chosen below refers to an object that outlives the expression.
  static const Stdio NULL_STDIO = Stdio::null();
  const Stdio& in = stdin_.is_some() ? *stdin_ : needs_stdin ? default_ : NULL_STDIO;
  const Stdio& out = stdout_.is_some() ? *stdout_ : default_;
  const Stdio& err = stderr_.is_some() ? *stderr_ : default_;
  // Each step's results are owned by locals, so a later failure closes what came before.
  auto [their_in, our_in] = KEEL_TRY(in.to_child_stdio(true));
  auto [their_out, our_out] = KEEL_TRY(out.to_child_stdio(false));
  auto [their_err, our_err] = KEEL_TRY(err.to_child_stdio(false));
  return Ok(::std::pair<StdioPipes, ChildPipes>(
      StdioPipes{::std::move(our_in), ::std::move(our_out), ::std::move(our_err)},
      ChildPipes{::std::move(their_in), ::std::move(their_out), ::std::move(their_err)}));
}

// ---------------------------------------------------------------------------------------------
// Environment array

CStringArray::CStringArray(usize capacity) {
  // The pointer array needs one slot more than the strings, for the terminator.
  items_.reserve(capacity);
  ptrs_.reserve(capacity + 1);
  ptrs_.push(nullptr);
}

// Replaces the old terminator with the new pointer and adds another terminator, so ptrs_ stays one
// longer than items_. The pointer is taken before the move and relies on the string's bytes
// staying in place when its owner moves.
void CStringArray::push(CString item) {
  ptrs_[ptrs_.len() - 1] = item.as_ptr();
  ptrs_.push(nullptr);
  items_.push(::std::move(item));
}

Option<CStringArray> Command::capture_env() {
  auto map = env_.capture_if_changed();
  if (map.is_none()) return None;
  CStringArray result(map->len());
  for (auto kv : *map) {
    // The two extra bytes are for "=" and the closing NUL: "A" and "b" reserve 4, enough for "A=b"
    // and its terminator.
    Vec<u8> entry = Vec<u8>::with_capacity(kv.first.len() + kv.second.len() + 2);
    entry.extend_from_slice(kv.first.as_bytes());
    entry.push('=');
    entry.extend_from_slice(kv.second.as_bytes());
    auto c = CString::make(::std::move(entry));
    if (c.is_err()) {
      saw_nul_ = true;
      // The array simply ends up shorter than its reserved capacity; the flag set above records
      // the omission.
      continue;
    }
    result.push(::std::move(c).unwrap_unchecked());
  }
  return Some(::std::move(result));
}

// ---------------------------------------------------------------------------------------------
// The record

CString Command::os2c(OsStr s) {
  auto c = CString::make(s.as_bytes());
  if (c.is_ok()) return ::std::move(c).unwrap_unchecked();
  saw_nul_ = true;
  // A placeholder keeps args_ and argv_ the same shape, so later arguments keep their positions.
  return CString::make("<string-with-nul>").unwrap_unchecked();
}

Command::Command(OsStr program) : program_kind_(program_kind_of(program)) {
  program_ = os2c(program);
  args_.push(CString(program_));
  // Argument 0 initially points into program_, while args_[0] holds a separate copy with equal
  // bytes.
  argv_.push(program_.as_ptr());
  argv_.push(nullptr);
}

void Command::arg(OsStr a) {
  CString c = os2c(a);
  argv_[argv_.len() - 1] = c.as_ptr();
  argv_.push(nullptr);
  args_.push(::std::move(c));
}

void Command::set_arg_0(OsStr a) {
  CString c = os2c(a);
  // Repoints argv_[0] before the old args_[0] is released, since after an earlier call it points
  // into that string. program_ is untouched, so the lookup of the executable does not change.
  argv_[0] = c.as_ptr();
  args_[0] = ::std::move(c);
}

void Command::cwd(OsStr dir) { cwd_ = os2c(dir); }

void Command::groups(Slice<const u32> list) {
  Vec<u32> v = Vec<u32>::with_capacity(list.len());
  v.extend_from_slice(list);
  // An empty list is still stored as a value, which keeps it distinct from groups never having
  // been set.
  groups_ = ::std::move(v);
}

}  // namespace keel::std::sys::unix::process::process_common

namespace keel::core::fmt {
Result Debug<::keel::std::sys::unix::process::process_common::Command>::fmt(
    const ::keel::std::sys::unix::process::process_common::Command& c, Formatter& f) {
  const auto& args = c.args_cstr();
  // Compares bytes, not pointers, because args_[0] is a separate copy even when unchanged. Program
  // "ls" with argument 0 "x" and argument "-l" prints ["ls"] "x" "-l".
  if (!(c.get_program_cstr().to_bytes() == args[0].as_bytes())) {
    KEEL_TRY(f.write_str(Str("[")));
    KEEL_TRY(Debug<ffi::c_str::CStr>::fmt(c.get_program_cstr(), f));
    KEEL_TRY(f.write_str(Str("] ")));
  }
  KEEL_TRY(Debug<ffi::c_str::CStr>::fmt(args[0].as_c_str(), f));
  for (usize i = 1; i < args.len(); ++i) {
    KEEL_TRY(f.write_str(Str(" ")));
    KEEL_TRY(Debug<ffi::c_str::CStr>::fmt(args[i].as_c_str(), f));
  }
  return Ok();
}
}  // namespace keel::core::fmt
