// Raw standard error for the fatal paths: unbuffered writes to descriptor 2, failures ignored.
// Signal-safe: no allocation, no locks.
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::std::sys::unix::stdio {

// Writes all of `bytes` to descriptor 2, retrying interrupted and short writes, ignoring errors.
KEEL_EXPORT void write_stderr_raw(const void* bytes, usize len) noexcept;

// A text sink over `write_stderr_raw`; it never fails.
class KEEL_EXPORT RawStderrSink final : public core::fmt::Write {
 public:
  core::fmt::Result write_str(core::str::Str s) override;
};

}  // namespace keel::std::sys::unix::stdio
