// `OwnedFd` owns a descriptor and closes it when destroyed (the result of close is ignored and
// it is never retried, so a descriptor is never closed twice); `BorrowedFd` borrows one for as
// long as its owner lives. Neither ever holds -1: building one from -1 panics.
//
//   OwnedFd fd = OwnedFd::from_raw_fd(::open(...));
//   BorrowedFd b = fd.as_fd();
//   io::Result<OwnedFd> copy = b.try_clone_to_owned();   // close-on-exec, number >= 3
#pragma once

#include <concepts>

#include "keel/core/fmt/mod.hpp"
#include "keel/core/panic/location.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/os/fd/raw.hpp"

namespace keel::std::os::fd {

class OwnedFd;

namespace detail {
// The not-equal assertion of `from_raw_fd(-1)`.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void from_raw_fd_failed(RawFd fd);
// "assertion failed: fd != u32::MAX as RawFd".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void borrow_raw_failed();
}  // namespace detail

class KEEL_EXPORT BorrowedFd {
 public:
  // Borrows `fd`, which must stay open for the borrow's life; panics on -1.
  static BorrowedFd borrow_raw(RawFd fd) {
    if (fd == -1) detail::borrow_raw_failed();
    return BorrowedFd(fd);
  }
  RawFd as_raw_fd() const noexcept { return fd_; }
  // A new owned descriptor for the same file: `fcntl(F_DUPFD_CLOEXEC, 3)`.
  io::Result<OwnedFd> try_clone_to_owned() const;

 private:
  explicit BorrowedFd(RawFd fd) noexcept : fd_(fd) {}
  RawFd fd_;
};

class KEEL_EXPORT OwnedFd {
 public:
  // Takes ownership of `fd`; panics (a not-equal assertion) on -1.
  static OwnedFd from_raw_fd(RawFd fd) {
    if (fd == -1) detail::from_raw_fd_failed(fd);
    return OwnedFd(fd);
  }
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  ~OwnedFd() { close(); }

  RawFd as_raw_fd() const noexcept { return fd_; }
  RawFd into_raw_fd() && noexcept {
    RawFd fd = fd_;
    fd_ = -1;
    return fd;
  }
  BorrowedFd as_fd() const { return BorrowedFd::borrow_raw(fd_); }
  // `as_fd().try_clone_to_owned()`.
  io::Result<OwnedFd> try_clone() const { return as_fd().try_clone_to_owned(); }

 private:
  explicit OwnedFd(RawFd fd) noexcept : fd_(fd) {}
  void close() noexcept;
  RawFd fd_;  // -1 only after a move
};

template <class T>
concept AsFd = requires(const T& t) {
  { t.as_fd() } -> ::std::same_as<BorrowedFd>;
};

static_assert(AsRawFd<OwnedFd> && FromRawFd<OwnedFd> && IntoRawFd<OwnedFd> && AsFd<OwnedFd>);
static_assert(AsRawFd<BorrowedFd>);

}  // namespace keel::std::os::fd

namespace keel::core::fmt {
template <> struct Debug<::keel::std::os::fd::OwnedFd> {
  static Result fmt(const ::keel::std::os::fd::OwnedFd& o, Formatter& f) {
    return f.debug_struct(Str("OwnedFd")).field(Str("fd"), o.as_raw_fd()).finish();
  }
};
template <> struct Debug<::keel::std::os::fd::BorrowedFd> {
  static Result fmt(const ::keel::std::os::fd::BorrowedFd& b, Formatter& f) {
    return f.debug_struct(Str("BorrowedFd")).field(Str("fd"), b.as_raw_fd()).finish();
  }
};
}  // namespace keel::core::fmt
