// The process's random bytes: hash-map keys and buffers filled from the system's entropy source.
//
// `fill_bytes` uses `getentropy` (looked up once by name; at most 256 bytes a call) and falls
// back to reading "/dev/urandom" on systems without it. It never returns short: a failure of
// the source panics ("unexpected getentropy error: {errno}", "failed to open /dev/urandom: ..."
// with the error's debug form, or "failed to read /dev/urandom"). Thread-safe; allocates
// nothing.
#pragma once

#include <utility>

#include "keel/core/slice/slice.hpp"

namespace keel::std::sys::unix::rand {

// Two 64-bit words from 16 random bytes, in native byte order (bytes 0-7 are the first).
KEEL_EXPORT ::std::pair<u64, u64> hashmap_random_keys();

namespace imp {
// Fills `v` with random bytes.
KEEL_EXPORT void fill_bytes(core::slice::Slice<u8> v);
// Fills `v` through `getentropy` in chunks of at most 256 bytes; false (nothing written) when
// the system has no `getentropy`.
KEEL_EXPORT bool getentropy_fill_bytes(core::slice::Slice<u8> v);
}  // namespace imp

}  // namespace keel::std::sys::unix::rand
