// The program's arguments, read from the process on every call (never stored at start-up):
// `args()` copies each of the argc C strings of the argument vector into an `OsString`.
#pragma once

#include "keel/std/ffi/os_str.hpp"

namespace keel::std::sys::unix::args {

using ::keel::std::ffi::OsString;

// An owning iterator over the arguments, from the front or the back.
class KEEL_EXPORT Args {
 public:
  explicit Args(::keel::alloc::vec::Vec<OsString> v) noexcept : items_(::std::move(v)), front_(0), back_(items_.len()) {}
  core::option::Option<OsString> next() {
    if (front_ == back_) return core::option::None;
    return ::std::move(items_[front_++]);
  }
  core::option::Option<OsString> next_back() {
    if (front_ == back_) return core::option::None;
    return ::std::move(items_[--back_]);
  }
  usize len() const noexcept { return back_ - front_; }
  bool is_empty() const noexcept { return front_ == back_; }
  // The arguments not yet taken.
  core::slice::Slice<const OsString> remaining() const noexcept {
    return core::slice::Slice<const OsString>(items_.data() + front_, back_ - front_);
  }

 private:
  ::keel::alloc::vec::Vec<OsString> items_;
  usize front_, back_;
};

// A fresh copy of all arguments (exactly argc of them).
KEEL_EXPORT Args args();

}  // namespace keel::std::sys::unix::args
