// The record behind `process::Command`: the program, its arguments (kept both as owned C
// strings and as the NULL-terminated pointer array `execvp`/`posix_spawnp` take), the changes to
// the environment, the working directory, the standard streams, user, group, supplementary
// groups, process group and the callbacks run in the child just before the program starts.
//
// Text with a NUL byte never fails when it is given: the command remembers it (`saw_nul`) and
// every later spawn or exec fails with InvalidInput "nul byte found in provided data" before
// anything runs. Spawning reads the record and leaves it reusable: descriptors held by `Fd`
// streams stay owned by the command and are duplicated into each child.
//
// The child's standard descriptors come from `setup_io`: any descriptor 0, 1 or 2 that is to be
// placed is first copied above 2, so placing one never overwrites another still to be copied
// (swapping a child's output and error works). Everything it opens is close-on-exec.
#pragma once

#include <utility>

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/dyn.hpp"
#include "keel/std/sys/unix/pipe.hpp"
#include "keel/std/sys/unix/process/process_inner.hpp"
#include "keel/std/sys_common/process.hpp"

namespace keel::std::sys::unix::process::process_common {

namespace io = ::keel::std::io;
using ::keel::alloc::boxed::Box;
using ::keel::alloc::ffi::c_str::CString;
using ::keel::alloc::vec::Vec;
using ::keel::core::ffi::c_str::CStr;
using ::keel::core::option::Option;
using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;
using ::keel::std::os::fd::RawFd;
using ::keel::std::sys_common::process::CommandEnv;
using ::keel::std::sys_common::process::CommandEnvs;
using fd::FileDesc;
using pipe::AnonPipe;

// How the program is found, from its bytes: no "/" is a `PATH` search, a leading "/" is
// absolute, any other "/" relative to the working directory.
enum class ProgramKind : u8 { PathLookup = 0, Relative = 1, Absolute = 2 };
KEEL_EXPORT ProgramKind program_kind_of(OsStr program) noexcept;

class ChildStdio;

// What a standard stream of the child is to be.
class KEEL_EXPORT Stdio {
 public:
  enum class Tag : u8 { Inherit = 0, Null = 1, MakePipe = 2, Fd = 3 };
  static Stdio inherit() noexcept { return Stdio(Tag::Inherit); }
  static Stdio null() noexcept { return Stdio(Tag::Null); }
  static Stdio make_pipe() noexcept { return Stdio(Tag::MakePipe); }
  // The child gets a copy of `fd`; the Stdio owns it and closes it when dropped.
  static Stdio from_fd(FileDesc fd) noexcept { return Stdio(::std::move(fd)); }
  Stdio(Stdio&&) noexcept = default;
  Stdio& operator=(Stdio&&) noexcept = default;

  Tag tag() const noexcept { return tag_; }
  bool makes_pipe() const noexcept { return tag_ == Tag::MakePipe; }
  // The child's side and, for a pipe, the parent's end. `readable` is true for the child's
  // standard input. Null opens "/dev/null" (read or write), close-on-exec. A held descriptor
  // 0, 1 or 2 is copied to 3 or above (F_DUPFD_CLOEXEC) and the copy is owned; any other held
  // descriptor is used as it is.
  io::Result<::std::pair<ChildStdio, Option<AnonPipe>>> to_child_stdio(bool readable) const;

 private:
  explicit Stdio(Tag t) noexcept : tag_(t) {}
  explicit Stdio(FileDesc fd) noexcept : tag_(Tag::Fd), fd_(::std::move(fd)) {}
  Tag tag_;
  Option<FileDesc> fd_;
};

// What descriptor 0, 1 or 2 of the child becomes: left alone, or a copy of a descriptor that
// is borrowed (`Explicit`) or owned here and closed once the child is started (`Owned`).
class KEEL_EXPORT ChildStdio {
 public:
  enum class Tag : u8 { Inherit, Explicit, Owned };
  static ChildStdio inherit() noexcept { return ChildStdio(Tag::Inherit, -1, Option<FileDesc>()); }
  static ChildStdio explicit_fd(RawFd fd) noexcept { return ChildStdio(Tag::Explicit, fd, Option<FileDesc>()); }
  static ChildStdio owned(FileDesc fd) noexcept {
    RawFd n = fd.as_raw_fd();
    return ChildStdio(Tag::Owned, n, Option<FileDesc>(::std::move(fd)));
  }
  ChildStdio(ChildStdio&&) noexcept = default;
  ChildStdio& operator=(ChildStdio&&) noexcept = default;
  Tag tag() const noexcept { return tag_; }
  // Nothing for Inherit, the descriptor to place otherwise.
  Option<RawFd> fd() const noexcept {
    if (tag_ == Tag::Inherit) return ::keel::core::option::None;
    return raw_;
  }

 private:
  ChildStdio(Tag t, RawFd raw, Option<FileDesc> owned) noexcept : tag_(t), raw_(raw), owned_(::std::move(owned)) {}
  Tag tag_;
  RawFd raw_;
  Option<FileDesc> owned_;
};

struct ChildPipes {
  ChildStdio stdin;
  ChildStdio stdout;
  ChildStdio stderr;
};

// The parent's ends of the pipes made for the child.
struct StdioPipes {
  Option<AnonPipe> stdin;
  Option<AnonPipe> stdout;
  Option<AnonPipe> stderr;
};

// The environment handed to a child: owned "name=value" C strings and the NULL-terminated
// array of pointers to them.
class KEEL_EXPORT CStringArray {
 public:
  CStringArray() { ptrs_.push(nullptr); }
  explicit CStringArray(usize capacity);
  CStringArray(CStringArray&&) noexcept = default;
  CStringArray& operator=(CStringArray&&) noexcept = default;
  void push(CString item);
  char* const* as_ptr() const noexcept { return const_cast<char* const*>(ptrs_.data()); }
  usize len() const noexcept { return items_.len(); }
  const Vec<CString>& items() const noexcept { return items_; }

 private:
  Vec<CString> items_;
  Vec<const char*> ptrs_;
};

// A callback run in the child between fork and exec. It runs in a copy of a possibly
// multi-threaded process: it must not allocate or take locks another thread may hold.
struct PreExec {
  struct Slots {
    io::Result<void> (*call)(void*);
  };
  template <class T>
  static constexpr Slots slots_for() {
    return Slots{[](void* p) -> io::Result<void> { return (*static_cast<T*>(p))(); }};
  }
};
using BoxedPreExec = Box<::keel::core::dyn::Dyn<PreExec>>;

// The arguments after argument 0, without their NULs; the length is exact.
class KEEL_EXPORT CommandArgs {
 public:
  CommandArgs(const CString* p, usize n) noexcept : p_(p), n_(n) {}
  Option<OsStr> next() noexcept {
    if (n_ == 0) return ::keel::core::option::None;
    --n_;
    return OsStr::from_bytes((p_++)->as_bytes());
  }
  Option<OsStr> next_back() noexcept {
    if (n_ == 0) return ::keel::core::option::None;
    --n_;
    return OsStr::from_bytes(p_[n_].as_bytes());
  }
  usize len() const noexcept { return n_; }
  bool is_empty() const noexcept { return n_ == 0; }

 private:
  const CString* p_;
  usize n_;
};

using process_inner::Process;

class KEEL_EXPORT Command {
 public:
  explicit Command(OsStr program);
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept = default;

  void arg(OsStr a);
  // Replaces argument 0 (what the child sees as its name); the program run is unchanged.
  void set_arg_0(OsStr a);
  void cwd(OsStr dir);
  void set_stdin(Stdio s) { stdin_ = ::std::move(s); }
  void set_stdout(Stdio s) { stdout_ = ::std::move(s); }
  void set_stderr(Stdio s) { stderr_ = ::std::move(s); }
  void uid(u32 id) noexcept { uid_ = id; }
  void gid(u32 id) noexcept { gid_ = id; }
  void groups(::keel::core::slice::Slice<const u32> list);
  void pgroup(i32 pgid) noexcept { pgroup_ = pgid; }
  void pre_exec(BoxedPreExec f) { closures_.push(::std::move(f)); }
  CommandEnv& env_mut() noexcept { return env_; }
  const CommandEnv& env() const noexcept { return env_; }
  void env_clear() noexcept { env_.clear(); }

  bool saw_nul() const noexcept { return saw_nul_; }
  ProgramKind program_kind() const noexcept { return program_kind_; }
  CStr get_program_cstr() const noexcept { return program_.as_c_str(); }
  CStr get_argv0() const noexcept { return args_[0].as_c_str(); }
  OsStr get_program() const noexcept { return OsStr::from_bytes(program_.as_bytes()); }
  CommandArgs get_args() const noexcept { return CommandArgs(args_.data() + 1, args_.len() - 1); }
  CommandEnvs get_envs() const noexcept { return env_.iter(); }
  Option<OsStr> get_current_dir() const noexcept {
    if (cwd_.is_none()) return ::keel::core::option::None;
    return OsStr::from_bytes(cwd_->as_bytes());
  }
  const Option<CString>& get_cwd() const noexcept { return cwd_; }
  Option<u32> get_uid() const noexcept { return uid_; }
  Option<u32> get_gid() const noexcept { return gid_; }
  const Option<Vec<u32>>& get_groups() const noexcept { return groups_; }
  Option<i32> get_pgroup() const noexcept { return pgroup_; }
  usize closures_len() const noexcept { return closures_.len(); }
  // The NULL-terminated argument array: element 0 is the program (or the replaced argument 0).
  char* const* get_argv() const noexcept { return const_cast<char* const*>(argv_.data()); }
  const Vec<CString>& args_cstr() const noexcept { return args_; }

  // Nothing when the environment is unchanged; otherwise the child's whole environment in name
  // order. An entry whose "name=value" holds a NUL byte is left out and marks the command.
  Option<CStringArray> capture_env();
  // The parent's and the child's sides of the three streams: standard input is the configured
  // one, else `default_` when `needs_stdin`, else "/dev/null"; output and error the configured
  // ones or `default_`. What was made before a failing step is closed again.
  io::Result<::std::pair<StdioPipes, ChildPipes>> setup_io(const Stdio& default_, bool needs_stdin) const;

  // Starts the child (defined with the spawning code).
  io::Result<::std::pair<Process, StdioPipes>> spawn(const Stdio& default_, bool needs_stdin);
  // Replaces the current process image; returns only with the error.
  io::Error exec(const Stdio& default_);

 private:
  // The C form of `s`; with a NUL in it, "<string-with-nul>" and the command is marked.
  CString os2c(OsStr s);
  io::Result<Option<Process>> posix_spawn(const ChildPipes& stdio, const Option<CStringArray>& envp);
  // The steps in the child (or in this process for exec); returns only with the error.
  io::Error do_exec(const ChildPipes& stdio, const Option<CStringArray>& envp);

  CString program_;
  Vec<CString> args_;
  Vec<const char*> argv_;
  CommandEnv env_;
  ProgramKind program_kind_;
  Option<CString> cwd_;
  Option<u32> uid_;
  Option<u32> gid_;
  bool saw_nul_ = false;
  Vec<BoxedPreExec> closures_;
  Option<Vec<u32>> groups_;
  Option<Stdio> stdin_;
  Option<Stdio> stdout_;
  Option<Stdio> stderr_;
  Option<i32> pgroup_;
};

}  // namespace keel::std::sys::unix::process::process_common

namespace keel::core::fmt {
template <> struct Debug<::keel::std::sys::unix::process::process_common::ProgramKind> {
  static Result fmt(::keel::std::sys::unix::process::process_common::ProgramKind k, Formatter& f) {
    using K = ::keel::std::sys::unix::process::process_common::ProgramKind;
    return f.write_str(k == K::PathLookup ? Str("PathLookup") : k == K::Relative ? Str("Relative") : Str("Absolute"));
  }
};
template <> struct Debug<::keel::std::sys::unix::process::process_common::Stdio> {
  static Result fmt(const ::keel::std::sys::unix::process::process_common::Stdio&, Formatter& f) {
    return f.debug_struct(Str("Stdio")).finish_non_exhaustive();
  }
};
template <> struct Debug<::keel::std::sys::unix::process::process_common::CommandArgs> {
  static Result fmt(const ::keel::std::sys::unix::process::process_common::CommandArgs& a, Formatter& f) {
    auto c = a;
    auto l = f.debug_list();
    while (auto s = c.next()) l.entry(*s);
    return l.finish();
  }
};
// The program in brackets when argument 0 differs from it, then every argument, each quoted
// as a C string, separated by spaces.
template <> struct Debug<::keel::std::sys::unix::process::process_common::Command> {
  KEEL_EXPORT static Result fmt(const ::keel::std::sys::unix::process::process_common::Command& c, Formatter& f);
};
}  // namespace keel::core::fmt
