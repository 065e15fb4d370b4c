#include "keel/backtrace/symbolize/section.hpp"

#include "keel/backtrace/symbolize/decompress.hpp"

namespace keel::std::backtrace_keel::symbolize {

reader::Bytes Deferred::get() noexcept {
  if (tried) return out;
  tried = true;
  if (size == 0 || size > usize(-1) || buf.try_reserve_exact(static_cast<usize>(size)).is_err()) return out;
  const usize len = static_cast<usize>(size);
  const bool ok = kind == Zlib   ? decompress::zlib(raw, buf.data(), len)
                  : kind == Zstd ? decompress::zstd(raw, buf.data(), len)
                                 : false;
  if (ok) {
    buf.set_len(len);
    out = reader::Bytes{buf.data(), len};
  } else {
    buf = ::keel::alloc::vec::Vec<u8>();  // nothing kept for a section that did not inflate
  }
  return out;
}

}  // namespace keel::std::backtrace_keel::symbolize
