// `Cursor<T>`: an in-memory buffer with a position, readable and seekable, and writable when T
// is `Vec<u8>` (writes overwrite and then extend; a position past the end is zero-filled up to
// it) or `Slice<u8>` (writes stop at the end of the slice). T may also be `Slice<const u8>`.
//
//   io::Cursor<Vec<u8>> c;
//   c.write_all(bytes); c.rewind(); c.read_to_end(out);
//
// A seek to a negative or overflowing position is `InvalidInput`; nothing else fails.
#pragma once

#include <type_traits>

#include "keel/std/io/mod.hpp"

namespace keel::std::io {

namespace cursor_detail {
struct NoWrite {};
// InvalidInput "invalid seek to a negative or overflowing position".
KEEL_EXPORT extern const SimpleMessage NEGATIVE_SEEK;
}  // namespace cursor_detail

template <class T>
class Cursor final : public BufRead,
                     public Seek,
                     public ::std::conditional_t<::std::is_same_v<T, Vec<u8>> || ::std::is_same_v<T, Slice<u8>>,
                                                 io::Write, cursor_detail::NoWrite> {
  static constexpr bool WRITABLE = ::std::is_same_v<T, Vec<u8>> || ::std::is_same_v<T, Slice<u8>>;

 public:
  Cursor() : inner_(), pos_(0) {}
  explicit Cursor(T inner) : inner_(::std::move(inner)), pos_(0) {}

  T& get_mut() noexcept { return inner_; }
  const T& get_ref() const noexcept { return inner_; }
  T into_inner() && { return ::std::move(inner_); }
  u64 position() const noexcept { return pos_; }
  void set_position(u64 pos) noexcept { pos_ = pos; }
  // The bytes from the position to the end (empty past the end).
  Slice<const u8> remaining_slice() const noexcept {
    usize len = inner_.len();
    usize start = pos_ < len ? static_cast<usize>(pos_) : len;
    return Slice<const u8>(inner_.data() + start, len - start);
  }
  bool is_empty() const noexcept { return pos_ >= inner_.len(); }

  Result<usize> read(Slice<u8> buf) override {
    Slice<const u8> r = remaining_slice();
    usize n = buf.len() < r.len() ? buf.len() : r.len();
    if (n) __builtin_memcpy(buf.data(), r.data(), n);
    pos_ += n;
    return Ok(n);
  }
  Result<void> read_exact(Slice<u8> buf) override {
    Slice<const u8> r = remaining_slice();
    if (buf.len() > r.len()) {
      pos_ += r.len();
      if (r.len()) __builtin_memcpy(buf.data(), r.data(), r.len());
      return Err(Error(error::const_io_error::FAILED_TO_FILL));
    }
    if (buf.len()) __builtin_memcpy(buf.data(), r.data(), buf.len());
    pos_ += buf.len();
    return Ok();
  }
  Result<void> read_buf(BorrowedCursor cursor) override {
    Slice<const u8> r = remaining_slice();
    usize n = cursor.capacity() < r.len() ? cursor.capacity() : r.len();
    cursor.append(Slice<const u8>(r.data(), n));
    pos_ += n;
    return Ok();
  }
  Result<Slice<const u8>> fill_buf() override { return Ok(remaining_slice()); }
  void consume(usize amt) override { pos_ += amt; }

  Result<u64> seek(SeekFrom style) override {
    u64 base;
    i64 offset;
    switch (style.tag) {
      case SeekFrom::Tag::Start: pos_ = style.start; return Ok(pos_);
      case SeekFrom::Tag::End: base = inner_.len(); offset = style.offset; break;
      default: base = pos_; offset = style.offset; break;
    }
    u64 n;
    bool overflow = offset >= 0 ? __builtin_add_overflow(base, static_cast<u64>(offset), &n)
                                : __builtin_sub_overflow(base, static_cast<u64>(0) - static_cast<u64>(offset), &n);
    if (overflow) return Err(Error(cursor_detail::NEGATIVE_SEEK));
    pos_ = n;
    return Ok(n);
  }
  Result<u64> stream_len() override { return Ok(static_cast<u64>(inner_.len())); }
  Result<u64> stream_position() override { return Ok(pos_); }

  Result<usize> write(Slice<const u8> buf) {
    static_assert(WRITABLE, "this cursor is read-only");
    if constexpr (::std::is_same_v<T, Vec<u8>>) {
      usize pos = static_cast<usize>(pos_);
      usize len = inner_.len();
      if (pos > len) {
        inner_.resize(pos, 0);
        len = pos;
      }
      usize overlap = len - pos < buf.len() ? len - pos : buf.len();
      if (overlap) __builtin_memcpy(inner_.data() + pos, buf.data(), overlap);
      inner_.extend_from_slice(Slice<const u8>(buf.data() + overlap, buf.len() - overlap));
      pos_ += buf.len();
      return Ok(buf.len());
    } else {
      usize len = inner_.len();
      usize pos = pos_ < len ? static_cast<usize>(pos_) : len;
      usize n = len - pos < buf.len() ? len - pos : buf.len();
      if (n) __builtin_memcpy(inner_.data() + pos, buf.data(), n);
      pos_ = pos + n;
      return Ok(n);
    }
  }
  Result<void> flush() {
    static_assert(WRITABLE, "this cursor is read-only");
    return Ok();
  }

 private:
  T inner_;
  u64 pos_;
};

}  // namespace keel::std::io
