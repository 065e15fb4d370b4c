// `LineWriter<W>`: a `BufWriter` that also passes its data on at every completed line (the
// policy of `LineWriterShim`). `LineWriter(w)` buffers up to 1024 bytes after the last newline;
// a capacity of 0 buffers nothing and passes every write straight through.
#pragma once

#include "keel/std/io/buffered/linewritershim.hpp"

namespace keel::std::io::buffered {

template <class W>
class LineWriter final : public Write {
 public:
  explicit LineWriter(W inner) : LineWriter(1024, ::std::move(inner)) {}
  LineWriter(usize capacity, W inner) : inner_(capacity, ::std::move(inner)) {}
  static LineWriter with_capacity(usize capacity, W inner) { return LineWriter(capacity, ::std::move(inner)); }
  LineWriter(LineWriter&&) = default;
  LineWriter& operator=(LineWriter&&) = default;

  const W& get_ref() const noexcept { return inner_.get_ref(); }
  W& get_mut() noexcept { return inner_.get_mut(); }
  const BufWriter<W>& buf_writer() const noexcept { return inner_; }
  BufWriter<W>& buf_writer() noexcept { return inner_; }
  LineWriterShim<W> shim() noexcept { return LineWriterShim<W>(inner_); }

  // Flushes and hands out the writer, or `IntoInnerError` with this wrapper.
  core::result::Result<W, IntoInnerError<LineWriter>> into_inner() && {
    auto r = inner_.flush_buf();
    if (r.is_err()) return Err(IntoInnerError<LineWriter>(::std::move(*this), ::std::move(r).unwrap_err()));
    return Ok(::std::move(inner_).into_parts().first);
  }

  Result<usize> write(Slice<const u8> buf) override { return shim().write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return shim().write_vectored(bufs); }
  bool is_write_vectored() const noexcept override { return inner_.is_write_vectored(); }
  Result<void> write_all(Slice<const u8> buf) override { return shim().write_all(buf); }
  Result<void> flush() override { return inner_.flush(); }

 private:
  BufWriter<W> inner_;
};

}  // namespace keel::std::io::buffered

namespace keel::core::fmt {
// LineWriter { writer: <W>, buffer: len/capacity }
template <class W> struct Debug<::keel::std::io::buffered::LineWriter<W>> {
  static Result fmt(const ::keel::std::io::buffered::LineWriter<W>& w, Formatter& f) {
    const auto& b = w.buf_writer();
    ::keel::std::io::buffered::BufferRatio ratio{b.buffer().len(), b.capacity()};
    return f.debug_struct(Str("LineWriter")).field(Str("writer"), w.get_ref()).field(Str("buffer"), ratio).finish();
  }
};
}  // namespace keel::core::fmt
