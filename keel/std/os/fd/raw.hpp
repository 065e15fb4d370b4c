// `RawFd` and the descriptor conversions, spelled as C++ concepts over member functions:
//   AsRawFd   `t.as_raw_fd()`          the number, ownership unchanged
//   FromRawFd `T::from_raw_fd(fd)`      takes ownership (panics on -1)
//   IntoRawFd `move(t).into_raw_fd()`   the number, ownership given up (nothing closed)
//   AsFd      `t.as_fd()`               a `BorrowedFd` (panics on -1)
#pragma once

#include <concepts>

#include "keel/core/primitive.hpp"

namespace keel::std::os::fd {

// A descriptor number. -1 is never a valid owned or borrowed descriptor.
using RawFd = i32;

template <class T>
concept AsRawFd = requires(const T& t) {
  { t.as_raw_fd() } -> ::std::same_as<RawFd>;
};
template <class T>
concept FromRawFd = requires(RawFd fd) {
  { T::from_raw_fd(fd) } -> ::std::same_as<T>;
};
template <class T>
concept IntoRawFd = requires(T&& t) {
  { static_cast<T&&>(t).into_raw_fd() } -> ::std::same_as<RawFd>;
};

}  // namespace keel::std::os::fd
