// `io::Error`: the one error value of every operation of the std layer that touches the
// operating system or a byte stream, and `ErrorKind`, the closed list of its categories.
//
//   io::Result<usize> n = file.read(buf);
//   if (n.is_err() && n.unwrap_err().kind() == ErrorKind::Interrupted) ...
//   return Err(io::Error::make(ErrorKind::InvalidData, "bad header"));   // owned message
//   return Err(io::Error(io::error::const_io_error::WRITE_ZERO));         // static record
//
// An `Error` is one 64-bit word that is never zero; its two low bits say how to read it:
//   0  the address of a static `SimpleMessage` record (nothing owned),
//   1  the address of a heap `Custom` record plus 1 (owned: freed with the error),
//   2  an OS error number in bits 32..63,
//   3  an `ErrorKind` in bits 32..63.
// Only `make`/`_new` allocate (the allocation-failure path applies). The message text of an OS
// error is produced only when the error is displayed. `Error` moves, never copies.
//
// `io::Result<void>` is one word: 0 for success, otherwise the error's word. `io::Result<T>` is
// a tag and the value or the error's word.
#pragma once

#include <type_traits>
#include <utility>

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/string.hpp"
#include "keel/core/error.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/result/result.hpp"

namespace keel::std::io::error {

using core::option::None;
using core::option::Option;
using core::str::Str;

// The 41 categories, numbered 0 to 40 in this order.
enum class ErrorKind : u8 {
  NotFound = 0,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

inline constexpr usize ERROR_KIND_COUNT = 41;

// The descriptions, as two parallel tables indexed by the kind's value.
KEEL_EXPORT extern const char* const ERROR_KIND_DESCRIPTION_PTRS[ERROR_KIND_COUNT];
KEEL_EXPORT extern const usize ERROR_KIND_DESCRIPTION_LENS[ERROR_KIND_COUNT];
// The names (the Debug forms).
KEEL_EXPORT extern const Str ERROR_KIND_NAMES[ERROR_KIND_COUNT];

// The kind's description ("entity not found", ...).
inline Str as_str(ErrorKind k) noexcept {
  u8 i = static_cast<u8>(k);
  return Str(ERROR_KIND_DESCRIPTION_PTRS[i], ERROR_KIND_DESCRIPTION_LENS[i]);
}
// The kind's name ("NotFound", ...).
inline Str name(ErrorKind k) noexcept { return ERROR_KIND_NAMES[static_cast<u8>(k)]; }
// The kind with value `v`, if 0 <= v <= 40.
inline Option<ErrorKind> kind_from_prim(u64 v) noexcept {
  if (v < ERROR_KIND_COUNT) return static_cast<ErrorKind>(v);
  return None;
}

// A fixed error raised by the library: a kind and a static message. Aligned so that its address
// has both low bits clear.
struct alignas(8) SimpleMessage {
  ErrorKind kind;
  Str message;
};

// The owned payload of a custom error: a kind and an error object, in that order.
struct alignas(8) Custom {
  ErrorKind kind;
  ::keel::alloc::boxed::Box<core::dyn::Dyn<core::error::Error>> error;
};

// `const_io_error`: the static records raised by the library, one record each, shared by every
// place that raises it.
namespace const_io_error {
KEEL_EXPORT extern const SimpleMessage NUL_IN_DATA;             // InvalidInput "data provided contains a nul byte"
KEEL_EXPORT extern const SimpleMessage FAILED_TO_FILL;          // UnexpectedEof "failed to fill whole buffer"
KEEL_EXPORT extern const SimpleMessage WRITE_ZERO;              // WriteZero "failed to write whole buffer"
KEEL_EXPORT extern const SimpleMessage INVALID_UTF8;            // InvalidData "stream did not contain valid UTF-8"
KEEL_EXPORT extern const SimpleMessage FORMATTER_ERROR;         // Uncategorized "formatter error"
KEEL_EXPORT extern const SimpleMessage WRITE_BUFFERED_DATA;     // WriteZero "failed to write the buffered data"
KEEL_EXPORT extern const SimpleMessage CREATE_WHOLE_TREE;       // Uncategorized "failed to create whole tree"
KEEL_EXPORT extern const SimpleMessage COPY_NOT_REGULAR;        // InvalidInput "the source path is neither a regular file nor a symlink to a regular file"
KEEL_EXPORT extern const SimpleMessage INVALID_ARGUMENT;        // InvalidInput "invalid argument"
KEEL_EXPORT extern const SimpleMessage INVALID_PORT;            // InvalidInput "invalid port value"
KEEL_EXPORT extern const SimpleMessage INVALID_SOCKET_ADDRESS;  // InvalidInput "invalid socket address"
KEEL_EXPORT extern const SimpleMessage ZERO_DURATION_TIMEOUT;   // InvalidInput "cannot set a 0 duration timeout"
KEEL_EXPORT extern const SimpleMessage CONNECTION_TIMED_OUT;    // TimedOut "connection timed out"
KEEL_EXPORT extern const SimpleMessage NO_ERROR_AFTER_POLLHUP;  // Uncategorized "no error set after POLLHUP"
KEEL_EXPORT extern const SimpleMessage KILL_EXITED_PROCESS;     // InvalidInput "invalid argument: can't kill an exited process"
KEEL_EXPORT extern const SimpleMessage NUL_IN_PROVIDED_DATA;    // InvalidInput "nul byte found in provided data"
KEEL_EXPORT extern const SimpleMessage UNKNOWN_PARALLELISM;     // NotFound "The number of hardware threads is not known for the target platform"
KEEL_EXPORT extern const SimpleMessage PATH_INTERIOR_NUL;       // InvalidInput "paths must not contain interior null bytes"
KEEL_EXPORT extern const SimpleMessage PATH_TOO_LONG;           // InvalidInput "path must be shorter than SUN_LEN"
KEEL_EXPORT extern const SimpleMessage NOT_A_UNIX_SOCKET;       // InvalidInput "file descriptor did not correspond to a Unix socket"
}  // namespace const_io_error

// The decoded view of an error word.
struct ErrorData {
  enum Tag : u8 { Os, Simple, SimpleMessage, Custom };
  Tag tag;
  union {
    i32 code;                             // Os
    ErrorKind kind;                       // Simple
    const error::SimpleMessage* message;  // SimpleMessage
    error::Custom* custom;                // Custom (still owned by the error)
  };
};

namespace repr_bitpacked {

inline constexpr u64 TAG_MASK = 3;
inline constexpr u64 TAG_SIMPLE_MESSAGE = 0;
inline constexpr u64 TAG_CUSTOM = 1;
inline constexpr u64 TAG_OS = 2;
inline constexpr u64 TAG_SIMPLE = 3;

// The view of a word (borrowing the custom record).
inline ErrorData decode_repr(u64 bits) noexcept {
  ErrorData d;
  switch (bits & TAG_MASK) {
    case TAG_SIMPLE_MESSAGE:
      d.tag = ErrorData::SimpleMessage;
      d.message = reinterpret_cast<const SimpleMessage*>(bits);
      break;
    case TAG_CUSTOM:
      d.tag = ErrorData::Custom;
      d.custom = reinterpret_cast<Custom*>(bits - 1);
      break;
    case TAG_OS:
      d.tag = ErrorData::Os;
      d.code = static_cast<i32>(static_cast<i64>(bits) >> 32);
      break;
    default:
      d.tag = ErrorData::Simple;
      // Only `new_simple` writes this tag, always with a valid kind.
      d.kind = static_cast<ErrorKind>(bits >> 32);
      break;
  }
  return d;
}

// The word. Owns the custom record when tagged so; the word 0 is the moved-from state.
class Repr {
 public:
  static Repr new_os(i32 code) noexcept { return Repr((static_cast<u64>(static_cast<u32>(code)) << 32) | TAG_OS); }
  static Repr new_simple(ErrorKind kind) noexcept { return Repr((static_cast<u64>(kind) << 32) | TAG_SIMPLE); }
  static Repr new_simple_message(const SimpleMessage* m) noexcept { return Repr(reinterpret_cast<u64>(m)); }
  // Takes ownership of `c`, a heap record from `Box<Custom>`.
  static Repr new_custom(Custom* c) noexcept { return Repr(reinterpret_cast<u64>(c) + TAG_CUSTOM); }
  // Packs a view (taking ownership of a custom record).
  static Repr make(ErrorData d) noexcept {
    switch (d.tag) {
      case ErrorData::Os: return new_os(d.code);
      case ErrorData::Simple: return new_simple(d.kind);
      case ErrorData::SimpleMessage: return new_simple_message(d.message);
      default: return new_custom(d.custom);
    }
  }
  static Repr from_bits(u64 bits) noexcept { return Repr(bits); }

  Repr(Repr&& o) noexcept : bits_(o.bits_) { o.bits_ = 0; }
  Repr& operator=(Repr&& o) noexcept {
    if (this != &o) {
      drop();
      bits_ = o.bits_;
      o.bits_ = 0;
    }
    return *this;
  }
  Repr(const Repr&) = delete;
  ~Repr() { drop(); }

  u64 bits() const noexcept { return bits_; }
  ErrorData data() const noexcept { return decode_repr(bits_); }
  // Gives up the word (and the ownership of a custom record).
  u64 into_bits() noexcept {
    u64 b = bits_;
    bits_ = 0;
    return b;
  }

 private:
  explicit Repr(u64 b) noexcept : bits_(b) {}
  void drop() noexcept {
    if ((bits_ & TAG_MASK) == TAG_CUSTOM) drop_custom(bits_);
    bits_ = 0;
  }
  KEEL_EXPORT static void drop_custom(u64 bits) noexcept;
  u64 bits_;
};

}  // namespace repr_bitpacked

using repr_bitpacked::decode_repr;
using repr_bitpacked::Repr;

// A message wrapped as an error object.
struct StringError {
  ::keel::alloc::string::String text;
  Str description() const noexcept { return text.as_str(); }
};

class KEEL_EXPORT Error {
 public:
  using ErrorBox = ::keel::alloc::boxed::Box<core::dyn::Dyn<core::error::Error>>;

  // A kind-only error.
  Error(ErrorKind kind) noexcept : repr_(Repr::new_simple(kind)) {}
  // A static-record error (no allocation).
  explicit Error(const SimpleMessage* m) noexcept : repr_(Repr::new_simple_message(m)) {}
  explicit Error(const SimpleMessage& m) noexcept : repr_(Repr::new_simple_message(&m)) {}
  // A C-string interior-NUL error: frees its bytes, gives the static InvalidInput record.
  Error(::keel::alloc::ffi::c_str::NulError&& e) noexcept;
  explicit Error(Repr r) noexcept : repr_(::std::move(r)) {}

  // `new`: a custom error owning `object` (any type with Display and Debug forms), or a message
  // (text or String) wrapped as a `StringError`. Allocates the record.
  template <class E>
  static Error make(ErrorKind kind, E&& object) {
    using U = ::std::remove_cvref_t<E>;
    if constexpr (::std::is_same_v<U, Str> || ::std::is_convertible_v<E, const char*> ||
                  ::std::is_same_v<U, ::keel::alloc::string::String>) {
      return _new(kind, ErrorBox::make<StringError>(StringError{::keel::alloc::string::String(::std::forward<E>(object))}));
    } else if constexpr (::std::is_same_v<U, ErrorBox>) {
      return _new(kind, ::std::move(object));
    } else {
      return _new(kind, ErrorBox::make<U>(::std::forward<E>(object)));
    }
  }
  // An `Other` error owning `object`.
  template <class E>
  static Error other(E&& object) {
    return make(ErrorKind::Other, ::std::forward<E>(object));
  }
  // The non-generic body of `make`: allocates the `Custom` record.
  static Error _new(ErrorKind kind, ErrorBox error);

  static Error from_raw_os_error(i32 code) noexcept { return Error(Repr::new_os(code)); }
  // `from_raw_os_error(errno())`, read at once on the calling thread.
  static Error last_os_error() noexcept;

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;

  Option<i32> raw_os_error() const noexcept {
    ErrorData d = repr_.data();
    if (d.tag == ErrorData::Os) return d.code;
    return None;
  }
  ErrorKind kind() const noexcept;
  // The wrapped object of a custom error.
  Option<core::error::ErrorRef> get_ref() const noexcept;
  Option<ErrorBox&> get_mut() noexcept;
  // The wrapped object of a custom error, ownership passing to the caller; the record is freed.
  Option<ErrorBox> into_inner() &&;
  Str description() const noexcept;
  Option<core::error::ErrorRef> source() const noexcept;
  // The wrapped object's `cause` (by default its `source`); none for every other form.
  Option<core::error::ErrorRef> cause() const;

  const Repr& repr() const noexcept { return repr_; }
  ErrorData data() const noexcept { return repr_.data(); }
  u64 bits() const noexcept { return repr_.bits(); }

 private:
  Repr repr_;
};

static_assert(sizeof(Error) == 8);

}  // namespace keel::std::io::error

namespace keel::core::fmt {
template <> struct Display<::keel::std::io::error::ErrorKind> {
  static Result fmt(::keel::std::io::error::ErrorKind k, Formatter& f) {
    return f.write_str(::keel::std::io::error::as_str(k));
  }
};
template <> struct Debug<::keel::std::io::error::ErrorKind> {
  static Result fmt(::keel::std::io::error::ErrorKind k, Formatter& f) {
    return f.write_str(::keel::std::io::error::name(k));
  }
};
template <> struct Display<::keel::std::io::error::Error> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::error::Error& e, Formatter& f);
};
template <> struct Debug<::keel::std::io::error::Error> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::error::Error& e, Formatter& f);
};
template <> struct Debug<::keel::std::io::error::SimpleMessage> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::error::SimpleMessage& m, Formatter& f);
};
template <> struct Debug<::keel::std::io::error::Custom> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::error::Custom& c, Formatter& f);
};
template <> struct Display<::keel::std::io::error::StringError> {
  static Result fmt(const ::keel::std::io::error::StringError& e, Formatter& f) { return f.pad(e.text.as_str()); }
};
template <> struct Debug<::keel::std::io::error::StringError> {
  static Result fmt(const ::keel::std::io::error::StringError& e, Formatter& f) {
    return str_debug(e.text.as_str(), f);
  }
};
}  // namespace keel::core::fmt

// A result of nothing over io::Error is one word: 0 for success, otherwise the error's word.
template <>
class [[nodiscard]] keel::core::result::Result<void, keel::std::io::error::Error> {
 public:
  using E = keel::std::io::error::Error;
  using value_type = void;
  using error_type = E;

  Result(OkValue<void>) noexcept : e_(keel::std::io::error::Repr::from_bits(0)) {}
  template <class F>
    requires ::std::is_constructible_v<E, F&&>
  Result(ErrValue<F>&& err) : e_(E(::std::move(err.value))) {}
  Result(Result&& o) noexcept = default;
  Result& operator=(Result&& o) noexcept = default;
  ~Result() = default;

  bool is_ok() const noexcept { return e_.bits() == 0; }
  bool is_err() const noexcept { return e_.bits() != 0; }
  explicit operator bool() const noexcept { return is_ok(); }
  void unwrap(const Location& loc = Location::caller()) const {
    if (is_err()) detail::fail(str::Str("called `Result::unwrap()` on an `Err` value"), e_, loc);
  }
  void expect(str::Str msg, const Location& loc = Location::caller()) const {
    if (is_err()) detail::fail(msg, e_, loc);
  }
  E unwrap_err(const Location& loc = Location::caller()) && {
    if (is_ok()) detail::fail_ok(str::Str("called `Result::unwrap_err()` on an `Ok` value"), Unit{}, loc);
    return ::std::move(e_);
  }
  const E& unwrap_err(const Location& loc = Location::caller()) const& {
    if (is_ok()) detail::fail_ok(str::Str("called `Result::unwrap_err()` on an `Ok` value"), Unit{}, loc);
    return e_;
  }
  void unwrap_unchecked() const noexcept {}
  E& unwrap_err_unchecked() & noexcept { return e_; }
  E unwrap_err_unchecked() && noexcept { return ::std::move(e_); }
  option::Option<E> err() && {
    if (is_err()) return ::std::move(e_);
    return option::None;
  }
  template <class F>
  auto map_err(F&& f) && -> Result<void, ::std::invoke_result_t<F, E&&>> {
    if (is_ok()) return Ok();
    return Err(::std::forward<F>(f)(::std::move(e_)));
  }
  // The word itself (0 for success).
  u64 bits() const noexcept { return e_.bits(); }

 private:
  E e_;
};

namespace keel::std::io {
using error::Custom;
using error::Error;
using error::ErrorKind;
using error::SimpleMessage;
template <class T>
using Result = core::result::Result<T, Error>;
}  // namespace keel::std::io

