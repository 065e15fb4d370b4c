// UTF-8 validation against a naive decoder written from the table of well-formed byte
// sequences: the same verdict, the same valid prefix and the same length of the bad sequence
// (nothing when the input ends inside one); the lossy chunks give back the input exactly, in
// valid pieces and bad runs of one to three bytes.
#include <cstdint>
#include <vector>

#include "fuzz/support.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/core/str/lossy.hpp"

namespace {

struct Verdict {
  bool ok;
  usize valid_up_to;
  int error_len;  // 0: the input ended inside a sequence
};

Verdict naive(const uint8_t* s, usize n) {
  usize i = 0;
  while (i < n) {
    uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    usize len;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    else return {false, i, 1};
    for (usize j = 1; j < len; ++j) {
      if (i + j >= n) return {false, i, 0};
      uint8_t c = s[i + j];
      uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (c < l || c > h) return {false, i, static_cast<int>(j)};
    }
    i += len;
  }
  return {true, n, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using keel::core::slice::Slice;
  Verdict want = naive(data, size);
  auto got = keel::core::str::from_utf8(Slice<const uint8_t>(data, size));
  FUZZ_CHECK(got.is_ok() == want.ok);
  if (got.is_ok()) {
    FUZZ_CHECK(got.unwrap().len() == size);
  } else {
    const auto& e = got.unwrap_err();
    FUZZ_CHECK(e.valid_up_to() == want.valid_up_to);
    FUZZ_CHECK(e.error_len().is_some() == (want.error_len != 0));
    if (want.error_len) FUZZ_CHECK(*e.error_len() == want.error_len);
  }
  // The chunks tile the input: valid text, then a bad run the decoder agrees is bad.
  keel::core::str::lossy::Utf8Chunks chunks(Slice<const uint8_t>(data, size));
  usize at = 0;
  while (auto c = chunks.next()) {
    FUZZ_CHECK(c->valid().as_ptr() == data + at);
    at += c->valid().len();
    FUZZ_CHECK(naive(c->valid().as_ptr(), c->valid().len()).ok);
    FUZZ_CHECK(c->invalid().len() <= 3);
    if (c->invalid().len()) {
      FUZZ_CHECK(c->invalid().data() == data + at);
      Verdict v = naive(data + at, size - at);
      FUZZ_CHECK(!v.ok && v.valid_up_to == 0);
      FUZZ_CHECK(static_cast<usize>(v.error_len ? v.error_len : static_cast<int>(size - at)) == c->invalid().len());
      at += c->invalid().len();
    }
  }
  FUZZ_CHECK(at == size);
  return 0;
}
