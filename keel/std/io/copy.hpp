// `io::copy`: copies a reader to a writer until the end of the stream; returns the byte count.
// A buffered reader is copied straight from its buffer; any other reader through an 8 KiB stack
// buffer that is never zeroed (a reader with its own `read_buf` fills it directly). `Interrupted`
// reads are retried; any other error of either side ends the copy and is returned.
#pragma once

#include <type_traits>

#include "keel/std/io/mod.hpp"

namespace keel::std::io {

namespace copy_detail {
inline constexpr usize DEFAULT_BUF_SIZE = 8 * 1024;
}

// The copy through a stack buffer.
KEEL_EXPORT Result<u64> stack_buffer_copy(Read& reader, Write& writer);
// The copy out of a buffered reader's own buffer (no second buffer, no extra copy).
struct KEEL_EXPORT BufferedCopySpec {
  static Result<u64> copy_to(BufRead& reader, Write& writer);
};
// The strategy choice: a buffered reader is copied from its buffer.
KEEL_EXPORT Result<u64> generic_copy(Read& reader, Write& writer);

template <class R, class W>
  requires ::std::is_base_of_v<Read, R> && ::std::is_base_of_v<io::Write, W>
Result<u64> copy(R& reader, W& writer) {
  if constexpr (::std::is_base_of_v<BufRead, R>) return BufferedCopySpec::copy_to(reader, writer);
  else return generic_copy(reader, writer);
}

}  // namespace keel::std::io
