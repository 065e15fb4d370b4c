#include "keel/std/process.hpp"

#include "keel/std/rt.hpp"
#include "keel/std/sys/unix/mod.hpp"

namespace keel::std::process {

void exit(i32 code) {
  rt::cleanup();
  sys::unix::os::exit(code);
}

void abort() { sys::unix::abort_internal(); }

}  // namespace keel::std::process
