/*
 * Supplies the fixed texts of the channel errors: `description()` feeds Display, and the debug
 * helpers feed the Debug forms of the send errors. The helpers are not templates, so one copy
 * serves every message type.
 */
#include "keel/std/sync/mpsc/error.hpp"

#include "keel/core/fmt/builders.hpp"

namespace keel::std::sync::mpsc {

using core::str::Str;

Str RecvError::description() const noexcept { return Str("receiving on a closed channel"); }

Str TryRecvError::description() const noexcept {
  return kind == Empty ? Str("receiving on an empty channel") : Str("receiving on a closed channel");
}

Str RecvTimeoutError::description() const noexcept {
  return kind == Timeout ? Str("timed out waiting on channel") : Str("channel is empty and sending half is closed");
}

namespace detail {

Str send_error_description() noexcept { return Str("sending on a closed channel"); }

Str try_send_error_description(bool full) noexcept {
  return full ? Str("sending on a full channel") : Str("sending on a closed channel");
}

// Leaves the message out, so a `SendError<T>` can be printed even when `T` has no Debug form.
core::fmt::Result send_error_debug(core::fmt::Formatter& f) { return f.debug_struct(Str("SendError")).finish_non_exhaustive(); }

core::fmt::Result try_send_error_debug(bool full, core::fmt::Formatter& f) {
  return f.write_str(full ? Str("Full(..)") : Str("Disconnected(..)"));
}

}  // namespace detail

}  // namespace keel::std::sync::mpsc
