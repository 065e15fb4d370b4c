// Three small streams: `empty()` (nothing to read, everything written is dropped, every seek is
// position 0), `repeat(byte)` (an endless run of one byte) and `sink()` (a writer that keeps
// nothing). None of them allocates or fails.
#pragma once

#include "keel/std/io/mod.hpp"

namespace keel::std::io::util {

// Holds no state, so nothing written can be read back and no call affects a later one.
class KEEL_EXPORT Empty final : public BufRead, public io::Write, public Seek {
 public:
  // Zero bytes for a non-empty buffer signals end of stream.
  Result<usize> read(Slice<u8>) override { return Ok(usize{0}); }
  Result<void> read_buf(BorrowedCursor) override { return Ok(); }
  // An empty slice means end of input, so consume has nothing to step over and ignores its
  // argument.
  Result<Slice<const u8>> fill_buf() override { return Ok(Slice<const u8>()); }
  void consume(usize) override {}
  // Claims the full length so that a caller looping until its data is taken finishes after one
  // call.
  Result<usize> write(Slice<const u8> buf) override { return Ok(buf.len()); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  Result<void> flush() override { return Ok(); }
  // Any target gives 0, even an offset of 10 from the start.
  Result<u64> seek(SeekFrom) override { return Ok(u64{0}); }
  Result<u64> stream_len() override { return Ok(u64{0}); }
  Result<u64> stream_position() override { return Ok(u64{0}); }
};

// Never reaches an end: a read returns 0 only for an empty buffer, so callers must bound how much
// they take.
class KEEL_EXPORT Repeat final : public Read {
 public:
  explicit Repeat(u8 byte) noexcept : byte_(byte) {}
  Result<usize> read(Slice<u8> buf) override {
    // An empty slice may carry a null pointer, which memset must not get even for length 0.
    if (buf.len()) __builtin_memset(buf.data(), byte_, buf.len());
    return Ok(buf.len());
  }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const noexcept override { return true; }
  // Fills the whole unfilled part of the cursor.
  Result<void> read_buf(BorrowedCursor cursor) override;
  u8 byte_;
};

class KEEL_EXPORT Sink final : public io::Write {
 public:
  Result<usize> write(Slice<const u8> buf) override { return Ok(buf.len()); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  Result<void> flush() override { return Ok(); }
};

inline Empty empty() noexcept { return Empty(); }
inline Repeat repeat(u8 byte) noexcept { return Repeat(byte); }
inline Sink sink() noexcept { return Sink(); }

}  // namespace keel::std::io::util

namespace keel::std::io {
using util::empty;
using util::Empty;
using util::repeat;
using util::Repeat;
using util::sink;
using util::Sink;
}  // namespace keel::std::io

namespace keel::core::fmt {
// Declared in the header because a specialization must be seen before its first use.
template <> struct Debug<::keel::std::io::util::Empty> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::util::Empty&, Formatter& f);
};
template <> struct Debug<::keel::std::io::util::Repeat> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::util::Repeat&, Formatter& f);
};
template <> struct Debug<::keel::std::io::util::Sink> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::util::Sink&, Formatter& f);
};
}  // namespace keel::core::fmt
