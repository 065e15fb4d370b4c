// `BufReader<R>`: reads its source in blocks of its fixed capacity and serves small reads from
// memory.
//
//   BufReader<FileDesc> r(FileDesc::from_raw_fd(fd));
//   String line;
//   while (KEEL_TRY(r.read_line(line)) != 0) { ...; line.clear(); }
//
// The buffer is allocated once, at construction, and never grows; it is not zeroed (the source
// fills it through `read_buf`, and only the part it reports as initialised is ever read back).
// A read into an area at least as large as the capacity, with nothing buffered, goes straight
// to the source. Errors of the source are returned unchanged and leave the buffer empty.
// `R` owns the source; it must derive from `io::Read` (and from `io::Seek` for the seek
// operations, which account for the buffered bytes).
#pragma once

#include <type_traits>
#include <utility>

#include "keel/core/str/converts.hpp"
#include "keel/std/io/mod.hpp"

namespace keel::std::io::buffered {

// The capacity of `BufReader::new` and `BufWriter::new`.
inline constexpr usize DEFAULT_BUF_SIZE = 8 * 1024;

namespace bufreader {

// The fixed-capacity buffer: `pos <= filled <= initialized <= capacity`; the buffered data is
// `[pos, filled)`.
class Buffer {
 public:
  explicit Buffer(usize capacity) : buf_(Vec<u8>::with_capacity(capacity)), cap_(capacity) {}
  Buffer(Buffer&& o) noexcept
      : buf_(::std::move(o.buf_)), cap_(o.cap_), pos_(o.pos_), filled_(o.filled_), initialized_(o.initialized_) {
    o.cap_ = o.pos_ = o.filled_ = o.initialized_ = 0;
  }
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      buf_ = ::std::move(o.buf_);
      cap_ = o.cap_;
      pos_ = o.pos_;
      filled_ = o.filled_;
      initialized_ = o.initialized_;
      o.cap_ = o.pos_ = o.filled_ = o.initialized_ = 0;
    }
    return *this;
  }

  Slice<const u8> buffer() const noexcept { return Slice<const u8>(buf_.data() + pos_, filled_ - pos_); }
  usize capacity() const noexcept { return cap_; }
  usize pos() const noexcept { return pos_; }
  usize filled() const noexcept { return filled_; }
  usize initialized() const noexcept { return initialized_; }
  void discard_buffer() noexcept { pos_ = filled_ = 0; }
  void consume(usize amt) noexcept { pos_ = pos_ + amt < filled_ ? pos_ + amt : filled_; }
  // Moves back by `amt` (at most to the start of the buffer).
  void unconsume(usize amt) noexcept { pos_ = amt > pos_ ? 0 : pos_ - amt; }
  // Copies the buffered bytes into `out` when at least its length is buffered.
  bool consume_with(Slice<u8> out) noexcept {
    if (filled_ - pos_ < out.len()) return false;
    if (out.len()) __builtin_memcpy(out.data(), buf_.data() + pos_, out.len());
    pos_ += out.len();
    return true;
  }
  // Refills from `reader` when everything buffered was used; returns the buffered bytes.
  template <class R>
  Result<Slice<const u8>> fill_buf(R& reader) {
    if (pos_ >= filled_) {
      BorrowedBuf b = BorrowedBuf::uninit(buf_.data(), cap_);
      b.set_init(initialized_);
      // On an error nothing is buffered (pos = filled = 0 below would be wrong only if the
      // reader filled some bytes before failing, which a reader must not report).
      pos_ = filled_ = 0;
      auto r = reader.read_buf(b.unfilled());
      // A `read_buf` of the reader's own may move the marks directly: check them as counts.
      checked_read_count(b.len(), cap_);
      initialized_ = checked_read_count(b.init_len(), cap_);
      if (r.is_err()) return Err(::std::move(r).unwrap_err());
      filled_ = b.len();
    }
    return Ok(buffer());
  }

 private:
  Vec<u8> buf_;  // the area: `cap_` bytes of its capacity, its length unused
  usize cap_;
  usize pos_ = 0;
  usize filled_ = 0;
  usize initialized_ = 0;
};

template <class Self, bool>
struct SeekBase {};
template <class Self>
struct SeekBase<Self, true> : public Seek {
  Result<u64> seek(SeekFrom pos) override { return static_cast<Self*>(this)->seek_impl(pos); }
  Result<u64> stream_position() override { return static_cast<Self*>(this)->stream_position_impl(); }
};

// Whether `b` is UTF-8: all-ASCII text is recognised eight bytes at a time, anything else goes
// through the full validation.
inline bool is_utf8(Slice<const u8> b) noexcept {
  const u8* p = b.data();
  usize n = b.len(), i = 0;
  u64 a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (; i + 32 <= n; i += 32) {
    u64 w[4];
    __builtin_memcpy(w, p + i, 32);
    a0 |= w[0];
    a1 |= w[1];
    a2 |= w[2];
    a3 |= w[3];
  }
  for (; i + 8 <= n; i += 8) {
    u64 w;
    __builtin_memcpy(&w, p + i, 8);
    a0 |= w;
  }
  if (i < n) {
    if (n >= 8) {
      // The last eight bytes, overlapping ones already seen: a fixed-size load, no call.
      u64 w;
      __builtin_memcpy(&w, p + n - 8, 8);
      a1 |= w;
    } else {
      for (; i < n; ++i) a1 |= p[i];
    }
  }
  if (((a0 | a1 | a2 | a3) & 0x8080808080808080ull) == 0) return true;
  return core::str::from_utf8(b).is_ok();
}

// "overflow when subtracting remaining buffer size from inner stream position".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void position_overflow();

}  // namespace bufreader

template <class R>
class BufReader final : public BufRead,
                        public bufreader::SeekBase<BufReader<R>, ::std::is_base_of_v<Seek, R>> {
  static_assert(::std::is_base_of_v<Read, R>, "BufReader<R>: R must derive from io::Read");

 public:
  // A reader with `DEFAULT_BUF_SIZE` bytes of buffer.
  explicit BufReader(R inner) : BufReader(DEFAULT_BUF_SIZE, ::std::move(inner)) {}
  static BufReader make(R inner) { return BufReader(::std::move(inner)); }
  // Allocates `capacity` bytes once (none for 0).
  BufReader(usize capacity, R inner) : buf_(capacity), inner_(::std::move(inner)) {}
  static BufReader with_capacity(usize capacity, R inner) { return BufReader(capacity, ::std::move(inner)); }
  BufReader(BufReader&&) noexcept = default;
  BufReader& operator=(BufReader&&) noexcept = default;

  // The buffered, not yet consumed bytes.
  Slice<const u8> buffer() const noexcept { return buf_.buffer(); }
  usize capacity() const noexcept { return buf_.capacity(); }
  const R& get_ref() const noexcept { return inner_; }
  // Reading the source directly skips the buffered bytes' order: use with care.
  R& get_mut() noexcept { return inner_; }
  // The source back; buffered data is lost.
  R into_inner() && { return ::std::move(inner_); }
  void discard_buffer() noexcept { buf_.discard_buffer(); }
  const bufreader::Buffer& raw_buffer() const noexcept { return buf_; }

  // BufRead
  Result<Slice<const u8>> fill_buf() override { return buf_.fill_buf(inner_); }
  void consume(usize amt) override { buf_.consume(amt); }

  // Read
  Result<usize> read(Slice<u8> out) override {
    if (buf_.pos() == buf_.filled() && out.len() >= capacity()) {
      discard_buffer();
      return inner_.read(out);
    }
    Slice<const u8> rem = KEEL_TRY(fill_buf());
    usize n = out.len() < rem.len() ? out.len() : rem.len();
    if (n) __builtin_memcpy(out.data(), rem.data(), n);
    consume(n);
    return Ok(n);
  }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override {
    usize total = 0;
    for (const IoSliceMut& s : bufs) total += s.len();
    if (buf_.pos() == buf_.filled() && total >= capacity()) {
      discard_buffer();
      return inner_.read_vectored(bufs);
    }
    Slice<const u8> rem = KEEL_TRY(fill_buf());
    usize copied = 0;
    for (IoSliceMut& s : bufs) {
      usize left = rem.len() - copied;
      if (left == 0) break;
      usize n = s.len() < left ? s.len() : left;
      if (n) __builtin_memcpy(s.iov_base, rem.data() + copied, n);
      copied += n;
    }
    consume(copied);
    return Ok(copied);
  }
  bool is_read_vectored() const noexcept override { return inner_.is_read_vectored(); }
  Result<void> read_exact(Slice<u8> out) override {
    if (buf_.consume_with(out)) return Ok();
    return default_read_exact(*this, out);
  }
  Result<void> read_buf(BorrowedCursor cursor) override {
    if (buf_.pos() == buf_.filled() && cursor.capacity() >= capacity()) {
      discard_buffer();
      return inner_.read_buf(cursor);
    }
    Slice<const u8> rem = KEEL_TRY(fill_buf());
    usize n = cursor.capacity() < rem.len() ? cursor.capacity() : rem.len();
    cursor.append(Slice<const u8>(rem.data(), n));
    consume(n);
    return Ok();
  }
  Result<usize> read_to_end(Vec<u8>& out) override {
    Slice<const u8> rem = buffer();
    usize n = rem.len();
    out.extend_from_slice(rem);
    discard_buffer();
    usize m = KEEL_TRY(inner_.read_to_end(out));
    return Ok(n + m);
  }
  Result<usize> read_to_string(String& out) override {
    if (out.is_empty()) {
      return append_to_string(out, [this](Vec<u8>& v) { return this->read_to_end(v); });
    }
    Vec<u8> side;
    KEEL_TRY(read_to_end(side));
    auto s = String::from_utf8(::std::move(side));
    if (s.is_err()) return Err(Error(error::const_io_error::INVALID_UTF8));
    String text = ::std::move(s).unwrap_unchecked();
    out.push_str(text.as_str());
    return Ok(text.len());
  }

  // Read up to and including `delim` straight out of the buffer (the compiler's memchr over
  // each block); `Interrupted` refills are retried.
  Result<usize> read_until(u8 delim, Vec<u8>& out) override {
    usize read = 0;
    for (;;) {
      if (buf_.pos() >= buf_.filled()) {
        auto r = buf_.fill_buf(inner_);
        if (r.is_err()) {
          if (r.unwrap_err().kind() == ErrorKind::Interrupted) continue;
          return Err(::std::move(r).unwrap_err());
        }
      }
      Slice<const u8> avail = buf_.buffer();
      if (avail.is_empty()) return Ok(read);
      const void* at = __builtin_memchr(avail.data(), delim, avail.len());
      if (at != nullptr) {
        usize n = static_cast<usize>(static_cast<const u8*>(at) - avail.data()) + 1;
        out.extend_from_slice(Slice<const u8>(avail.data(), n));
        buf_.consume(n);
        return Ok(read + n);
      }
      out.extend_from_slice(avail);
      buf_.consume(avail.len());
      read += avail.len();
    }
  }
  // As `append_to_string` over `read_until`: the appended bytes stay only if they are UTF-8
  // (otherwise the read's error, or `InvalidData`).
  Result<usize> read_line(String& out) override {
    Vec<u8>& v = out.as_mut_vec();
    Guard g{v, v.len()};
    Result<usize> r = read_until('\n', v);
    if (!bufreader::is_utf8(Slice<const u8>(v.data() + g.len, v.len() - g.len))) {
      if (r.is_err()) return r;
      return Err(Error(error::const_io_error::INVALID_UTF8));
    }
    g.len = v.len();
    return r;
  }

  // Seek (when R is seekable). `SeekFrom::Current` counts from the logical position, before the
  // buffered bytes; every seek discards the buffer.
  Result<u64> seek_impl(SeekFrom pos)
    requires ::std::is_base_of_v<Seek, R>
  {
    if (pos.tag == SeekFrom::Tag::Current) {
      i64 remainder = static_cast<i64>(buf_.filled() - buf_.pos());
      i64 off;
      if (!__builtin_sub_overflow(pos.offset, remainder, &off)) {
        u64 r = KEEL_TRY(inner_.seek(SeekFrom::Current(off)));
        discard_buffer();
        return Ok(r);
      }
      // Two steps when the combined offset does not fit.
      KEEL_TRY(inner_.seek(SeekFrom::Current(-remainder)));
      discard_buffer();
      return inner_.seek(SeekFrom::Current(pos.offset));
    }
    u64 r = KEEL_TRY(inner_.seek(pos));
    discard_buffer();
    return Ok(r);
  }
  // The logical position: the source's position minus the buffered bytes. No seek is made.
  Result<u64> stream_position_impl()
    requires ::std::is_base_of_v<Seek, R>
  {
    u64 remainder = buf_.filled() - buf_.pos();
    u64 p = KEEL_TRY(inner_.stream_position());
    if (p < remainder) bufreader::position_overflow();
    return Ok(p - remainder);
  }
  // Moves by `offset` from the logical position; within the buffer no call is made and the
  // buffer is kept.
  Result<void> seek_relative(i64 offset)
    requires ::std::is_base_of_v<Seek, R>
  {
    usize pos = buf_.pos();
    if (offset < 0) {
      u64 back = static_cast<u64>(-(offset + 1)) + 1;
      if (back <= pos) {
        buf_.unconsume(static_cast<usize>(back));
        return Ok();
      }
    } else if (static_cast<u64>(offset) <= buf_.filled() - pos) {
      buf_.consume(static_cast<usize>(offset));
      return Ok();
    }
    KEEL_TRY(seek_impl(SeekFrom::Current(offset)));
    return Ok();
  }

 private:
  bufreader::Buffer buf_;
  R inner_;
};

}  // namespace keel::std::io::buffered

namespace keel::std::io::buffered {
// A buffer's fill shown as "len/capacity" in the Debug forms.
struct BufferRatio {
  usize len, capacity;
};
}  // namespace keel::std::io::buffered

namespace keel::core::fmt {
template <> struct Debug<::keel::std::io::buffered::BufferRatio> {
  static Result fmt(const ::keel::std::io::buffered::BufferRatio& r, Formatter& f) {
    return write_to(f, "{}/{}", r.len, r.capacity);
  }
};
// BufReader { reader: <R>, buffer: buffered/capacity }
template <class R>
struct Debug<::keel::std::io::buffered::BufReader<R>> {
  static Result fmt(const ::keel::std::io::buffered::BufReader<R>& r, Formatter& f) {
    ::keel::std::io::buffered::BufferRatio ratio{r.buffer().len(), r.capacity()};
    return f.debug_struct(Str("BufReader")).field(Str("reader"), r.get_ref()).field(Str("buffer"), ratio).finish();
  }
};
}  // namespace keel::core::fmt
