/*
 * Both loops pass each chunk to write_all before asking for the next one, and an empty chunk ends
 * the copy. generic_copy chooses between them at run time by casting to BufRead, which serves
 * callers that hold only a Read reference.
 */
#include "keel/std/io/copy.hpp"

#include "keel/std/io/cursor.hpp"

namespace keel::std::io {

namespace cursor_detail {
const SimpleMessage NEGATIVE_SEEK{ErrorKind::InvalidInput, Str("invalid seek to a negative or overflowing position")};
}

Result<u64> stack_buffer_copy(Read& reader, Write& writer) {
  alignas(16) u8 storage[copy_detail::DEFAULT_BUF_SIZE];
  BorrowedBuf buf = BorrowedBuf::uninit(storage, sizeof storage);
  u64 len = 0;
  for (;;) {
    buf.clear();
    auto r = reader.read_buf(buf.unfilled());
    checked_read_count(buf.len(), buf.capacity());
    if (r.is_err()) {
      if (r.unwrap_err().kind() == ErrorKind::Interrupted) continue;
      return Err(::std::move(r).unwrap_err());
    }
    if (buf.len() == 0) return Ok(len);
    KEEL_TRY(writer.write_all(buf.filled()));
    len += buf.len();
  }
}

Result<u64> BufferedCopySpec::copy_to(BufRead& reader, Write& writer) {
  u64 len = 0;
  for (;;) {
    auto r = reader.fill_buf();
    if (r.is_err()) {
      if (r.unwrap_err().kind() == ErrorKind::Interrupted) continue;
      return Err(::std::move(r).unwrap_err());
    }
    Slice<const u8> s = *r;
    if (s.is_empty()) return Ok(len);
    KEEL_TRY(writer.write_all(s));
    // Consumed only after write_all succeeds: the slice points to data the reader still holds, and
    // a failed write leaves the whole chunk unconsumed, even if part of it reached the writer.
    reader.consume(s.len());
    len += s.len();
  }
}

Result<u64> generic_copy(Read& reader, Write& writer) {
  if (auto* b = dynamic_cast<BufRead*>(&reader)) return BufferedCopySpec::copy_to(*b, writer);
  return stack_buffer_copy(reader, writer);
}

}  // namespace keel::std::io
