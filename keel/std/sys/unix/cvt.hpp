// The conversions of a C call's result into an `::keel::std::io::Result`.
//
//   int fd = KEEL_TRY(cvt(libc::calls().open(path, O_RDONLY)));
//   ssize_t n = KEEL_TRY(cvt_r([&] { return libc::calls().read(fd, p, len); }));
//
// `cvt`: -1 becomes `last_os_error()` (errno read at once), anything else is the success value.
// `cvt_r`: `cvt` of the call, calling again while the error's kind is `Interrupted`.
// `cvt_nz`: for calls returning 0 or an error number: 0 is success, else `from_raw_os_error`.
#pragma once

#include <type_traits>

#include "keel/std/io/error.hpp"

namespace keel::std::sys::unix {

template <class T>
  requires(::std::is_integral_v<T> && ::std::is_signed_v<T>)
::keel::std::io::Result<T> cvt(T t) noexcept {
  if (t == T(-1)) return core::result::Err(::keel::std::io::Error::last_os_error());
  return core::result::Ok(t);
}

template <class F>
auto cvt_r(F&& f) -> ::keel::std::io::Result<decltype(f())> {
  for (;;) {
    auto r = cvt(f());
    if (r.is_ok() || r.unwrap_err().kind() != ::keel::std::io::ErrorKind::Interrupted) return r;
  }
}

inline ::keel::std::io::Result<void> cvt_nz(int error) noexcept {
  if (error == 0) return core::result::Ok();
  return core::result::Err(::keel::std::io::Error::from_raw_os_error(error));
}

}  // namespace keel::std::sys::unix
