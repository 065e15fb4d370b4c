#include "keel/std/panicking/panic_count.hpp"

namespace keel::std::panicking::panic_count {

::std::atomic<u64> GLOBAL_PANIC_COUNT{0};

namespace {
// Constant-initialised and without clean-up, so it stays usable while thread-locals are torn down.
constinit thread_local usize LOCAL_PANIC_COUNT = 0;
}  // namespace

bool is_zero_slow_path() noexcept { return LOCAL_PANIC_COUNT == 0; }

usize get_count() noexcept { return LOCAL_PANIC_COUNT; }

}  // namespace keel::std::panicking::panic_count
