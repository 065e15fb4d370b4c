// Allocation-failure probes, one per mode (argv[1]), each run inside the start-up frame.
//   huge            a Vec asks for 2^62 bytes, which the system refuses
//   malloc_null     `malloc` returns null (through the libc seam), then a String grows
//   hook_returns    a hook that reports the layout and returns
//   should_panic    the program is built to panic on allocation failure
//   handle L A      alloc::alloc::handle_alloc_error with size L and alignment A
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace libc = keel::std::sys::unix::libc;

namespace {
const char* g_mode;
char** g_argv;

int run() {
  if (!strcmp(g_mode, "huge")) {
    auto v = keel::Vec<keel::u8>::with_capacity(keel::usize{1} << 62);
    return static_cast<int>(v.capacity() & 1);
  }
  if (!strcmp(g_mode, "malloc_null")) {
    keel::String s;
    libc::calls().malloc = [](keel::usize) -> void* { return nullptr; };
    s.push_str("x");
    return 0;
  }
  if (!strcmp(g_mode, "hook_returns")) {
    keel::std::alloc::set_alloc_error_hook([](keel::core::alloc::Layout l) {
      char buf[96];
      int n = snprintf(buf, sizeof buf, "hook saw size %zu align %zu\n", l.size(), l.align());
      (void)!write(2, buf, static_cast<size_t>(n));
    });
    keel::alloc::alloc::handle_alloc_error(keel::core::alloc::Layout::from_size_align_unchecked(48, 16));
  }
  if (!strcmp(g_mode, "should_panic")) {
    __keel_alloc_error_handler_should_panic = 1;
    keel::alloc::alloc::handle_alloc_error(keel::core::alloc::Layout::from_size_align_unchecked(77, 8));
  }
  if (!strcmp(g_mode, "handle")) {
    keel::alloc::alloc::handle_alloc_error(keel::core::alloc::Layout::from_size_align_unchecked(
        strtoull(g_argv[2], nullptr, 10), strtoull(g_argv[3], nullptr, 10)));
  }
  fprintf(stderr, "unknown mode %s\n", g_mode);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "";
  g_argv = argv;
  return keel::std::rt::lang_start(run, argc, argv);
}
