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
// Texts of 16 to 64 bytes take 16-byte vectors on every processor: two or four of them cost less
// than the test of the processor and the call.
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
__attribute__((target("avx2"))) inline __m256i load(const u8* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void store(u8* p, __m256i v) noexcept {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}
__attribute__((target("avx2"))) inline bool no_nul(__m256i least) noexcept {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) == 0;
}
__attribute__((target("avx2"))) bool copy_without_nul_avx2(u8* dst, const u8* src, usize n) noexcept {
  // The first and the last 32 bytes unaligned (they overlap below 64 bytes).
  __m256i least = load(src);
  const __m256i last = load(src + n - 32);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), least);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32), last);
  least = _mm256_min_epu8(least, last);
  if (n <= 64) return no_nul(least);
  // Between them, aligned stores (a store across two cache lines costs two), eight a step, then
  // four, then one at a time: the copy is bound by the stores, and fewer instructions per store
  // keep it so when another thread shares the core. The loads take the source's alignment.
  usize i = 32 - (reinterpret_cast<usize>(dst) & 31);
  const usize stop = n - 32;  // the last 32 bytes are copied
  for (; i + 256 <= stop; i += 256) {
    const __m256i a = load(src + i), b = load(src + i + 32), c = load(src + i + 64), d = load(src + i + 96);
    const __m256i e = load(src + i + 128), f = load(src + i + 160), g = load(src + i + 192), h = load(src + i + 224);
    store(dst + i, a);
    store(dst + i + 32, b);
    store(dst + i + 64, c);
    store(dst + i + 96, d);
    store(dst + i + 128, e);
    store(dst + i + 160, f);
    store(dst + i + 192, g);
    store(dst + i + 224, h);
    const __m256i abcd = _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
    const __m256i efgh = _mm256_min_epu8(_mm256_min_epu8(e, f), _mm256_min_epu8(g, h));
    least = _mm256_min_epu8(least, _mm256_min_epu8(abcd, efgh));
  }
  if (i + 128 <= stop) {
    const __m256i a = load(src + i), b = load(src + i + 32), c = load(src + i + 64), d = load(src + i + 96);
    store(dst + i, a);
    store(dst + i + 32, b);
    store(dst + i + 64, c);
    store(dst + i + 96, d);
    least = _mm256_min_epu8(least, _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d)));
    i += 128;
  }
  for (; i < stop; i += 32) {  // at most four; the last may reach into the copied end
    const __m256i a = load(src + i);
    store(dst + i, a);
    least = _mm256_min_epu8(least, a);
  }
  return no_nul(least);
}

bool copy_without_nul(u8* dst, const u8* src, usize n) noexcept {
  if (n >= 16 && n <= 64) {
    // Two or four 16-byte vectors from both ends, overlapping in the middle: no loop, and no
    // test of the processor at these lengths.
    const auto load16 = [](const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto store16 = [](u8* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    const __m128i a = load16(src), d = load16(src + n - 16);
    __m128i least = _mm_min_epu8(a, d);
    store16(dst, a);
    store16(dst + n - 16, d);
    if (n > 32) {
      const __m128i b = load16(src + 16), c = load16(src + n - 32);
      store16(dst + 16, b);
      store16(dst + n - 32, c);
      least = _mm_min_epu8(least, _mm_min_epu8(b, c));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) == 0;
  }
  if (n > 64 && n <= FUSED_AVX2_MAX && KEEL_IS_X86_FEATURE_DETECTED(avx2)) return copy_without_nul_avx2(dst, src, n);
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

// The error of `make`: `p` holds the `n` bytes given and room for one more.
__attribute__((noinline, cold)) Result<CString, NulError> nul_error(u8* p, usize n) {
  const usize nul = *find_nul(Slice<const u8>(p, n));
  return Err(NulError{nul, Vec<u8>::from_raw_parts(p, n, n + 1)});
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
  if (KEEL_UNLIKELY(!copy_without_nul(p, bytes.data(), n))) return nul_error(p, n);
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
