// `FileDesc`: the platform layer's descriptor, an `OwnedFd` with the raw transfers. Each
// operation is exactly one system call; a failure is `last_os_error()` with no retry on EINTR
// (the whole-buffer loops of `io::Read`/`io::Write` retry it). Transfers are capped silently:
// at most `READ_LIMIT` bytes per read or write, at most `max_iov()` areas per vectored call; the
// caller sees a short count.
#pragma once

#include "keel/std/io/mod.hpp"
#include "keel/std/os/fd/owned.hpp"

namespace keel::std::sys::unix::fd {

namespace io = ::keel::std::io;
using ::keel::alloc::vec::Vec;
using ::keel::core::slice::Slice;
using ::keel::std::os::fd::BorrowedFd;
using ::keel::std::os::fd::OwnedFd;
using ::keel::std::os::fd::RawFd;

// The largest single transfer: i32::MAX - 1 bytes.
inline constexpr usize READ_LIMIT = 2147483646;
// The most areas of one readv/writev.
inline constexpr usize max_iov() noexcept { return 1024; }

// close(), result ignored, never retried.
KEEL_EXPORT void close_nocancel(RawFd fd) noexcept;
// fcntl(fd, F_DUPFD_CLOEXEC, 3).
KEEL_EXPORT io::Result<RawFd> dup_cloexec(RawFd fd);

class KEEL_EXPORT FileDesc final : public io::Read, public io::Write {
 public:
  explicit FileDesc(OwnedFd fd) noexcept : fd_(::std::move(fd)) {}
  static FileDesc from_raw_fd(RawFd fd) { return FileDesc(OwnedFd::from_raw_fd(fd)); }
  FileDesc(FileDesc&&) noexcept = default;
  FileDesc& operator=(FileDesc&&) noexcept = default;

  RawFd as_raw_fd() const noexcept { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() && noexcept { return ::std::move(fd_).into_raw_fd(); }
  BorrowedFd as_fd() const { return fd_.as_fd(); }
  const OwnedFd& as_inner() const noexcept { return fd_; }
  OwnedFd into_inner() && noexcept { return ::std::move(fd_); }

  // read(fd, buf, min(len, READ_LIMIT)). The descriptor is a plain number, so every transfer
  // also works through a const reference (several threads may share one FileDesc).
  io::Result<usize> read(Slice<u8> buf) override { return read_shared(buf); }
  io::Result<usize> read(Slice<u8> buf) const { return read_shared(buf); }
  // readv(fd, bufs, min(count, 1024)).
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const noexcept override { return true; }
  // `default_read_to_end` over this descriptor (through `read_buf`, zeroing nothing).
  io::Result<usize> read_to_end(Vec<u8>& buf) override;
  // One read straight into the cursor's unfilled (possibly uninitialised) part.
  io::Result<void> read_buf(io::BorrowedCursor cursor) override;
  // pread(fd, buf, min(len, READ_LIMIT), offset).
  io::Result<usize> read_at(Slice<u8> buf, u64 offset) const;

  // write(fd, buf, min(len, READ_LIMIT)).
  io::Result<usize> write(Slice<const u8> buf) override { return write_shared(buf); }
  io::Result<usize> write(Slice<const u8> buf) const { return write_shared(buf); }
  // writev(fd, bufs, min(count, 1024)).
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  // pwrite(fd, buf, min(len, READ_LIMIT), offset).
  io::Result<usize> write_at(Slice<const u8> buf, u64 offset) const;
  // Nothing is buffered here.
  io::Result<void> flush() override { return core::result::Ok(); }

  // ioctl(fd, FIOCLEX).
  io::Result<void> set_cloexec() const;
  // F_GETFL, then F_SETFL only when O_NONBLOCK changes.
  io::Result<void> set_nonblocking(bool nonblocking) const;
  // A close-on-exec copy numbered 3 or more.
  io::Result<FileDesc> duplicate() const;

 private:
  io::Result<usize> read_shared(Slice<u8> buf) const;
  io::Result<usize> write_shared(Slice<const u8> buf) const;
  OwnedFd fd_;
};

static_assert(::keel::std::os::fd::AsRawFd<FileDesc> && ::keel::std::os::fd::FromRawFd<FileDesc> &&
              ::keel::std::os::fd::IntoRawFd<FileDesc> && ::keel::std::os::fd::AsFd<FileDesc>);

}  // namespace keel::std::sys::unix::fd

namespace keel::core::fmt {
template <> struct Debug<::keel::std::sys::unix::fd::FileDesc> {
  static Result fmt(const ::keel::std::sys::unix::fd::FileDesc& d, Formatter& f) {
    return f.debug_tuple(Str("FileDesc")).field(d.as_raw_fd()).finish();
  }
};
}  // namespace keel::core::fmt
