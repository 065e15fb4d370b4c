/*
 * Turns a relative wait into the absolute wall-clock time that a timed condition-variable wait
 * takes, limiting the wait first and saturating if the seconds overflow.
 */
#include "keel/std/sys/unix/locks/wall_deadline.hpp"

#include <stdint.h>
#include <sys/time.h>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::locks::wall_deadline {

struct timespec after(core::time::Duration& dur, const core::panic::location::Location& loc) {
  constexpr u64 MAX_SECS = 1000ull * 365 * 86400;
  // `dur` is the caller's own variable, so the caller later compares its elapsed time with the cut
  // value, not the one first asked for.
  if (dur > core::time::Duration::from_secs(MAX_SECS)) dur = core::time::Duration::from_secs(MAX_SECS);
  struct timeval now;
  int r = libc::calls().gettimeofday(&now, nullptr);
  if (r != 0)
    core::panicking::panic_at(loc, "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`: unexpected error: {:?}", r,
                              0, ::keel::std::io::Error::last_os_error());
  struct timespec deadline;
  // Both parts are below one second, so the carry is 0 or 1: 700000000 ns plus 600000 us gives
  // 1300000000, which carries 1 and leaves 300000000.
  u64 nsec = u64{dur.subsec_nanos()} + static_cast<u64>(now.tv_usec) * 1000u;
  i64 extra = static_cast<i64>(nsec / core::time::NANOS_PER_SEC);
  i64 dsecs = dur.as_secs() > static_cast<u64>(INT64_MAX) ? INT64_MAX : static_cast<i64>(dur.as_secs());
  i64 sec;
  if (__builtin_add_overflow(static_cast<i64>(now.tv_sec), extra, &sec) || __builtin_add_overflow(sec, dsecs, &sec)) {
    deadline.tv_sec = INT64_MAX;
    deadline.tv_nsec = 999999999;
  } else {
    deadline.tv_sec = sec;
    deadline.tv_nsec = static_cast<long>(nsec % core::time::NANOS_PER_SEC);
  }
  return deadline;
}

}  // namespace keel::std::sys::unix::locks::wall_deadline
