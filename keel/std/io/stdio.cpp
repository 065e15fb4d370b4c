#include "keel/std/io/stdio.hpp"

#include "keel/std/panicking.hpp"

#include <new>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/sync/once.hpp"

namespace keel::std::io::stdio {

namespace {
// Each use names its own line.
#define STDIO_LOC KEEL_LOC_HERE("library/std/src/io/stdio")

// Process-wide storage that is built once and never destroyed, so that it stays usable from
// exit handlers and from other threads while the process ends.
template <class T>
union NoDestroy {
  template <class... A>
  constexpr explicit NoDestroy(A&&... a) : value(::std::forward<A>(a)...) {}
  ~NoDestroy() {}
  T value;
};

template <class T>
struct LazyStatic {
  sync::Once once;
  alignas(T) unsigned char storage[sizeof(T)];
  T* get() noexcept { return ::std::launder(reinterpret_cast<T*>(storage)); }
  template <class Make>
  T* get_or_init(Make&& make) {
    once.call_once([&] { make(static_cast<void*>(storage)); });
    return get();
  }
};

LazyStatic<StdinInner> STDIN;
LazyStatic<StdoutInner> STDOUT;
constinit NoDestroy<StderrInner> STDERR{};  // the raw stream is built in place
}  // namespace

// ---------------------------------------------------------------------------------------------
// Raw streams

Result<usize> StdinRaw::read(Slice<u8> buf) { return handle_ebadf(inner_.read(buf), usize{0}); }
Result<usize> StdinRaw::read_vectored(Slice<IoSliceMut> bufs) {
  return handle_ebadf(inner_.read_vectored(bufs), usize{0});
}
Result<usize> StdinRaw::read_to_end(Vec<u8>& buf) { return handle_ebadf(default_read_to_end(inner_, buf), usize{0}); }
Result<usize> StdinRaw::read_to_string(String& buf) {
  return handle_ebadf(default_read_to_string(inner_, buf), usize{0});
}

namespace {
usize total_len(Slice<const IoSlice> bufs) noexcept {
  usize n = 0;
  for (const IoSlice& s : bufs) n += s.len();
  return n;
}
}  // namespace

template <class Inner>
Result<usize> RawWriter<Inner>::write(Slice<const u8> buf) {
  return handle_ebadf(inner_.write(buf), buf.len());
}
template <class Inner>
Result<usize> RawWriter<Inner>::write_vectored(Slice<const IoSlice> bufs) {
  return handle_ebadf(inner_.write_vectored(bufs), total_len(bufs));
}
template <class Inner>
Result<void> RawWriter<Inner>::flush() {
  return handle_ebadf(inner_.flush());
}
template <class Inner>
Result<void> RawWriter<Inner>::write_all(Slice<const u8> buf) {
  return handle_ebadf(inner_.write_all(buf));
}
template <class Inner>
Result<void> RawWriter<Inner>::write_all_vectored(Slice<IoSlice>& bufs) {
  return handle_ebadf(inner_.write_all_vectored(bufs));
}
template <class Inner>
Result<void> RawWriter<Inner>::write_fmt(const core::fmt::Arguments& args) {
  return handle_ebadf(inner_.write_fmt(args));
}
template class RawWriter<sys::unix::stdio::Stdout>;
template class RawWriter<sys::unix::stdio::Stderr>;

// ---------------------------------------------------------------------------------------------
// Standard input

Stdin stdin() {
  StdinInner* inner = STDIN.get_or_init([](void* p) {
    ::new (p) StdinInner(buffered::BufReader<StdinRaw>(STDIN_BUF_SIZE, stdin_raw()));
  });
  return Stdin(inner);
}

StdinLock Stdin::lock() const {
  auto r = inner_->lock();
  if (r.is_ok()) return StdinLock(::std::move(r).unwrap_unchecked());
  return StdinLock(::std::move(r).unwrap_err_unchecked().into_inner());
}
Result<usize> Stdin::read_line(String& buf) const { return lock().read_line(buf); }
Lines<StdinLock> Stdin::lines() const { return Lines<StdinLock>(lock()); }
Result<usize> Stdin::read(Slice<u8> buf) { return lock().read(buf); }
Result<usize> Stdin::read_vectored(Slice<IoSliceMut> bufs) { return lock().read_vectored(bufs); }
Result<usize> Stdin::read_to_end(Vec<u8>& buf) { return lock().read_to_end(buf); }
Result<usize> Stdin::read_to_string(String& buf) { return lock().read_to_string(buf); }
Result<void> Stdin::read_exact(Slice<u8> buf) { return lock().read_exact(buf); }

// ---------------------------------------------------------------------------------------------
// Standard output and error

namespace {
void make_stdout(void* p, usize capacity) {
  ::new (p) StdoutInner(buffered::LineWriter<StdoutRaw>(capacity, stdout_raw()));
}
}  // namespace

Stdout stdout() {
  return Stdout(STDOUT.get_or_init([](void* p) { make_stdout(p, 1024); }));
}

Stderr stderr() { return Stderr(&STDERR.value); }

Result<usize> StdoutLock::write(Slice<const u8> buf) { return cell().borrow_mut(STDIO_LOC)->shim().write(buf); }
Result<usize> StdoutLock::write_vectored(Slice<const IoSlice> bufs) {
  return cell().borrow_mut(STDIO_LOC)->shim().write_vectored(bufs);
}
Result<void> StdoutLock::flush() { return cell().borrow_mut(STDIO_LOC)->flush(); }
Result<void> StdoutLock::write_all(Slice<const u8> buf) { return cell().borrow_mut(STDIO_LOC)->shim().write_all(buf); }
Result<void> StdoutLock::write_all_vectored(Slice<IoSlice>& bufs) {
  return cell().borrow_mut(STDIO_LOC)->shim().write_all_vectored(bufs);
}
namespace {
// The text sink of a formatted write to the locked stream: the pieces go to the line policy
// directly, as `StdoutLock::write_all` sends them; the first I/O error is kept.
class LockedStdoutSink final : public core::fmt::Write {
 public:
  explicit LockedStdoutSink(StdoutCell& cell) noexcept : cell_(cell), error_(Ok()) {}
  core::fmt::Result write_str(Str s) override {
    auto r = cell_.borrow_mut(STDIO_LOC)->shim().write_all(s.as_bytes());
    if (KEEL_LIKELY(r.is_ok())) return Ok();
    error_ = ::std::move(r);
    return Err(core::fmt::Error{});
  }
  StdoutCell& cell_;
  Result<void> error_;
};
}  // namespace

Result<void> StdoutLock::write_fmt(const core::fmt::Arguments& args) {
  LockedStdoutSink out(cell());
  if (core::fmt::write(out, args).is_err()) {
    if (out.error_.is_err()) return ::std::move(out.error_);
    return Err(Error(error::const_io_error::FORMATTER_ERROR));
  }
  return Ok();
}

Result<void> write_line_end(StdoutLock& lock) { return lock.cell().borrow_mut(STDIO_LOC)->shim().write_line_end(); }

Result<usize> StderrLock::write(Slice<const u8> buf) { return cell().borrow_mut(STDIO_LOC)->write(buf); }
Result<usize> StderrLock::write_vectored(Slice<const IoSlice> bufs) {
  return cell().borrow_mut(STDIO_LOC)->write_vectored(bufs);
}
Result<void> StderrLock::flush() { return cell().borrow_mut(STDIO_LOC)->flush(); }
Result<void> StderrLock::write_all(Slice<const u8> buf) { return cell().borrow_mut(STDIO_LOC)->write_all(buf); }
Result<void> StderrLock::write_all_vectored(Slice<IoSlice>& bufs) {
  return cell().borrow_mut(STDIO_LOC)->write_all_vectored(bufs);
}

// ---------------------------------------------------------------------------------------------
// Output capture and printing

::std::atomic<bool> OUTPUT_CAPTURE_USED{false};

namespace {
KEEL_THREAD_LOCAL(Option<LocalStream>, OUTPUT_CAPTURE);

// Runs `f` with this thread's capture buffer if it has one; false when the text must go to the
// real stream. The sink is taken out of the slot while in use, so that a print made while
// writing to it goes to the real stream.
template <class F>
bool with_capture_buffer(F&& f) {
  if (KEEL_LIKELY(!OUTPUT_CAPTURE_USED.load(::std::memory_order_relaxed))) return false;
  auto taken = OUTPUT_CAPTURE.try_with([](Option<LocalStream>& slot) { return slot.take(); });
  if (taken.is_err()) return false;
  Option<LocalStream> sink = ::std::move(taken).unwrap_unchecked();
  if (sink.is_none()) return false;
  {
    auto r = (*sink)->lock();
    auto guard = r.is_ok() ? ::std::move(r).unwrap_unchecked() : ::std::move(r).unwrap_err_unchecked().into_inner();
    f(*guard);
  }
  (void)OUTPUT_CAPTURE.try_with([&](Option<LocalStream>& slot) { slot = ::std::move(sink); });
  return true;
}

[[gnu::noinline]] bool print_to_capture_buffer(const core::fmt::Arguments& args, bool newline) {
  return with_capture_buffer([&](Vec<u8>& buf) {
    VecWriter out(buf);
    if (out.write_fmt(args).is_ok() && newline) (void)out.write_all(Slice<const u8>(reinterpret_cast<const u8*>("\n"), 1));
  });
}

// The flag is tested inline at the call; the capture path is out of line.
__attribute__((always_inline)) inline bool print_to_buffer_if_capture_used(const core::fmt::Arguments& args,
                                                                          bool newline = false) {
  if (KEEL_LIKELY(!OUTPUT_CAPTURE_USED.load(::std::memory_order_relaxed))) return false;
  return print_to_capture_buffer(args, newline);
}

// A text sink appending to a byte buffer.
class BufferSink final : public core::fmt::Write {
 public:
  explicit BufferSink(Vec<u8>& buf) noexcept : buf_(buf) {}
  core::fmt::Result write_str(Str s) override {
    buf_.extend_from_slice(s.as_bytes());
    return Ok();
  }

 private:
  Vec<u8>& buf_;
};

// Where a panic report goes while output capture is in use: this thread's buffer, if any.
bool capture_report(void (*report)(core::fmt::Write& out, void* cx), void* cx) {
  return with_capture_buffer([&](Vec<u8>& buf) {
    BufferSink out(buf);
    report(out, cx);
  });
}

template <class Handle>
void print_to(const core::fmt::Arguments& args, Handle (*global)(), Str label) {
  if (print_to_buffer_if_capture_used(args)) return;
  auto r = global().write_fmt(args);
  if (r.is_err()) core::panicking::panic_at(STDIO_LOC, "failed printing to {}: {}", label, r.unwrap_err());
}

// The message, then the newline as the last piece of the same write under the same lock (the
// message's pieces are not wrapped in a second formatted write).
template <class Handle>
void print_line_to(const core::fmt::Arguments& args, Handle (*global)(), Str label) {
  if (print_to_buffer_if_capture_used(args, true)) return;
  Result<void> r = Ok();
  {
    auto lock = global().lock();
    r = lock.write_fmt(args);
    if (r.is_ok()) {
      if constexpr (::std::is_same_v<Handle, Stdout>) r = write_line_end(lock);
      else r = lock.write_all(Slice<const u8>(reinterpret_cast<const u8*>("\n"), 1));
    }
  }
  if (r.is_err()) core::panicking::panic_at(STDIO_LOC, "failed printing to {}: {}", label, r.unwrap_err());
}
}  // namespace

void _print(const core::fmt::Arguments& args) { print_to<Stdout>(args, &stdout, Str("stdout")); }
void _eprint(const core::fmt::Arguments& args) { print_to<Stderr>(args, &stderr, Str("stderr")); }
void _print_line(const core::fmt::Arguments& args) { print_line_to<Stdout>(args, &stdout, Str("stdout")); }
void _eprint_line(const core::fmt::Arguments& args) { print_line_to<Stderr>(args, &stderr, Str("stderr")); }

core::result::Result<Option<LocalStream>, thread::AccessError> try_set_output_capture(Option<LocalStream> sink) {
  if (sink.is_none() && !OUTPUT_CAPTURE_USED.load(::std::memory_order_relaxed)) return Ok(Option<LocalStream>());
  if (!OUTPUT_CAPTURE_USED.exchange(true, ::std::memory_order_relaxed)) panicking::set_report_capture(&capture_report);
  return OUTPUT_CAPTURE.try_with([&](Option<LocalStream>& slot) {
    Option<LocalStream> old = slot.take();
    slot = ::std::move(sink);
    return old;
  });
  // On failure `sink` is released here, with this frame.
}

Option<LocalStream> set_output_capture(Option<LocalStream> sink, const Location& loc) {
  auto r = try_set_output_capture(::std::move(sink));
  if (r.is_err()) thread::access_failed(loc);
  return ::std::move(r).unwrap_unchecked();
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void cleanup() {
  bool created_here = false;
  StdoutInner* inner = STDOUT.get_or_init([&](void* p) {
    make_stdout(p, 0);  // nothing was ever buffered: start unbuffered
    created_here = true;
  });
  if (created_here) return;
  auto guard = inner->try_lock();
  if (guard.is_none()) return;  // another thread holds it (possibly forever): do not wait
  StdoutCell& cell = const_cast<StdoutCell&>(**guard);
  auto w = cell.borrow_mut(STDIO_LOC);
  buffered::LineWriter<StdoutRaw> old(::std::move(*w));
  *w = buffered::LineWriter<StdoutRaw>(0, stdout_raw());
  // `old` flushes its buffered bytes as it goes (unless its writer panicked); errors ignored.
}

}  // namespace keel::std::io::stdio

#undef STDIO_LOC
