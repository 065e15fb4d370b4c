// What the fuzz targets share: a silent panic hook (a fuzz run panics on purpose thousands of
// times), the text of a caught panic, a value that owns heap memory (so that AddressSanitizer
// sees a lost, duplicated or twice-dropped element) and a deterministic bit source.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"

using keel::usize;

namespace fuzz {

// Installs a hook that prints nothing, once per process.
inline void quiet_panics() {
  static bool done = [] {
    keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
    return true;
  }();
  (void)done;
}

// Runs `f` inside a catch boundary; the panic's text, or "" when it did not panic.
template <class F>
std::string panic_text(F&& f) {
  auto r = keel::std::panic::catch_unwind(static_cast<F&&>(f));
  if (r.is_ok()) return "";
  auto t = keel::std::panic::payload_str(r.unwrap_err());
  return t.is_some() ? std::string(*t) : std::string("<not text>");
}

// Fails the run with a message (libFuzzer saves the input).
[[noreturn]] inline void fail(const char* what) {
  __builtin_fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(cond)                              \
  do {                                                \
    if (!(cond)) ::fuzz::fail(#cond " at line " FUZZ_STR(__LINE__)); \
  } while (0)
#define FUZZ_STR2(x) #x
#define FUZZ_STR(x) FUZZ_STR2(x)

// A value that owns its number on the heap; a move empties the source.
struct Owned {
  int* p = nullptr;
  static inline long live = 0;
  Owned() = default;
  explicit Owned(int v) : p(new int(v)) { ++live; }
  Owned(const Owned& o) : p(o.p ? new int(*o.p) : nullptr) { live += p != nullptr; }
  Owned(Owned&& o) noexcept : p(o.p) { o.p = nullptr; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  Owned& operator=(const Owned& o) {
    if (this != &o) *this = Owned(o);
    return *this;
  }
  ~Owned() { reset(); }
  void reset() {
    if (p) {
      delete p;
      --live;
      p = nullptr;
    }
  }
  int value() const { return p ? *p : -1; }
};

// xorshift64*: the pseudo-random answers of a lying comparison or hash.
struct Bits {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
};

}  // namespace fuzz
