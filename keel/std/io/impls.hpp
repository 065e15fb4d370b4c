// In-memory sources and sinks: a byte slice as a reader, a mutable byte slice and a `Vec` of
// bytes as writers. None of them allocates except `VecWriter` (the Vec's growth policy) and no
// operation fails; a full `SliceWriter` accepts 0 bytes (so `write_all` reports `WriteZero`).
#pragma once

#include "keel/std/io/mod.hpp"

namespace keel::std::io {

// Reads from the front of a byte slice, which shrinks as it is read.
class KEEL_EXPORT SliceReader final : public BufRead {
 public:
  explicit SliceReader(Slice<const u8> s) noexcept : s_(s) {}
  explicit SliceReader(Str s) noexcept : s_(s.as_bytes()) {}
  Slice<const u8> remaining() const noexcept { return s_; }

  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const noexcept override { return true; }
  Result<usize> read_to_end(Vec<u8>& buf) override;
  Result<void> read_exact(Slice<u8> buf) override;
  Result<void> read_buf(BorrowedCursor cursor) override;
  Result<Slice<const u8>> fill_buf() override { return Ok(s_); }
  void consume(usize amt) override {
    if (amt > s_.len()) amt = s_.len();
    s_ = Slice<const u8>(s_.data() + amt, s_.len() - amt);
  }

 private:
  Slice<const u8> s_;
};

// Writes into the front of a mutable byte slice, which shrinks as it is written.
class KEEL_EXPORT SliceWriter final : public Write {
 public:
  explicit SliceWriter(Slice<u8> s) noexcept : s_(s) {}
  Slice<u8> remaining() const noexcept { return s_; }
  Result<usize> write(Slice<const u8> buf) override;
  Result<void> flush() override { return Ok(); }

 private:
  Slice<u8> s_;
};

// Appends to a Vec of bytes; every write takes all the bytes.
class KEEL_EXPORT VecWriter final : public Write {
 public:
  explicit VecWriter(Vec<u8>& v) noexcept : v_(v) {}
  Result<usize> write(Slice<const u8> buf) override {
    v_.extend_from_slice(buf);
    return Ok(buf.len());
  }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const noexcept override { return true; }
  Result<void> write_all(Slice<const u8> buf) override {
    v_.extend_from_slice(buf);
    return Ok();
  }
  Result<void> flush() override { return Ok(); }
  Vec<u8>& get_mut() noexcept { return v_; }

 private:
  Vec<u8>& v_;
};

}  // namespace keel::std::io
