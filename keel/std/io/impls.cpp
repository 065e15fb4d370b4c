/*
 * Moves bytes between callers' buffers and memory. The slice reader and writer hold their position
 * in the slice itself: each transfer takes the smaller of the two lengths and then moves the
 * slice's start past it, so a used-up slice gives counts of 0. The Vec writer appends instead and
 * takes everything.
 */
#include "keel/std/io/impls.hpp"

namespace keel::std::io {

Result<usize> SliceReader::read(Slice<u8> buf) {
  usize n = buf.len() < s_.len() ? buf.len() : s_.len();
  // A single byte is copied by hand: it is the common case of small reads.
  if (n == 1) buf.data()[0] = s_.data()[0];
  else if (n) __builtin_memcpy(buf.data(), s_.data(), n);
  s_ = Slice<const u8>(s_.data() + n, s_.len() - n);
  return Ok(n);
}

Result<usize> SliceReader::read_vectored(Slice<IoSliceMut> bufs) {
  usize total = 0;
  for (const IoSliceMut& b : bufs) {
    usize n = KEEL_TRY(read(b.as_mut_slice()));
    total += n;
    if (s_.is_empty()) break;
  }
  return Ok(total);
}

Result<usize> SliceReader::read_to_end(Vec<u8>& buf) {
  usize n = s_.len();
  buf.extend_from_slice(s_);
  s_ = Slice<const u8>(s_.data() + n, 0);
  return Ok(n);
}

Result<void> SliceReader::read_exact(Slice<u8> buf) {
  // The length is checked before anything is copied, so the `read` below fills all of `buf` and
  // its count can be dropped.
  if (buf.len() > s_.len()) {
    // Nothing is consumed; the area is left as it was.
    return Err(Error(error::const_io_error::FAILED_TO_FILL));
  }
  (void)read(buf);
  return Ok();
}

Result<void> SliceReader::read_buf(BorrowedCursor cursor) {
  usize n = cursor.capacity() < s_.len() ? cursor.capacity() : s_.len();
  cursor.append(Slice<const u8>(s_.data(), n));
  s_ = Slice<const u8>(s_.data() + n, s_.len() - n);
  return Ok();
}

Result<usize> SliceWriter::write(Slice<const u8> buf) {
  usize n = buf.len() < s_.len() ? buf.len() : s_.len();
  if (n) __builtin_memcpy(s_.data(), buf.data(), n);
  s_ = Slice<u8>(s_.data() + n, s_.len() - n);
  return Ok(n);
}

Result<usize> VecWriter::write_vectored(Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) total += b.len();
  // One reservation for the sum spares the appends below from growing the Vec area by area.
  v_.reserve(total);
  for (const IoSlice& b : bufs) v_.extend_from_slice(b.as_slice());
  return Ok(total);
}

}  // namespace keel::std::io
