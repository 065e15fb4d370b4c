// Bounds-checked little-endian reading of object-file and debugging-information bytes. Every read
// past the end yields 0 (or an empty range) and marks the reader bad; callers check `bad()` where
// a damaged value matters and otherwise simply stop. Nothing here allocates or panics.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::std::backtrace_keel::symbolize::reader {

// A borrowed byte range of a mapped file or of a buffer that outlives it.
struct Bytes {
  const u8* p = nullptr;
  usize n = 0;

  bool empty() const noexcept { return n == 0; }
  // The bytes [off, off + len), or nothing (empty, `ok` false) when they are not all inside.
  Bytes sub(u64 off, u64 len, bool* ok = nullptr) const noexcept {
    if (off > n || len > n - off) {
      if (ok) *ok = false;
      return Bytes{};
    }
    if (ok) *ok = true;
    return Bytes{p + off, static_cast<usize>(len)};
  }
  Bytes from(u64 off) const noexcept { return off <= n ? Bytes{p + off, static_cast<usize>(n - off)} : Bytes{}; }
  bool eq(const char* s) const noexcept {
    usize l = __builtin_strlen(s);
    return l == n && (n == 0 || __builtin_memcmp(p, s, n) == 0);
  }
  bool starts_with(const char* s) const noexcept {
    usize l = __builtin_strlen(s);
    return l <= n && (l == 0 || __builtin_memcmp(p, s, l) == 0);
  }
};

class Reader {
 public:
  Reader() noexcept = default;
  explicit Reader(Bytes b) noexcept : begin_(b.p), p_(b.p), end_(b.p + b.n) {}

  bool bad() const noexcept { return bad_; }
  bool at_end() const noexcept { return p_ >= end_; }
  usize remaining() const noexcept { return bad_ ? 0 : static_cast<usize>(end_ - p_); }
  usize offset() const noexcept { return static_cast<usize>(p_ - begin_); }
  const u8* pos() const noexcept { return p_; }
  void fail() noexcept {
    bad_ = true;
    p_ = end_;
  }

  bool skip(u64 n) noexcept {
    if (bad_ || n > remaining()) {
      fail();
      return false;
    }
    p_ += n;
    return true;
  }
  Bytes bytes(u64 n) noexcept {
    const u8* at = p_;
    if (!skip(n)) return Bytes{};
    return Bytes{at, static_cast<usize>(n)};
  }
  u8 u8_() noexcept {
    if (bad_ || p_ >= end_) {
      fail();
      return 0;
    }
    return *p_++;
  }
  u64 uint(unsigned width) noexcept {
    if (bad_ || width > remaining()) {
      fail();
      return 0;
    }
    u64 v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<u64>(p_[i]) << (8 * i);
    p_ += width;
    return v;
  }
  u16 u16_() noexcept { return static_cast<u16>(uint(2)); }
  u32 u32_() noexcept { return static_cast<u32>(uint(4)); }
  u64 u64_() noexcept { return uint(8); }
  u64 uleb() noexcept {
    u64 v = 0;
    unsigned shift = 0;
    for (;;) {
      u8 b = u8_();
      if (bad_) return 0;
      if (shift < 64) v |= static_cast<u64>(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80)) return v;
    }
  }
  i64 sleb() noexcept {
    u64 v = 0;
    unsigned shift = 0;
    u8 b;
    do {
      b = u8_();
      if (bad_) return 0;
      if (shift < 64) v |= static_cast<u64>(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= ~u64{0} << shift;
    return static_cast<i64>(v);
  }
  // A NUL-terminated string (without its NUL); an unterminated one marks the reader bad.
  Bytes cstr() noexcept {
    if (bad_) return Bytes{};
    if (p_ >= end_) {
      fail();
      return Bytes{};
    }
    const u8* s = p_;
    const void* z = __builtin_memchr(s, 0, static_cast<usize>(end_ - p_));
    if (!z) {
      fail();
      return Bytes{};
    }
    p_ = static_cast<const u8*>(z) + 1;
    return Bytes{s, static_cast<usize>(static_cast<const u8*>(z) - s)};
  }

 private:
  const u8* begin_ = nullptr;
  const u8* p_ = nullptr;
  const u8* end_ = nullptr;
  bool bad_ = false;
};

// The NUL-terminated string at `off` in `b` (empty when out of range or unterminated).
inline Bytes cstr_at(Bytes b, u64 off) noexcept {
  if (off >= b.n) return Bytes{};
  Reader r(b.from(off));
  Bytes s = r.cstr();
  return r.bad() ? Bytes{} : s;
}

}  // namespace keel::std::backtrace_keel::symbolize::reader
