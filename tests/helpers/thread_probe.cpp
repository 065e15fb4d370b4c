// Reports facts that only hold once per process: the first thread id handed out, and the
// default stack size as read from KEEL_MIN_STACK (read once: a later change has no effect).
#include <stdio.h>
#include <stdlib.h>

#include "keel/std/sys/unix/thread.hpp"
#include "keel/std/thread/mod.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == 'i') {
    auto id = keel::std::thread::ThreadId::make();
    printf("%llu\n", static_cast<unsigned long long>(id.as_u64()));
    return 0;
  }
  unsigned long first = keel::std::sys_common::thread::min_stack();
  setenv("KEEL_MIN_STACK", "12345", 1);
  unsigned long second = keel::std::sys_common::thread::min_stack();
  printf("%lu %lu\n", first, second);
  return 0;
}
