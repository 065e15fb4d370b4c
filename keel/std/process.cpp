/*
 * Connects the public process types to the Unix layer: a command's inner spawn yields a process
 * handle and pipe ends, and Child wraps them for waiting and reading. Dropping a pipe end closes
 * it, so the order in which streams are cleared and the handle is waited on decides whether parent
 * and child can block each other.
 */
#include "keel/std/process.hpp"

#include "keel/alloc/fmt_debug.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/std/rt.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/mod.hpp"

namespace keel::std::process {

using ::keel::core::option::None;
using ::keel::core::result::Err;
using ::keel::core::result::Ok;

void exit(i32 code) {
  rt::cleanup();
  sys::unix::os::exit(code);
}

void abort() { sys::unix::abort_internal(); }

u32 id() { return static_cast<u32>(sys::unix::libc::calls().getpid()); }

// The pipe end is unwrapped and moved, so the Stdio becomes its sole owner.
Stdio Stdio::from(ChildStdin&& s) noexcept {
  return Stdio(imp::process_common::Stdio::from_fd(::std::move(s).into_inner().into_fd()));
}
Stdio Stdio::from(ChildStdout&& s) noexcept {
  return Stdio(imp::process_common::Stdio::from_fd(::std::move(s).into_inner().into_fd()));
}
Stdio Stdio::from(ChildStderr&& s) noexcept {
  return Stdio(imp::process_common::Stdio::from_fd(::std::move(s).into_inner().into_fd()));
}

// Streams without a pipe stay None, which wait_with_output takes as nothing to capture.
Child::Child(imp::process_inner::Process handle, imp::process_common::StdioPipes pipes) : handle_(handle) {
  if (pipes.stdin.is_some()) stdin = ChildStdin(::std::move(*pipes.stdin));
  if (pipes.stdout.is_some()) stdout = ChildStdout(::std::move(*pipes.stdout));
  if (pipes.stderr.is_some()) stderr = ChildStderr(::std::move(*pipes.stderr));
}

io::Result<ExitStatus> Child::wait() {
  // A child reading to the end of its input would otherwise never finish, and the wait would
  // block.
  stdin = None;
  return handle_.wait();
}

io::Result<Output> Child::wait_with_output() && {
  stdin = None;
  Vec<u8> out, err;
  io::Result<void> read = Ok();
  // Draining two pipes one after the other could deadlock, with the child stuck on the full one
  // nobody reads.
  if (stdout.is_some() && stderr.is_some()) {
    read = sys::unix::pipe::read2(::std::move(*stdout).into_inner(), out, ::std::move(*stderr).into_inner(), err);
  } else if (stdout.is_some()) {
    auto r = stdout->read_to_end(out);
    if (r.is_err()) read = Err(::std::move(r).unwrap_err());
  } else if (stderr.is_some()) {
    auto r = stderr->read_to_end(err);
    if (r.is_err()) read = Err(::std::move(r).unwrap_err());
  }
  // Closed before the wait: a child still writing gets EPIPE instead of blocking forever.
  stdout = None;
  stderr = None;
  // The read result is looked at only after the wait, so a read error leaves no unreaped child. If
  // both fail, the wait's error is returned.
  ExitStatus status = KEEL_TRY(handle_.wait());
  KEEL_TRY(::std::move(read));
  return Ok(Output{status, ::std::move(out), ::std::move(err)});
}

io::Result<Child> Command::spawn() {
  auto [proc, pipes] = KEEL_TRY(inner_.spawn(imp::process_common::Stdio::inherit(), true));
  return Ok(Child(proc, ::std::move(pipes)));
}

io::Result<Output> Command::output() {
  // Pipes as the default for unset streams give wait_with_output something to read.
  auto [proc, pipes] = KEEL_TRY(inner_.spawn(imp::process_common::Stdio::make_pipe(), false));
  return Child(proc, ::std::move(pipes)).wait_with_output();
}

io::Result<ExitStatus> Command::status() {
  auto [proc, pipes] = KEEL_TRY(inner_.spawn(imp::process_common::Stdio::inherit(), true));
  Child c(proc, ::std::move(pipes));
  return c.wait();
}

io::Error Command::exec() { return inner_.exec(imp::process_common::Stdio::inherit()); }

}  // namespace keel::std::process

namespace keel::std::os::unix::process {
u32 parent_id() { return static_cast<u32>(::keel::std::sys::unix::libc::calls().getppid()); }
}  // namespace keel::std::os::unix::process

namespace keel::core::fmt {
namespace {
// A byte buffer as text if it is UTF-8, else as the list of its bytes.
struct BytesOrText {
  // Borrowed, so the buffer must outlive the formatting call.
  const ::keel::alloc::vec::Vec<u8>* v;
};
}  // namespace
template <> struct Debug<BytesOrText> {
  static Result fmt(const BytesOrText& b, Formatter& f) {
    // The whole buffer decides: the single byte 255 is not UTF-8 and prints as [255], while an
    // empty buffer prints as "".
    auto s = ::keel::core::str::from_utf8(b.v->as_slice());
    if (s.is_ok()) return Debug<Str>::fmt(*s, f);
    return Debug<::keel::alloc::vec::Vec<u8>>::fmt(*b.v, f);
  }
};

Result Debug<::keel::std::process::Output>::fmt(const ::keel::std::process::Output& o, Formatter& f) {
  return f.debug_struct(Str("Output"))
      .field(Str("status"), o.status)
      .field(Str("stdout"), BytesOrText{&o.stdout})
      .field(Str("stderr"), BytesOrText{&o.stderr})
      .finish();
}
}  // namespace keel::core::fmt
