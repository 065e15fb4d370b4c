/*
 * Copies the process's argument vector into owned strings for an Args iterator to hand out.
 */
#include "keel/std/sys/unix/args.hpp"

#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::sys::unix::args {

Args args() {
  int argc = *stand_in::NSGetArgc();
  char** argv = *stand_in::NSGetArgv();
  // A negative count must not reach the cast, where -1 would become a huge usize.
  usize n = argv == nullptr || argc < 0 ? 0 : static_cast<usize>(argc);
  auto v = ::keel::alloc::vec::Vec<OsString>::with_capacity(n);
  for (usize i = 0; i < n; ++i) {
    // A null entry still takes a slot, keeping the count at n.
    const char* a = argv[i] ? argv[i] : "";
    usize len = __builtin_strlen(a);
    auto bytes = ::keel::alloc::vec::Vec<u8>::with_capacity(len);
    bytes.extend_from_slice(core::slice::Slice<const u8>(reinterpret_cast<const u8*>(a), len));
    v.push(OsString(os_str::Buf(::std::move(bytes))));
  }
  return Args(::std::move(v));
}

}  // namespace keel::std::sys::unix::args
