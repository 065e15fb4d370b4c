// The standard streams and printing.
//
//   keel::println("{} + {} = {}", 1, 2, 3);        // standard output, line-buffered
//   keel::eprintln("warning: {}", what);           // standard error, unbuffered
//   auto out = io::stdout().lock();               // hold the lock across several writes
//   String line; io::stdin().read_line(line);     // standard input, 8192-byte buffer
//
// Process-wide objects, created on first use and never destroyed:
//  - standard input: a `Mutex` around a `BufReader` of 8192 bytes over descriptor 0;
//  - standard output: a `ReentrantMutex` around a `RefCell` around a `LineWriter` of 1024 bytes
//    over descriptor 1 (whole lines go out at once; text after the last newline waits);
//  - standard error: the same without a buffer, usable from the first instruction (constant
//    initialisation).
// A closed standard descriptor (EBADF) is never an error: input ends, output is discarded.
// A formatted write holds the stream's lock for the whole message, so messages of different
// threads never interleave; writing to a stream from inside a write to the same stream on the
// same thread (a formatting routine that prints) panics with "already borrowed".
// `print`/`println` panic with "failed printing to stdout: {error}" when the write fails
// otherwise (a closed pipe, a full disk); likewise "stderr" for `eprint`/`eprintln`.
// Output capture (`set_output_capture`) redirects this thread's prints into a shared buffer.
// At shutdown `cleanup` flushes standard output and leaves it unbuffered.
#pragma once

#include <atomic>

#include "keel/alloc/sync.hpp"
#include "keel/core/cell.hpp"
#include "keel/std/io/buffered/mod.hpp"
#include "keel/std/os/fd/owned.hpp"
#include "keel/std/sync/mutex.hpp"
#include "keel/std/sys/unix/stdio.hpp"
#include "keel/std/sys_common/remutex.hpp"
#include "keel/std/thread/local.hpp"

namespace keel::std::io::stdio {

using core::panic::location::Location;
using sys::unix::stdio::STDIN_BUF_SIZE;

// `Ok(value)` in place of an EBADF error; any other result unchanged.
template <class T, class V>
Result<T> handle_ebadf(Result<T> r, V value) {
  if (r.is_err() && sys::unix::stdio::is_ebadf(r.unwrap_err())) return Ok(T(value));
  return r;
}
inline Result<void> handle_ebadf(Result<void> r) {
  if (r.is_err() && sys::unix::stdio::is_ebadf(r.unwrap_err())) return Ok();
  return r;
}

// The raw streams with EBADF counted as success (0 read; everything written).
class KEEL_EXPORT StdinRaw final : public Read {
 public:
  constexpr StdinRaw() noexcept = default;
  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const noexcept override { return true; }
  Result<usize> read_to_end(Vec<u8>& buf) override;
  Result<usize> read_to_string(String& buf) override;

 private:
  sys::unix::stdio::Stdin inner_;
};

// Standard output or error without buffering; a closed descriptor (EBADF) counts as success.
template <class Inner>
class KEEL_EXPORT RawWriter final : public Write {
 public:
  constexpr RawWriter() noexcept = default;
  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  Result<void> flush() override;
  Result<void> write_all(Slice<const u8> buf) override;
  Result<void> write_all_vectored(Slice<IoSlice>& bufs) override;
  Result<void> write_fmt(const core::fmt::Arguments& args) override;

 private:
  Inner inner_;
};
// Compiled into the library for these two streams only.
extern template class RawWriter<sys::unix::stdio::Stdout>;
extern template class RawWriter<sys::unix::stdio::Stderr>;
using StdoutRaw = RawWriter<sys::unix::stdio::Stdout>;
using StderrRaw = RawWriter<sys::unix::stdio::Stderr>;

inline StdinRaw stdin_raw() noexcept { return StdinRaw(); }
inline StdoutRaw stdout_raw() noexcept { return StdoutRaw(); }
inline StderrRaw stderr_raw() noexcept { return StderrRaw(); }

using StdinInner = sync::Mutex<buffered::BufReader<StdinRaw>>;
using StdoutCell = core::cell::RefCell<buffered::LineWriter<StdoutRaw>>;
using StdoutInner = sys_common::remutex::ReentrantMutex<StdoutCell>;
using StderrCell = core::cell::RefCell<StderrRaw>;
using StderrInner = sys_common::remutex::ReentrantMutex<StderrCell>;

// ---------------------------------------------------------------------------------------------
// Standard input

class StdinLock;

class KEEL_EXPORT Stdin final : public Read {
 public:
  explicit Stdin(const StdinInner* inner) noexcept : inner_(inner) {}
  // Locks standard input until the lock is dropped (a poisoned lock is entered all the same).
  StdinLock lock() const;
  // One line, with its newline, appended to `buf` (under the lock).
  Result<usize> read_line(String& buf) const;
  // The lines of standard input, holding its lock while the iterator lives.
  Lines<StdinLock> lines() const;
  // Descriptor 0, borrowed: the handle never closes it.
  os::fd::RawFd as_raw_fd() const noexcept { return 0; }
  os::fd::BorrowedFd as_fd() const { return os::fd::BorrowedFd::borrow_raw(0); }

  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const noexcept override { return true; }
  Result<usize> read_to_end(Vec<u8>& buf) override;
  Result<usize> read_to_string(String& buf) override;
  Result<void> read_exact(Slice<u8> buf) override;

 private:
  const StdinInner* inner_;
};

class KEEL_EXPORT StdinLock final : public BufRead {
 public:
  explicit StdinLock(sync::MutexGuard<buffered::BufReader<StdinRaw>> g) noexcept : inner_(::std::move(g)) {}
  StdinLock(StdinLock&&) noexcept = default;
  // Descriptor 0, borrowed: the handle never closes it.
  os::fd::RawFd as_raw_fd() const noexcept { return 0; }
  os::fd::BorrowedFd as_fd() const { return os::fd::BorrowedFd::borrow_raw(0); }

  Result<usize> read(Slice<u8> buf) override { return inner_->read(buf); }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return inner_->read_vectored(bufs); }
  bool is_read_vectored() const noexcept override { return true; }
  Result<usize> read_to_end(Vec<u8>& buf) override { return inner_->read_to_end(buf); }
  Result<usize> read_to_string(String& buf) override { return inner_->read_to_string(buf); }
  Result<void> read_exact(Slice<u8> buf) override { return inner_->read_exact(buf); }
  Result<void> read_buf(BorrowedCursor c) override { return inner_->read_buf(c); }
  Result<Slice<const u8>> fill_buf() override { return inner_->fill_buf(); }
  void consume(usize n) override { inner_->consume(n); }
  Result<usize> read_until(u8 delim, Vec<u8>& buf) override { return inner_->read_until(delim, buf); }
  Result<usize> read_line(String& buf) override { return inner_->read_line(buf); }

 private:
  sync::MutexGuard<buffered::BufReader<StdinRaw>> inner_;
};

// The handle of standard input (creates the reader on first use).
KEEL_EXPORT Stdin stdin();

// ---------------------------------------------------------------------------------------------
// Standard output and standard error

class KEEL_EXPORT StdoutLock final : public Write {
 public:
  explicit StdoutLock(StdoutInner::Guard g) noexcept : inner_(::std::move(g)) {}
  StdoutLock(StdoutLock&&) noexcept = default;
  // Descriptor 1, borrowed: the handle never closes it.
  os::fd::RawFd as_raw_fd() const noexcept { return 1; }
  os::fd::BorrowedFd as_fd() const { return os::fd::BorrowedFd::borrow_raw(1); }
  // Each operation borrows the cell for itself and runs the line policy.
  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  Result<void> flush() override;
  Result<void> write_all(Slice<const u8> buf) override;
  Result<void> write_all_vectored(Slice<IoSlice>& bufs) override;
  // As `Write::write_fmt`: each piece borrows the cell for itself (so a `Display` that prints
  // goes between pieces), the first I/O error comes back.
  Result<void> write_fmt(const core::fmt::Arguments& args) override;
  using Write::write_fmt;

 private:
  // `write_all("\n")` for the end of a `println` line.
  friend __attribute__((visibility("hidden"))) Result<void> write_line_end(StdoutLock& lock);
  StdoutCell& cell() const noexcept { return const_cast<StdoutCell&>(*inner_); }
  StdoutInner::Guard inner_;
};

// A handle that enters its stream's lock for each operation (for a whole formatted write at a
// time); `lock()` holds it across several.
template <class Inner, class Lock>
class LockingHandle : public Write {
 public:
  explicit LockingHandle(const Inner* inner) noexcept : inner_(inner) {}
  // Enters the lock until the returned lock is dropped.
  Lock lock() const { return Lock(inner_->lock()); }
  Result<usize> write(Slice<const u8> buf) override { return lock().write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return lock().write_vectored(bufs); }
  bool is_write_vectored() const noexcept override { return true; }
  Result<void> flush() override { return lock().flush(); }
  Result<void> write_all(Slice<const u8> buf) override { return lock().write_all(buf); }
  Result<void> write_all_vectored(Slice<IoSlice>& bufs) override { return lock().write_all_vectored(bufs); }
  // Holds the lock for the whole formatted write.
  Result<void> write_fmt(const core::fmt::Arguments& args) override { return lock().write_fmt(args); }
  using Write::write_fmt;

 private:
  const Inner* inner_;
};

class KEEL_EXPORT Stdout final : public LockingHandle<StdoutInner, StdoutLock> {
 public:
  using LockingHandle::LockingHandle;
  // Descriptor 1, borrowed: the handle never closes it.
  os::fd::RawFd as_raw_fd() const noexcept { return 1; }
  os::fd::BorrowedFd as_fd() const { return os::fd::BorrowedFd::borrow_raw(1); }
  using Write::write_fmt;
};

class KEEL_EXPORT StderrLock final : public Write {
 public:
  explicit StderrLock(StderrInner::Guard g) noexcept : inner_(::std::move(g)) {}
  StderrLock(StderrLock&&) noexcept = default;
  // Descriptor 2, borrowed: the handle never closes it.
  os::fd::RawFd as_raw_fd() const noexcept { return 2; }
  os::fd::BorrowedFd as_fd() const { return os::fd::BorrowedFd::borrow_raw(2); }
  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  Result<void> flush() override;
  Result<void> write_all(Slice<const u8> buf) override;
  Result<void> write_all_vectored(Slice<IoSlice>& bufs) override;

 private:
  StderrCell& cell() const noexcept { return const_cast<StderrCell&>(*inner_); }
  StderrInner::Guard inner_;
};

class KEEL_EXPORT Stderr final : public LockingHandle<StderrInner, StderrLock> {
 public:
  using LockingHandle::LockingHandle;
  // Descriptor 2, borrowed: the handle never closes it.
  os::fd::RawFd as_raw_fd() const noexcept { return 2; }
  os::fd::BorrowedFd as_fd() const { return os::fd::BorrowedFd::borrow_raw(2); }
  using Write::write_fmt;
};

// The handle of standard output (creates the writer on first use).
KEEL_EXPORT Stdout stdout();
// The handle of standard error (no initialisation needed).
KEEL_EXPORT Stderr stderr();

// ---------------------------------------------------------------------------------------------
// Printing and output capture

// The back ends of `print`/`println` and `eprint`/`eprintln`. Panic with "failed printing to
// stdout: {}" (or "stderr") when the write fails with anything but EBADF.
KEEL_EXPORT void _print(const core::fmt::Arguments& args);
KEEL_EXPORT void _eprint(const core::fmt::Arguments& args);
// The same followed by a newline, with the stream's lock held for both (what `println` and
// `eprintln` call): the bytes and the writes are those of `_print` of the message and "\n" as
// one formatted write.
KEEL_EXPORT void _print_line(const core::fmt::Arguments& args);
KEEL_EXPORT void _eprint_line(const core::fmt::Arguments& args);

// A capture sink: a shared, locked byte buffer.
using LocalStream = ::keel::alloc::sync::Arc<sync::Mutex<Vec<u8>>>;

// Set once the first capture sink is installed, for the life of the process; until then
// printing never looks at the per-thread slot.
KEEL_EXPORT extern ::std::atomic<bool> OUTPUT_CAPTURE_USED;

// Replaces this thread's capture sink and returns the previous one. Nothing in a process that
// never captured returns nothing and changes nothing. Panics with "cannot access a Thread Local
// Storage value during or after destruction" (releasing `sink`) when this thread's locals are
// gone.
KEEL_EXPORT Option<LocalStream> set_output_capture(Option<LocalStream> sink,
                                                   const Location& loc = Location::caller());
// The same without the panic: `Err` when this thread's locals are gone (the sink is released).
KEEL_EXPORT core::result::Result<Option<LocalStream>, thread::AccessError> try_set_output_capture(
    Option<LocalStream> sink);

// Shutdown: flushes standard output and replaces its writer by an unbuffered one. Never waits
// for a lock held by another thread (it flushes nothing then).
KEEL_EXPORT void cleanup();

}  // namespace keel::std::io::stdio

namespace keel::std::io {
using stdio::_eprint;
using stdio::_print;
using stdio::set_output_capture;
using stdio::stderr;
using stdio::Stderr;
using stdio::StderrLock;
using stdio::stdin;
using stdio::Stdin;
using stdio::StdinLock;
using stdio::stdout;
using stdio::Stdout;
using stdio::StdoutLock;
}  // namespace keel::std::io

namespace keel::core::fmt {
#define KEEL_STDIO_DEBUG(T)                                                               \
  template <> struct Debug<::keel::std::io::stdio::T> {                                   \
    static Result fmt(const ::keel::std::io::stdio::T&, Formatter& f) {                   \
      return f.debug_struct(Str(#T)).finish_non_exhaustive();                             \
    }                                                                                     \
  };
KEEL_STDIO_DEBUG(Stdin)
KEEL_STDIO_DEBUG(StdinLock)
KEEL_STDIO_DEBUG(Stdout)
KEEL_STDIO_DEBUG(StdoutLock)
KEEL_STDIO_DEBUG(Stderr)
KEEL_STDIO_DEBUG(StderrLock)
KEEL_STDIO_DEBUG(StdinRaw)
KEEL_STDIO_DEBUG(StdoutRaw)
KEEL_STDIO_DEBUG(StderrRaw)
#undef KEEL_STDIO_DEBUG
}  // namespace keel::core::fmt

namespace keel {

// Prints to standard output (see the banner for buffering, locking and failures).
template <class... Args>
void print(core::fmt::format_string<Args...> f, const Args&... args) {
  core::fmt::fs::with_arguments(f, [](const core::fmt::Arguments& a) { std::io::stdio::_print(a); }, args...);
}
// The same followed by a newline; the whole line is one write under the lock.
template <class... Args>
void println(core::fmt::format_string<Args...> f, const Args&... args) {
  core::fmt::fs::with_arguments(f, [](const core::fmt::Arguments& a) { std::io::stdio::_print_line(a); }, args...);
}
inline void println() {
  static constexpr core::str::Str NL[1] = {core::str::Str("\n")};
  std::io::stdio::_print(core::fmt::Arguments::new_const(core::slice::Slice<const core::str::Str>(NL, 1)));
}
// Prints to standard error.
template <class... Args>
void eprint(core::fmt::format_string<Args...> f, const Args&... args) {
  core::fmt::fs::with_arguments(f, [](const core::fmt::Arguments& a) { std::io::stdio::_eprint(a); }, args...);
}
template <class... Args>
void eprintln(core::fmt::format_string<Args...> f, const Args&... args) {
  core::fmt::fs::with_arguments(f, [](const core::fmt::Arguments& a) { std::io::stdio::_eprint_line(a); }, args...);
}
inline void eprintln() {
  static constexpr core::str::Str NL[1] = {core::str::Str("\n")};
  std::io::stdio::_eprint(core::fmt::Arguments::new_const(core::slice::Slice<const core::str::Str>(NL, 1)));
}

}  // namespace keel
