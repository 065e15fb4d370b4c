// `BufWriter<W>`: collects small writes in a buffer of fixed capacity and passes them on to the
// writer in large blocks.
//
//   BufWriter<FileDesc> w(FileDesc::from_raw_fd(fd));
//   KEEL_TRY(w.write_all(bytes));
//   KEEL_TRY(w.flush());                 // or let the destructor flush (errors ignored there)
//
// Guarantees:
//  - the buffer is allocated once and never grows: bytes are only added when they fit in the
//    spare capacity;
//  - a write at least as large as the capacity goes straight to the writer once the buffer has
//    been flushed, so large transfers are never copied twice;
//  - after a failed or partial flush exactly the bytes the writer did not accept stay buffered,
//    in order; a writer that accepts 0 bytes gives `WriteZero` "failed to write the buffered
//    data";
//  - destroying the wrapper flushes it (the result is ignored) unless a call into the writer
//    panicked (`panicked`), in which case the buffer is dropped unwritten;
//  - `into_inner` flushes and hands out the writer, or `IntoInnerError` with the wrapper and the
//    error; `into_parts` hands both out without flushing.
// `Interrupted` is retried only inside the flush and the `write_all` family.
// `W` owns the writer and must derive from `io::Write` (from `io::Seek` too for `seek`).
#pragma once

#include <type_traits>
#include <utility>

#include "keel/std/io/buffered/bufreader.hpp"

namespace keel::std::io::buffered {

namespace bufwriter {
// Drains `buf` into `inner` (the `flush_buf` algorithm): `panicked` is set around each call into
// the writer; on every way out the bytes passed on are removed from the front of `buf`.
KEEL_EXPORT Result<void> flush_buf(Vec<u8>& buf, bool& panicked, Write& inner);

// Copies `n` bytes; up to 16 of them with at most two loads and two stores (the pieces of a
// formatted line are mostly that short), more through memcpy.
inline void copy_bytes(u8* d, const u8* s, usize n) noexcept {
  if (n > 16) {
    __builtin_memcpy(d, s, n);
  } else if (n >= 8) {
    u64 a, b;
    __builtin_memcpy(&a, s, 8);
    __builtin_memcpy(&b, s + n - 8, 8);
    __builtin_memcpy(d, &a, 8);
    __builtin_memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    u32 a, b;
    __builtin_memcpy(&a, s, 4);
    __builtin_memcpy(&b, s + n - 4, 4);
    __builtin_memcpy(d, &a, 4);
    __builtin_memcpy(d + n - 4, &b, 4);
  } else if (n) {
    const u8 a = s[0], b = s[n / 2], c = s[n - 1];
    d[0] = a;
    d[n / 2] = b;
    d[n - 1] = c;
  }
}
}  // namespace bufwriter

// The error half of `BufWriter::into_parts` after the writer panicked: the buffer, whose data
// may or may not have reached the writer.
class KEEL_EXPORT WriterPanicked {
 public:
  explicit WriterPanicked(Vec<u8> buf) noexcept : buf_(::std::move(buf)) {}
  Vec<u8> into_inner() && noexcept { return ::std::move(buf_); }
  const Vec<u8>& buffer() const noexcept { return buf_; }
  // "BufWriter inner writer panicked, what data remains unwritten is not known".
  static Str description() noexcept;

 private:
  Vec<u8> buf_;
};

// The error of `into_inner` when the final flush fails: the wrapper (still holding its
// unwritten data) and the error.
template <class Wrapper>
class IntoInnerError {
 public:
  IntoInnerError(Wrapper w, Error e) noexcept : w_(::std::move(w)), e_(::std::move(e)) {}
  const Error& error() const noexcept { return e_; }
  Error into_error() && noexcept { return ::std::move(e_); }
  Wrapper into_inner() && noexcept { return ::std::move(w_); }
  const Wrapper& wrapper() const noexcept { return w_; }
  ::std::pair<Error, Wrapper> into_parts() && noexcept { return {::std::move(e_), ::std::move(w_)}; }

 private:
  Wrapper w_;
  Error e_;
};

template <class W>
class BufWriter final : public Write, public bufreader::SeekBase<BufWriter<W>, ::std::is_base_of_v<Seek, W>> {
  static_assert(::std::is_base_of_v<Write, W>, "BufWriter<W>: W must derive from io::Write");

 public:
  // A writer with `DEFAULT_BUF_SIZE` bytes of buffer.
  explicit BufWriter(W inner) : BufWriter(DEFAULT_BUF_SIZE, ::std::move(inner)) {}
  // Allocates `capacity` bytes once (none for 0).
  BufWriter(usize capacity, W inner) : buf_(Vec<u8>::with_capacity(capacity)), inner_(::std::move(inner)) {}
  static BufWriter with_capacity(usize capacity, W inner) { return BufWriter(capacity, ::std::move(inner)); }
  BufWriter(BufWriter&& o) noexcept(::std::is_nothrow_move_constructible_v<W>)
      : buf_(::std::move(o.buf_)), panicked_(o.panicked_), inner_(::std::move(o.inner_)) {
    o.panicked_ = false;
  }
  // Flushes this wrapper's own data (as its destructor would) before taking `o`'s over.
  BufWriter& operator=(BufWriter&& o) {
    if (this != &o) {
      if (!panicked_) (void)flush_buf();
      buf_ = ::std::move(o.buf_);
      panicked_ = o.panicked_;
      o.panicked_ = false;
      inner_ = ::std::move(o.inner_);
    }
    return *this;
  }
  // A writer that panics in the final flush lets the panic through.
  ~BufWriter() noexcept(false) override {
    if (!panicked_) (void)flush_buf();
  }

  // The bytes waiting to be written.
  Slice<const u8> buffer() const noexcept { return buf_.as_slice(); }
  usize capacity() const noexcept { return buf_.capacity(); }
  usize spare_capacity() const noexcept { return buf_.capacity() - buf_.len(); }
  bool panicked() const noexcept { return panicked_; }
  const W& get_ref() const noexcept { return inner_; }
  // Writing to the writer directly skips the buffered bytes' order: use with care.
  W& get_mut() noexcept { return inner_; }

  // Flushes the buffer and hands out the writer; on failure the wrapper comes back inside the
  // error with its unwritten data.
  core::result::Result<W, IntoInnerError<BufWriter>> into_inner() && {
    auto r = flush_buf();
    if (r.is_err()) return Err(IntoInnerError<BufWriter>(::std::move(*this), ::std::move(r).unwrap_err()));
    return Ok(::std::move(*this).into_parts().first);
  }
  // The writer and the unwritten buffer (or `WriterPanicked` with it), without flushing.
  ::std::pair<W, core::result::Result<Vec<u8>, WriterPanicked>> into_parts() && {
    Vec<u8> buf = ::std::move(buf_);
    bool was_panicked = panicked_;
    panicked_ = false;
    if (was_panicked)
      return {::std::move(inner_), core::result::Result<Vec<u8>, WriterPanicked>(Err(WriterPanicked(::std::move(buf))))};
    return {::std::move(inner_), core::result::Result<Vec<u8>, WriterPanicked>(Ok(::std::move(buf)))};
  }

  // Drains the buffer into the writer (see the banner for what remains after a failure).
  Result<void> flush_buf() { return bufwriter::flush_buf(buf_, panicked_, inner_); }
  // Copies as much of `b` as fits in the spare capacity; returns the count copied.
  usize write_to_buf(Slice<const u8> b) noexcept {
    usize n = b.len() < spare_capacity() ? b.len() : spare_capacity();
    copy_in(b.data(), n);
    return n;
  }

  // Write
  Result<usize> write(Slice<const u8> b) override {
    if (KEEL_LIKELY(b.len() < spare_capacity())) {
      copy_in(b.data(), b.len());
      return Ok(b.len());
    }
    return write_cold(b);
  }
  Result<void> write_all(Slice<const u8> b) override {
    if (KEEL_LIKELY(b.len() < spare_capacity())) {
      copy_in(b.data(), b.len());
      return Ok();
    }
    return write_all_cold(b);
  }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    if (!inner_.is_write_vectored()) return default_write_vectored(*this, bufs);
    usize total = 0;
    for (const IoSlice& s : bufs)
      if (__builtin_add_overflow(total, s.len(), &total)) total = ~usize{0};
    if (total > spare_capacity()) KEEL_TRY(flush_buf());
    if (total >= capacity()) {
      panicked_ = true;
      auto r = inner_.write_vectored(bufs);
      panicked_ = false;
      return r;
    }
    for (const IoSlice& s : bufs) copy_in(static_cast<const u8*>(s.iov_base), s.len());
    return Ok(total);
  }
  bool is_write_vectored() const noexcept override { return inner_.is_write_vectored(); }
  Result<void> flush() override {
    KEEL_TRY(flush_buf());
    return inner_.flush();
  }

  // Seek (when W is seekable): flushes, then seeks the writer.
  Result<u64> seek_impl(SeekFrom pos)
    requires ::std::is_base_of_v<Seek, W>
  {
    KEEL_TRY(flush_buf());
    return inner_.seek(pos);
  }
  Result<u64> stream_position_impl()
    requires ::std::is_base_of_v<Seek, W>
  {
    return seek_impl(SeekFrom::Current(0));
  }

  [[gnu::noinline]] Result<usize> write_cold(Slice<const u8> b) {
    if (b.len() > spare_capacity()) KEEL_TRY(flush_buf());
    if (b.len() >= capacity()) {
      panicked_ = true;
      auto r = inner_.write(b);
      panicked_ = false;
      return r;
    }
    copy_in(b.data(), b.len());
    return Ok(b.len());
  }
  [[gnu::noinline]] Result<void> write_all_cold(Slice<const u8> b) {
    if (b.len() > spare_capacity()) KEEL_TRY(flush_buf());
    if (b.len() >= capacity()) {
      panicked_ = true;
      auto r = inner_.write_all(b);
      panicked_ = false;
      return r;
    }
    copy_in(b.data(), b.len());
    return Ok();
  }

 private:
  void copy_in(const void* p, usize n) noexcept {
    bufwriter::copy_bytes(buf_.data() + buf_.len(), static_cast<const u8*>(p), n);
    buf_.set_len(buf_.len() + n);
  }

  Vec<u8> buf_;
  bool panicked_ = false;
  W inner_;
};

}  // namespace keel::std::io::buffered

namespace keel::core::fmt {
template <> struct Display<::keel::std::io::buffered::WriterPanicked> {
  static Result fmt(const ::keel::std::io::buffered::WriterPanicked&, Formatter& f) {
    return f.pad(::keel::std::io::buffered::WriterPanicked::description());
  }
};
// WriterPanicked { buffer: len/capacity }
template <> struct Debug<::keel::std::io::buffered::WriterPanicked> {
  static Result fmt(const ::keel::std::io::buffered::WriterPanicked& w, Formatter& f) {
    ::keel::std::io::buffered::BufferRatio ratio{w.buffer().len(), w.buffer().capacity()};
    return f.debug_struct(Str("WriterPanicked")).field(Str("buffer"), ratio).finish();
  }
};
template <class W> struct Display<::keel::std::io::buffered::IntoInnerError<W>> {
  static Result fmt(const ::keel::std::io::buffered::IntoInnerError<W>& e, Formatter& f) {
    return Display<::keel::std::io::Error>::fmt(e.error(), f);
  }
};
// IntoInnerError(<wrapper>, <error>)
template <class W> struct Debug<::keel::std::io::buffered::IntoInnerError<W>> {
  static Result fmt(const ::keel::std::io::buffered::IntoInnerError<W>& e, Formatter& f) {
    return f.debug_tuple(Str("IntoInnerError")).field(e.wrapper()).field(e.error()).finish();
  }
};
// BufWriter { writer: <W>, buffer: len/capacity }
template <class W> struct Debug<::keel::std::io::buffered::BufWriter<W>> {
  static Result fmt(const ::keel::std::io::buffered::BufWriter<W>& w, Formatter& f) {
    ::keel::std::io::buffered::BufferRatio ratio{w.buffer().len(), w.capacity()};
    return f.debug_struct(Str("BufWriter")).field(Str("writer"), w.get_ref()).field(Str("buffer"), ratio).finish();
  }
};
}  // namespace keel::core::fmt
