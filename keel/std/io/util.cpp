/*
 * Answers bulk transfers for the three streams: vectored writes add up slice lengths and drop the
 * bytes, while Repeat fills all the room it is given. The Debug forms show a type name but not the
 * repeated byte.
 */
#include "keel/std/io/util.hpp"


namespace keel::std::io::util {

namespace {
usize total_len(Slice<const IoSlice> bufs) noexcept {
  usize n = 0;
  for (const IoSlice& b : bufs) n += b.len();
  return n;
}
}  // namespace

Result<usize> Empty::write_vectored(Slice<const IoSlice> bufs) { return Ok(total_len(bufs)); }
Result<usize> Sink::write_vectored(Slice<const IoSlice> bufs) { return Ok(total_len(bufs)); }

// read fills each slice whole, so slices of 3 and 5 bytes give 8.
Result<usize> Repeat::read_vectored(Slice<IoSliceMut> bufs) {
  usize n = 0;
  for (const IoSliceMut& b : bufs) n += KEEL_TRY(read(b.as_mut_slice()));
  return Ok(n);
}

Result<void> Repeat::read_buf(BorrowedCursor cursor) {
  usize n = cursor.capacity();
  // An empty cursor may have no valid pointer to hand to memset.
  if (n) __builtin_memset(cursor.as_mut_ptr(), byte_, n);
  // Marked as filled only once the bytes are written.
  cursor.advance(n);
  return Ok();
}

}  // namespace keel::std::io::util

namespace keel::core::fmt {
Result Debug<::keel::std::io::util::Empty>::fmt(const ::keel::std::io::util::Empty&, Formatter& f) {
  return f.debug_struct(Str("Empty")).finish_non_exhaustive();
}
Result Debug<::keel::std::io::util::Repeat>::fmt(const ::keel::std::io::util::Repeat&, Formatter& f) {
  return f.debug_struct(Str("Repeat")).finish_non_exhaustive();
}
Result Debug<::keel::std::io::util::Sink>::fmt(const ::keel::std::io::util::Sink&, Formatter& f) {
  return f.debug_struct(Str("Sink")).finish_non_exhaustive();
}
}  // namespace keel::core::fmt
