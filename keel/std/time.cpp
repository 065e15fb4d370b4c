/*
 * Implements the panicking arithmetic of both clock types on top of their checked forms, and turns
 * the difference of two wall-clock times into a result.
 */
#include "keel/std/time.hpp"

namespace keel::std::time {

Instant Instant::add(Duration d) const {
  auto r = checked_add(d);
  if (r.is_none())
    core::panicking::panic(core::str::Str("overflow when adding duration to instant"), KEEL_LOC("library/std/src/time", 408, 9));
  return *r;
}

Instant Instant::sub(Duration d) const {
  auto r = checked_sub(d);
  if (r.is_none())
    core::panicking::panic(core::str::Str("overflow when subtracting duration from instant"),
                           KEEL_LOC("library/std/src/time", 424, 9));
  return *r;
}

// A negative difference becomes an error that carries its size: 5 s measured since 8 s gives an
// error holding 3 s.
core::result::Result<Duration, SystemTimeError> SystemTime::duration_since(SystemTime earlier) const {
  auto r = sys::unix::time::Timespec::sub_timespec(t_.t, earlier.t_.t);
  if (r.is_ok()) return core::result::Ok(*r);
  return core::result::Err(SystemTimeError{r.unwrap_err()});
}

// The text says "instant" for wall-clock times too, so only the reported location tells this panic
// from the one in `Instant::add`.
SystemTime SystemTime::add(Duration d) const {
  auto r = checked_add(d);
  if (r.is_none())
    core::panicking::panic(core::str::Str("overflow when adding duration to instant"), KEEL_LOC("library/std/src/time", 584, 9));
  return *r;
}

SystemTime SystemTime::sub(Duration d) const {
  auto r = checked_sub(d);
  if (r.is_none())
    core::panicking::panic(core::str::Str("overflow when subtracting duration from instant"),
                           KEEL_LOC("library/std/src/time", 600, 9));
  return *r;
}

}  // namespace keel::std::time
