// Reports facts that only hold once per process: the first thread id handed out, and the
// default stack size as read from KEEL_MIN_STACK (read once: a later change has no effect).
#include <stdio.h>
#include <stdlib.h>

#include <string.h>

#include <thread>

#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/os.hpp"
#include "keel/std/sys/unix/thread.hpp"
#include "keel/std/thread/mod.hpp"

namespace {
// Whether the environment lock was held (by a reader) when KEEL_MIN_STACK was looked up: a
// writer on another thread cannot take it then.
bool g_locked_during_read = false;
char* (*g_real_getenv)(const char*) = nullptr;
char* observing_getenv(const char* name) {
  if (strcmp(name, "KEEL_MIN_STACK") == 0) {
    std::thread([] {
      auto& lock = keel::std::sys::unix::os::ENV_LOCK.l;
      if (lock.try_write()) lock.write_unlock();
      else g_locked_during_read = true;
    }).join();
  }
  return g_real_getenv(name);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == 'i') {
    auto id = keel::std::thread::ThreadId::make();
    printf("%llu\n", static_cast<unsigned long long>(id.as_u64()));
    return 0;
  }
  if (argc > 1 && argv[1][0] == 'l') {
    // The variable is read through the C library seam, under the environment lock.
    auto& slot = keel::std::sys::unix::libc::calls().getenv;
    g_real_getenv = slot;
    keel::std::sys::unix::libc::ScopedCall<char* (*)(const char*)> swap(slot, observing_getenv);
    unsigned long n = keel::std::sys_common::thread::min_stack();
    printf("%lu %s\n", n, g_locked_during_read ? "locked" : "unlocked");
    return 0;
  }
  unsigned long first = keel::std::sys_common::thread::min_stack();
  setenv("KEEL_MIN_STACK", "12345", 1);
  unsigned long second = keel::std::sys_common::thread::min_stack();
  printf("%lu %lu\n", first, second);
  return 0;
}
