#include "keel/alloc/ffi/c_str.hpp"

#include "keel/alloc/alloc.hpp"
#include "keel/alloc/borrow.hpp"
#include "keel/alloc/raw_vec.hpp"
#include "keel/core/slice/memchr.hpp"

namespace keel::alloc::ffi::c_str {

using core::result::Err;
using core::result::Ok;

namespace {
core::option::Option<usize> find_nul(Slice<const u8> b) noexcept { return core::slice::memchr::memchr(0, b); }

boxed::Box<u8[]> boxed_exact(Vec<u8> v) {
  v.shrink_to_fit();
  auto parts = v.into_raw_parts();
  return boxed::Box<u8[]>::from_raw_parts(parts.ptr, parts.len);
}
}  // namespace

CString::CString() {
  Vec<u8> v = Vec<u8>::with_capacity(1);
  v.push(0);
  inner_ = boxed_exact(::std::move(v));
}

Result<CString, NulError> CString::make(Slice<const u8> bytes) {
  usize n = bytes.len();
  if (n == USIZE_MAX)
    core::panicking::panic(Str("called `Option::unwrap()` on a `None` value"), KEEL_LOC_HERE("library/alloc/src/ffi/c_str"));
  // The NUL is looked for in the source, so that text without one is copied once into a block
  // of exactly the length and the NUL; with one, the error holds the copied bytes as a vector
  // would (capacity length + 1).
  auto nul = find_nul(bytes);
  if (KEEL_UNLIKELY(nul.is_some())) {
    Vec<u8> v = Vec<u8>::with_capacity(n + 1);
    v.extend_from_slice(bytes);
    return Err(NulError{*nul, ::std::move(v)});
  }
  if (n + 1 > static_cast<usize>(ISIZE_MAX)) raw_vec::capacity_overflow();
  auto* p = static_cast<u8*>(__keel_alloc(n + 1, 1));
  if (KEEL_UNLIKELY(p == nullptr)) alloc::handle_alloc_error(core::alloc::Layout::from_size_align_unchecked(n + 1, 1));
  if (n != 0) __builtin_memcpy(p, bytes.data(), n);
  p[n] = 0;
  CString c(0);
  c.inner_ = boxed::Box<u8[]>::from_raw_parts(p, n + 1);
  return Ok(::std::move(c));
}

Result<CString, NulError> CString::make(Vec<u8> v) {
  auto nul = find_nul(v.as_slice());
  if (nul.is_some()) return Err(NulError{*nul, ::std::move(v)});
  return Ok(from_vec_unchecked(::std::move(v)));
}

CString CString::from_vec_unchecked(Vec<u8> v) {
  v.reserve_exact(1);
  v.push(0);
  CString c(0);
  c.inner_ = boxed_exact(::std::move(v));
  return c;
}

Result<CString, FromVecWithNulError> CString::from_vec_with_nul(Vec<u8> v) {
  auto nul = find_nul(v.as_slice());
  if (nul.is_none())
    return Err(FromVecWithNulError{{FromBytesWithNulErrorKind::NotNulTerminated, 0}, ::std::move(v)});
  if (*nul + 1 == v.len()) return Ok(from_vec_with_nul_unchecked(::std::move(v)));
  return Err(FromVecWithNulError{{FromBytesWithNulErrorKind::InteriorNul, *nul}, ::std::move(v)});
}

CString CString::from_vec_with_nul_unchecked(Vec<u8> v) {
  CString c(0);
  c.inner_ = boxed_exact(::std::move(v));
  return c;
}

CString CString::from_raw(char* p) noexcept {
  usize len = __builtin_strlen(p) + 1;
  CString c(0);
  c.inner_ = boxed::Box<u8[]>::from_raw_parts(reinterpret_cast<u8*>(p), len);
  return c;
}

CString CString::from_c_str(CStr s) {
  Vec<u8> v = Vec<u8>::with_capacity(s.to_bytes_with_nul().len());
  v.extend_from_slice(s.to_bytes_with_nul());
  return from_vec_with_nul_unchecked(::std::move(v));
}

CString& CString::operator=(const CString& o) {
  if (this != &o) clone_from_c_str(o.as_c_str());
  return *this;
}

void CString::clone_from_c_str(CStr src) {
  Vec<u8> bytes = ::std::move(*this).into_bytes_with_nul();
  bytes.clear();
  bytes.extend_from_slice(src.to_bytes_with_nul());
  inner_ = boxed_exact(::std::move(bytes));
}

Result<string::String, IntoStringError> CString::into_string() && {
  Vec<u8> bytes = ::std::move(*this).into_bytes();
  auto r = string::String::from_utf8(::std::move(bytes));
  if (r.is_ok()) return Ok(::std::move(r).unwrap());
  string::FromUtf8Error e = ::std::move(r).unwrap_err();
  core::str::Utf8Error err = e.utf8_error();
  return Err(IntoStringError{from_vec_unchecked(::std::move(e).into_bytes()), err});
}

Vec<u8> CString::into_bytes() && {
  auto parts = inner_.into_raw();
  // The block keeps its NUL byte as spare capacity.
  return Vec<u8>::from_raw_parts(parts.ptr, parts.len - 1, parts.len);
}

Vec<u8> CString::into_bytes_with_nul() && {
  auto parts = inner_.into_raw();
  return Vec<u8>::from_raw_parts(parts.ptr, parts.len, parts.len);
}

borrow::Cow CString::to_string_lossy() const { return string::String::from_utf8_lossy(as_bytes()); }

borrow::Cow to_string_lossy(CStr s) { return string::String::from_utf8_lossy(s.to_bytes()); }

}  // namespace keel::alloc::ffi::c_str

namespace keel::alloc::boxed {

Box<core::ffi::c_str::CStr>::Box() : bytes_(ffi::c_str::CString().into_boxed_c_str().into_boxed_bytes()) {}

Box<core::ffi::c_str::CStr> Box<core::ffi::c_str::CStr>::from(core::ffi::c_str::CStr s) {
  core::slice::Slice<const u8> b = s.to_bytes_with_nul();
  u8* p = alloc::allocate_array<u8>(b.len());
  __builtin_memcpy(p, b.data(), b.len());
  return Box(Box<u8[]>::from_raw_parts(p, b.len()));
}

}  // namespace keel::alloc::boxed

namespace keel::alloc::ffi::c_str {

}  // namespace keel::alloc::ffi::c_str

namespace keel::core::fmt {
Result Display<::keel::alloc::ffi::c_str::NulError>::fmt(const ::keel::alloc::ffi::c_str::NulError& e, Formatter& f) {
  return write_to(f, "nul byte found in provided data at position: {}", e.pos_);
}
Result Display<::keel::alloc::ffi::c_str::FromVecWithNulError>::fmt(const ::keel::alloc::ffi::c_str::FromVecWithNulError& e,
                                                             Formatter& f) {
  if (e.error_kind_.tag == ffi::c_str::FromBytesWithNulErrorKind::InteriorNul)
    return write_to(f, "data provided contains an interior nul byte at pos {}", e.error_kind_.pos);
  return f.write_str(Str("data provided is not nul terminated"));
}
}  // namespace keel::core::fmt
