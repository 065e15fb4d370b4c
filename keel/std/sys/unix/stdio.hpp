// The raw standard streams: descriptors 0, 1 and 2 with no buffer and no lock.
//  - `write_stderr_raw` and `RawStderrSink`: for the fatal paths; every byte is attempted,
//    failures are ignored. Signal-safe: no allocation, no locks.
//  - `Stdin`, `Stdout`, `Stderr`: empty values standing for the descriptors, as `io::Read` /
//    `io::Write`. One system call per operation: a transfer is capped at 2147483646 bytes and a
//    vectored one at 1024 slices (the caller sees a short count); a failure is
//    `last_os_error()`, with no retry; `flush` does nothing and succeeds. They do not own the
//    descriptors and never close them.
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/std/io/mod.hpp"

namespace keel::std::sys::unix::stdio {

namespace io = ::keel::std::io;

// Writes all of `bytes` to descriptor 2, retrying interrupted and short writes, ignoring errors.
KEEL_EXPORT void write_stderr_raw(const void* bytes, usize len) noexcept;

// A text sink over `write_stderr_raw`; it never fails.
class KEEL_EXPORT RawStderrSink final : public core::fmt::Write {
 public:
  core::fmt::Result write_str(core::str::Str s) override;
};

// The buffer size of the standard input reader.
inline constexpr usize STDIN_BUF_SIZE = 8 * 1024;

class KEEL_EXPORT Stdin final : public io::Read {
 public:
  constexpr Stdin() noexcept = default;
  io::Result<usize> read(core::slice::Slice<u8> buf) override;
  io::Result<usize> read_vectored(core::slice::Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const noexcept override { return true; }
};

class KEEL_EXPORT Stdout final : public io::Write {
 public:
  constexpr Stdout() noexcept = default;
  io::Result<usize> write(core::slice::Slice<const u8> buf) override;
  io::Result<usize> write_vectored(core::slice::Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  io::Result<void> flush() override { return core::result::Ok(); }
};

class KEEL_EXPORT Stderr final : public io::Write {
 public:
  constexpr Stderr() noexcept = default;
  static Stderr make() noexcept { return Stderr(); }
  io::Result<usize> write(core::slice::Slice<const u8> buf) override;
  io::Result<usize> write_vectored(core::slice::Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  io::Result<void> flush() override { return core::result::Ok(); }
};

// Whether `e` is the OS error EBADF (a closed standard descriptor).
KEEL_EXPORT bool is_ebadf(const io::Error& e) noexcept;

// The raw standard error for the panic machinery: always available.
inline Stderr panic_output() noexcept { return Stderr(); }

}  // namespace keel::std::sys::unix::stdio
