/*
 * Both operations work on the text's bytes and skip UTF-8 validation, because whole copies of
 * valid text stay valid.
 */
#include "keel/alloc/str.hpp"

#include "keel/alloc/slice.hpp"

namespace keel::alloc::str {

String repeat(Str text, usize n) {
  return String::from_utf8_unchecked(slice::repeat(text.as_bytes(), n));
}

void clone_into(Str text, String& target) {
  vec::Vec<u8>& bytes = target.as_mut_vec();
  bytes.clear();
  bytes.extend_from_slice(text.as_bytes());
}

}  // namespace keel::alloc::str
