// The error values of channels, with their texts:
//
// | value                         | Display                                        | Debug              |
// |-------------------------------|------------------------------------------------|--------------------|
// | RecvError                     | receiving on a closed channel                  | RecvError          |
// | TryRecvError::Empty           | receiving on an empty channel                  | Empty              |
// | TryRecvError::Disconnected    | receiving on a closed channel                  | Disconnected       |
// | RecvTimeoutError::Timeout     | timed out waiting on channel                   | Timeout            |
// | RecvTimeoutError::Disconnected| channel is empty and sending half is closed    | Disconnected       |
// | SendError<T>                  | sending on a closed channel                    | SendError { .. }   |
// | TrySendError<T> full          | sending on a full channel                      | Full(..)           |
// | TrySendError<T> disconnected  | sending on a closed channel                    | Disconnected(..)   |
//
// A `RecvError` converts into the `Disconnected` case of the other two receive errors, a
// `SendError<T>` into a disconnected `TrySendError<T>`. The send errors give the value back.
#pragma once

#include <utility>

#include "keel/core/fmt/mod.hpp"

namespace keel::std::sync::mpsc {

// Every sender is gone and nothing is left to receive.
struct RecvError {
  KEEL_EXPORT core::str::Str description() const noexcept;
  friend constexpr bool operator==(RecvError, RecvError) noexcept { return true; }
};

struct TryRecvError {
  enum Kind : u8 { Empty, Disconnected };
  Kind kind;
  constexpr TryRecvError(Kind k) noexcept : kind(k) {}
  constexpr TryRecvError(RecvError) noexcept : kind(Disconnected) {}
  KEEL_EXPORT core::str::Str description() const noexcept;
  friend constexpr bool operator==(TryRecvError, TryRecvError) noexcept = default;
};

struct RecvTimeoutError {
  enum Kind : u8 { Timeout, Disconnected };
  Kind kind;
  constexpr RecvTimeoutError(Kind k) noexcept : kind(k) {}
  constexpr RecvTimeoutError(RecvError) noexcept : kind(Disconnected) {}
  KEEL_EXPORT core::str::Str description() const noexcept;
  friend constexpr bool operator==(RecvTimeoutError, RecvTimeoutError) noexcept = default;
};

namespace detail {
KEEL_EXPORT core::str::Str send_error_description() noexcept;
KEEL_EXPORT core::str::Str try_send_error_description(bool full) noexcept;
KEEL_EXPORT core::fmt::Result send_error_debug(core::fmt::Formatter& f);
KEEL_EXPORT core::fmt::Result try_send_error_debug(bool full, core::fmt::Formatter& f);
}  // namespace detail

// The receiver is gone; `value` is the message that could not be sent.
template <class T>
struct SendError {
  T value;
  core::str::Str description() const noexcept { return detail::send_error_description(); }
  T into_inner() && { return ::std::move(value); }
};

// A non-blocking send that did not happen; holds the message.
template <class T>
class TrySendError {
 public:
  static TrySendError full(T v) { return TrySendError(true, ::std::move(v)); }
  static TrySendError disconnected(T v) { return TrySendError(false, ::std::move(v)); }
  TrySendError(SendError<T> e) : full_(false), value_(::std::move(e.value)) {}
  bool is_full() const noexcept { return full_; }
  bool is_disconnected() const noexcept { return !full_; }
  const T& value() const noexcept { return value_; }
  T into_inner() && { return ::std::move(value_); }
  core::str::Str description() const noexcept { return detail::try_send_error_description(full_); }

 private:
  TrySendError(bool full, T v) : full_(full), value_(::std::move(v)) {}
  bool full_;
  T value_;
};

}  // namespace keel::std::sync::mpsc

namespace keel::core::fmt {

template <> struct Display<std::sync::mpsc::RecvError> {
  static Result fmt(std::sync::mpsc::RecvError e, Formatter& f) { return f.pad(e.description()); }
};
template <> struct Debug<std::sync::mpsc::RecvError> {
  static Result fmt(std::sync::mpsc::RecvError, Formatter& f) { return f.write_str(Str("RecvError")); }
};
template <> struct Display<std::sync::mpsc::TryRecvError> {
  static Result fmt(std::sync::mpsc::TryRecvError e, Formatter& f) { return f.pad(e.description()); }
};
template <> struct Debug<std::sync::mpsc::TryRecvError> {
  static Result fmt(std::sync::mpsc::TryRecvError e, Formatter& f) {
    return f.write_str(e.kind == std::sync::mpsc::TryRecvError::Empty ? Str("Empty") : Str("Disconnected"));
  }
};
template <> struct Display<std::sync::mpsc::RecvTimeoutError> {
  static Result fmt(std::sync::mpsc::RecvTimeoutError e, Formatter& f) { return f.pad(e.description()); }
};
template <> struct Debug<std::sync::mpsc::RecvTimeoutError> {
  static Result fmt(std::sync::mpsc::RecvTimeoutError e, Formatter& f) {
    return f.write_str(e.kind == std::sync::mpsc::RecvTimeoutError::Timeout ? Str("Timeout") : Str("Disconnected"));
  }
};
template <class T> struct Display<std::sync::mpsc::SendError<T>> {
  static Result fmt(const std::sync::mpsc::SendError<T>& e, Formatter& f) { return f.pad(e.description()); }
};
template <class T> struct Debug<std::sync::mpsc::SendError<T>> {
  static Result fmt(const std::sync::mpsc::SendError<T>&, Formatter& f) { return std::sync::mpsc::detail::send_error_debug(f); }
};
template <class T> struct Display<std::sync::mpsc::TrySendError<T>> {
  static Result fmt(const std::sync::mpsc::TrySendError<T>& e, Formatter& f) { return f.pad(e.description()); }
};
template <class T> struct Debug<std::sync::mpsc::TrySendError<T>> {
  static Result fmt(const std::sync::mpsc::TrySendError<T>& e, Formatter& f) {
    return std::sync::mpsc::detail::try_send_error_debug(e.is_full(), f);
  }
};

}  // namespace keel::core::fmt
