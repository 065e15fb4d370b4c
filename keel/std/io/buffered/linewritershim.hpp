// `LineWriterShim<W>`: the line-buffering policy, a view over a `BufWriter` made for each call
// (by `LineWriter` and by the standard output stream, which keeps its writer behind a lock).
//
// The policy: when a write that contains a newline returns successfully, no completed line is
// left in the buffer, and the text after the last newline is buffered; a buffer that ends in a
// newline (left over from an earlier failure or a partial write) is flushed before more text is
// added. Each write makes at most one call to the writer for its lines, after flushing what was
// buffered before. The newline search is a reverse byte search.
#pragma once

#include "keel/core/slice/memchr.hpp"
#include "keel/std/io/buffered/bufwriter.hpp"

namespace keel::std::io::buffered {

namespace linewritershim {
// The index of the last newline in `buf`. A formatted line reaches the writer in pieces of a
// few bytes each: those are scanned in line, longer ones by memrchr.
inline core::option::Option<usize> last_newline(Slice<const u8> buf) noexcept {
  if (buf.len() <= 16) {
    const u8* p = buf.data();
    for (usize i = buf.len(); i-- > 0;)
      if (p[i] == '\n') return core::option::Some(i);
    return core::option::None;
  }
  return core::slice::memchr::memrchr('\n', buf);
}

// Whether `buf`, at most 16 bytes long, holds a newline: one or two overlapping word loads and
// the zero-byte test on each word XOR a word of newlines.
inline bool short_has_newline(Slice<const u8> buf) noexcept {
  const u8* p = buf.data();
  const usize n = buf.len();
  auto has_nl = [](u64 w) {
    const u64 x = w ^ 0x0A0A0A0A0A0A0A0Aull;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
  };
  if (n >= 8) {
    u64 a, b;
    __builtin_memcpy(&a, p, 8);
    __builtin_memcpy(&b, p + n - 8, 8);
    return has_nl(a) || has_nl(b);
  }
  if (n >= 4) {
    u32 a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, p + n - 4, 4);
    return has_nl((u64(a) << 32) | b);
  }
  if (n == 0) return false;
  return p[0] == '\n' || p[n / 2] == '\n' || p[n - 1] == '\n';
}
}  // namespace linewritershim

template <class W>
class LineWriterShim final : public Write {
 public:
  explicit LineWriterShim(BufWriter<W>& buffer) noexcept : buffer_(buffer) {}

  // The bytes buffered so far.
  Slice<const u8> buffered() const noexcept { return buffer_.buffer(); }
  // Flushes the buffer when its last byte is a newline.
  Result<void> flush_if_completed_line() {
    Slice<const u8> b = buffered();
    if (b.len() && b[b.len() - 1] == '\n') return buffer_.flush_buf();
    return Ok();
  }

  Result<usize> write(Slice<const u8> buf) override {
    auto nl = linewritershim::last_newline(buf);
    if (nl.is_none()) {
      KEEL_TRY(flush_if_completed_line());
      return buffer_.write(buf);
    }
    usize end = *nl + 1;
    KEEL_TRY(buffer_.flush_buf());
    usize flushed = checked_write_count(KEEL_TRY(buffer_.get_mut().write(Slice<const u8>(buf.data(), end))), end);
    if (flushed == 0) return Ok(usize{0});
    Slice<const u8> tail;
    if (flushed >= end) {
      tail = Slice<const u8>(buf.data() + flushed, buf.len() - flushed);
    } else if (end - flushed <= buffer_.capacity()) {
      tail = Slice<const u8>(buf.data() + flushed, end - flushed);
    } else {
      usize cap = buffer_.capacity();
      Slice<const u8> scan(buf.data() + flushed, cap);
      auto last = core::slice::memchr::memrchr('\n', scan);
      tail = last.is_some() ? Slice<const u8>(scan.data(), *last + 1) : scan;
    }
    usize buffered_count = buffer_.write_to_buf(tail);
    return Ok(flushed + buffered_count);
  }

  Result<void> flush() override { return buffer_.flush(); }

  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    // Without vectored support underneath, the policy applies to the first non-empty slice.
    if (!buffer_.is_write_vectored()) {
      for (const IoSlice& s : bufs)
        if (!s.is_empty()) return write(s.as_slice());
      return write(Slice<const u8>());
    }
    usize k = bufs.len();
    for (usize i = bufs.len(); i-- > 0;) {
      const IoSlice& s = bufs[i];
      if (s.len() && __builtin_memchr(s.iov_base, '\n', s.len())) {
        k = i;
        break;
      }
    }
    if (k == bufs.len()) {
      KEEL_TRY(flush_if_completed_line());
      return buffer_.write_vectored(bufs);
    }
    KEEL_TRY(buffer_.flush_buf());
    Slice<const IoSlice> lines(bufs.data(), k + 1);
    usize flushed = KEEL_TRY(buffer_.get_mut().write_vectored(lines));
    if (flushed == 0) return Ok(usize{0});
    usize lines_len = 0;
    for (const IoSlice& s : lines)
      if (__builtin_add_overflow(lines_len, s.len(), &lines_len)) lines_len = USIZE_MAX;
    checked_write_count(flushed, lines_len);
    if (flushed < lines_len) return Ok(flushed);
    usize buffered_count = 0;
    for (usize i = k + 1; i < bufs.len(); ++i) {
      if (bufs[i].is_empty()) continue;
      usize n = buffer_.write_to_buf(bufs[i].as_slice());
      if (n == 0) break;
      buffered_count += n;
    }
    return Ok(flushed + buffered_count);
  }
  bool is_write_vectored() const noexcept override { return buffer_.is_write_vectored(); }

  [[gnu::always_inline]] Result<void> write_all(Slice<const u8> buf) override {
    // The usual piece of a formatted line: short, no newline, room in the buffer, and the
    // buffer not ending in a completed line; what the general path below does with it, sooner.
    if (KEEL_LIKELY(buf.len() <= 16 && buf.len() < buffer_.spare_capacity() && !linewritershim::short_has_newline(buf))) {
      Slice<const u8> b = buffered();
      if (KEEL_LIKELY(b.len() == 0 || b[b.len() - 1] != '\n')) return buffer_.write_all(buf);
    }
    return write_all_general(buf);
  }

  // `write_all` of a single newline, the end of a line written in pieces: appended to what the
  // buffer holds, which then goes out in one write.
  Result<void> write_line_end() {
    if (KEEL_LIKELY(!buffered().is_empty() && buffer_.spare_capacity() != 0)) {
      const u8 nl = '\n';
      (void)buffer_.write_to_buf(Slice<const u8>(&nl, 1));
      return buffer_.flush_buf();
    }
    const u8 nl = '\n';
    return write_all_general(Slice<const u8>(&nl, 1));
  }

 private:
  // Out of line, so that the short path above saves no registers.
  [[gnu::noinline]] Result<void> write_all_general(Slice<const u8> buf) {
    auto nl = linewritershim::last_newline(buf);
    if (nl.is_none()) {
      KEEL_TRY(flush_if_completed_line());
      return buffer_.write_all(buf);
    }
    usize end = *nl + 1;
    Slice<const u8> lines(buf.data(), end);
    Slice<const u8> tail(buf.data() + end, buf.len() - end);
    if (buffered().is_empty()) {
      KEEL_TRY(buffer_.get_mut().write_all(lines));
    } else {
      KEEL_TRY(buffer_.write_all(lines));
      KEEL_TRY(buffer_.flush_buf());
    }
    return buffer_.write_all(tail);
  }

  BufWriter<W>& buffer_;
};

}  // namespace keel::std::io::buffered
