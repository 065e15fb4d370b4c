// Fixed-size arrays from slices: a slice whose length is exactly N converts to an array of N
// elements, any other length gives `TryFromSliceError`.
//
//   auto r = keel::core::array::try_from_slice<4>(bytes);   // Result<const u8 (*)[4], TryFromSliceError>
//   u8 out[4]; auto c = keel::core::array::try_copy_from_slice(bytes, out);  // copies on success
//
// Neither allocates or panics. `TryFromSliceError` displays "could not convert slice to array"
// (padded through `Formatter::pad`), which is also its description; its `Debug` form is
// «TryFromSliceError(())».
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::core::array {

struct TryFromSliceError {
  constexpr str::Str description() const noexcept { return str::Str("could not convert slice to array"); }
  friend constexpr bool operator==(TryFromSliceError, TryFromSliceError) noexcept { return true; }
};

// The slice's own elements seen as an array of N (no copy), when its length is N.
template <usize N, class T>
result::Result<T (*)[N], TryFromSliceError> try_from_slice(slice::Slice<T> s) noexcept {
  if (s.len() != N) return result::Err(TryFromSliceError{});
  return result::Ok(reinterpret_cast<T (*)[N]>(s.data()));
}

// Copies the slice's elements into `out` when its length is N; `out` is untouched otherwise.
template <class T, usize N>
  requires ::std::is_copy_assignable_v<T>
result::Result<void, TryFromSliceError> try_copy_from_slice(slice::Slice<const T> s, T (&out)[N]) {
  if (s.len() != N) return result::Err(TryFromSliceError{});
  for (usize i = 0; i < N; ++i) out[i] = s.data()[i];
  return result::Ok();
}

}  // namespace keel::core::array

namespace keel::core::fmt {
template <> struct Display<array::TryFromSliceError> {
  static Result fmt(const array::TryFromSliceError& e, Formatter& f) { return f.pad(e.description()); }
};
template <> struct Debug<array::TryFromSliceError> {
  static Result fmt(const array::TryFromSliceError&, Formatter& f) {
    return f.write_str(f.alternate() ? str::Str("TryFromSliceError(\n    (),\n)") : str::Str("TryFromSliceError(())"));
  }
};
}  // namespace keel::core::fmt
