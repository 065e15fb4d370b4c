#include "keel/alloc/ffi/c_str.hpp"

#include "keel/alloc/alloc.hpp"
#include "keel/alloc/borrow.hpp"
#include "keel/alloc/raw_vec.hpp"
#include "keel/core/slice/memchr.hpp"

#include <immintrin.h>

#include "keel/std_detect/detect/cache.hpp"

namespace keel::alloc::ffi::c_str {

using core::result::Err;
using core::result::Ok;

namespace {
core::option::Option<usize> find_nul(Slice<const u8> b) noexcept { return core::slice::memchr::memchr(0, b); }

// Copies `n` bytes from `src` to `dst` and says whether none of them is a NUL. Texts up to
// `FUSED_MAX` bytes (`FUSED_AVX2_MAX` where the processor has AVX2) are copied and tested in the
// same vector loads (the smallest byte of all is zero exactly when one is a NUL); longer ones are
// searched first and then copied, each pass at the vector form's or the C library's speed.
constexpr usize FUSED_MAX = 512;
inline u64 load64(const u8* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, 8);
  return v;
}
inline u32 load32(const u8* p) noexcept {
  u32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
constexpr bool has_zero_byte(u64 v) noexcept { return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0; }

// The same with 32-byte vectors, for 32 bytes up to `FUSED_AVX2_MAX`.
constexpr usize FUSED_AVX2_MAX = 4096;
__attribute__((target("avx2"))) bool copy_without_nul_avx2(u8* dst, const u8* src, usize n) noexcept {
  // The first 32 bytes unaligned; then the stores are aligned (a store across two cache lines
  // costs two), the loads whatever the source's alignment gives.
  __m256i least = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), least);
  usize i = 32 - (reinterpret_cast<usize>(dst) & 31);
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i + 32), b);
    least = _mm256_min_epu8(least, _mm256_min_epu8(a, b));
  }
  if (i + 32 <= n) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i), a);
    least = _mm256_min_epu8(least, a);
    i += 32;
  }
  if (i < n) {  // the last 32 bytes, overlapping what was copied
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + n - 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32), a);
    least = _mm256_min_epu8(least, a);
  }
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) == 0;
}

bool copy_without_nul(u8* dst, const u8* src, usize n) noexcept {
  if (n >= 32 && n <= FUSED_AVX2_MAX && KEEL_IS_X86_FEATURE_DETECTED(avx2)) return copy_without_nul_avx2(dst, src, n);
  if (n >= 16 && n <= FUSED_MAX) {
    __m128i least = _mm_set1_epi8(-1);
    usize i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
      least = _mm_min_epu8(least, _mm_min_epu8(a, b));
    }
    if (i + 16 <= n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
      least = _mm_min_epu8(least, a);
      i += 16;
    }
    if (i < n) {  // the last 16 bytes, overlapping what was copied
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), a);
      least = _mm_min_epu8(least, a);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) == 0;
  }
  if (n >= 8 && n < 16) {
    const u64 a = load64(src), b = load64(src + n - 8);
    __builtin_memcpy(dst, &a, 8);
    __builtin_memcpy(dst + n - 8, &b, 8);
    return !has_zero_byte(a) && !has_zero_byte(b);
  }
  if (n >= 4 && n < 8) {
    const u32 a = load32(src), b = load32(src + n - 4);
    __builtin_memcpy(dst, &a, 4);
    __builtin_memcpy(dst + n - 4, &b, 4);
    return !has_zero_byte(u64{a} | (u64{0xFFFFFFFF} << 32)) && !has_zero_byte(u64{b} | (u64{0xFFFFFFFF} << 32));
  }
  if (n < 4) {
    bool clean = true;
    for (usize i = 0; i < n; ++i) {
      dst[i] = src[i];
      clean &= src[i] != 0;
    }
    return clean;
  }
  const bool clean = find_nul(Slice<const u8>(src, n)).is_none();
  __builtin_memcpy(dst, src, n);
  return clean;
}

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
  // One block of exactly the length and the NUL, filled in one pass that also looks for a NUL;
  // with one, the block becomes the error's vector (capacity length + 1, as a vector would have).
  if (n + 1 > static_cast<usize>(ISIZE_MAX)) raw_vec::capacity_overflow();
  auto* p = static_cast<u8*>(__keel_alloc(n + 1, 1));
  if (KEEL_UNLIKELY(p == nullptr)) alloc::handle_alloc_error(core::alloc::Layout::from_size_align_unchecked(n + 1, 1));
  if (KEEL_UNLIKELY(!copy_without_nul(p, bytes.data(), n))) {
    const usize nul = *find_nul(Slice<const u8>(p, n));
    return Err(NulError{nul, Vec<u8>::from_raw_parts(p, n, n + 1)});
  }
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
