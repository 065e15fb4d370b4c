/*
 * Holds the text tables and static records behind the I/O error value, and turns its one-word form
 * into answers and text. The accessors and formatters decode the word into a tagged view and
 * branch on the tag: an OS number is translated on demand, a heap record is asked through the
 * wrapped object's own operations. That view only borrows the heap record; `drop_custom` and
 * `into_inner` are where it goes back into a box and is freed. A moved-from error holds the word
 * 0, which decodes as a static record at a null address, so it must not be inspected.
 */
#include "keel/std/io/error.hpp"

#include "keel/std/sys/unix/os.hpp"

namespace keel::std::io::error {

// The position is the kind's numeric value, so the order must follow the enum exactly. A missing
// entry would still compile and leave a null pointer at the end of the table.
const char* const ERROR_KIND_DESCRIPTION_PTRS[ERROR_KIND_COUNT] = {
    "entity not found",
    "permission denied",
    "connection refused",
    "connection reset",
    "host unreachable",
    "network unreachable",
    "connection aborted",
    "not connected",
    "address in use",
    "address not available",
    "network down",
    "broken pipe",
    "entity already exists",
    "operation would block",
    "not a directory",
    "is a directory",
    "directory not empty",
    "read-only filesystem or storage medium",
    "filesystem loop or indirection limit (e.g. symlink loop)",
    "stale network file handle",
    "invalid input parameter",
    "invalid data",
    "timed out",
    "write zero",
    "no storage space",
    "seek on unseekable file",
    "filesystem quota exceeded",
    "file too large",
    "resource busy",
    "executable file busy",
    "deadlock",
    "cross-device link or rename",
    "too many links",
    "invalid filename",
    "argument list too long",
    "operation interrupted",
    "unsupported",
    "unexpected end of file",
    "out of memory",
    "other error",
    "uncategorized error",
};

// Byte counts without the terminating zero, in the same order as the pointers. `as_str` uses them
// unchecked, so an edited text needs its count edited too: kind 22 is "timed out", 9 bytes, and a
// 10 here would take in the terminator.
const usize ERROR_KIND_DESCRIPTION_LENS[ERROR_KIND_COUNT] = {
    16,  // NotFound
    17,  // PermissionDenied
    18,  // ConnectionRefused
    16,  // ConnectionReset
    16,  // HostUnreachable
    19,  // NetworkUnreachable
    18,  // ConnectionAborted
    13,  // NotConnected
    14,  // AddrInUse
    21,  // AddrNotAvailable
    12,  // NetworkDown
    11,  // BrokenPipe
    21,  // AlreadyExists
    21,  // WouldBlock
    15,  // NotADirectory
    14,  // IsADirectory
    19,  // DirectoryNotEmpty
    38,  // ReadOnlyFilesystem
    56,  // FilesystemLoop
    25,  // StaleNetworkFileHandle
    23,  // InvalidInput
    12,  // InvalidData
    9,  // TimedOut
    10,  // WriteZero
    16,  // StorageFull
    23,  // NotSeekable
    25,  // FilesystemQuotaExceeded
    14,  // FileTooLarge
    13,  // ResourceBusy
    20,  // ExecutableFileBusy
    8,  // Deadlock
    27,  // CrossesDevices
    14,  // TooManyLinks
    16,  // InvalidFilename
    22,  // ArgumentListTooLong
    21,  // Interrupted
    11,  // Unsupported
    22,  // UnexpectedEof
    13,  // OutOfMemory
    11,  // Other
    19,  // Uncategorized
};

// Also indexed by the kind's value. The second argument is the byte length and must match the
// literal.
const Str ERROR_KIND_NAMES[ERROR_KIND_COUNT] = {
    Str("NotFound", 8),
    Str("PermissionDenied", 16),
    Str("ConnectionRefused", 17),
    Str("ConnectionReset", 15),
    Str("HostUnreachable", 15),
    Str("NetworkUnreachable", 18),
    Str("ConnectionAborted", 17),
    Str("NotConnected", 12),
    Str("AddrInUse", 9),
    Str("AddrNotAvailable", 16),
    Str("NetworkDown", 11),
    Str("BrokenPipe", 10),
    Str("AlreadyExists", 13),
    Str("WouldBlock", 10),
    Str("NotADirectory", 13),
    Str("IsADirectory", 12),
    Str("DirectoryNotEmpty", 17),
    Str("ReadOnlyFilesystem", 18),
    Str("FilesystemLoop", 14),
    Str("StaleNetworkFileHandle", 22),
    Str("InvalidInput", 12),
    Str("InvalidData", 11),
    Str("TimedOut", 8),
    Str("WriteZero", 9),
    Str("StorageFull", 11),
    Str("NotSeekable", 11),
    Str("FilesystemQuotaExceeded", 23),
    Str("FileTooLarge", 12),
    Str("ResourceBusy", 12),
    Str("ExecutableFileBusy", 18),
    Str("Deadlock", 8),
    Str("CrossesDevices", 14),
    Str("TooManyLinks", 12),
    Str("InvalidFilename", 15),
    Str("ArgumentListTooLong", 19),
    Str("Interrupted", 11),
    Str("Unsupported", 11),
    Str("UnexpectedEof", 13),
    Str("OutOfMemory", 11),
    Str("Other", 5),
    Str("Uncategorized", 13),
};

namespace const_io_error {
// An error made from one of these records stores only its address, so the records need static
// storage. Their 8-byte alignment leaves the low two bits 00, which is the tag for this form.
const SimpleMessage NUL_IN_DATA{ErrorKind::InvalidInput, Str("data provided contains a nul byte", 33)};
const SimpleMessage FAILED_TO_FILL{ErrorKind::UnexpectedEof, Str("failed to fill whole buffer", 27)};
const SimpleMessage WRITE_ZERO{ErrorKind::WriteZero, Str("failed to write whole buffer", 28)};
const SimpleMessage INVALID_UTF8{ErrorKind::InvalidData, Str("stream did not contain valid UTF-8", 34)};
const SimpleMessage FORMATTER_ERROR{ErrorKind::Uncategorized, Str("formatter error", 15)};
const SimpleMessage WRITE_BUFFERED_DATA{ErrorKind::WriteZero, Str("failed to write the buffered data", 33)};
const SimpleMessage CREATE_WHOLE_TREE{ErrorKind::Uncategorized, Str("failed to create whole tree", 27)};
const SimpleMessage COPY_NOT_REGULAR{ErrorKind::InvalidInput, Str("the source path is neither a regular file nor a symlink to a regular file", 73)};
const SimpleMessage INVALID_ARGUMENT{ErrorKind::InvalidInput, Str("invalid argument", 16)};
const SimpleMessage INVALID_PORT{ErrorKind::InvalidInput, Str("invalid port value", 18)};
const SimpleMessage INVALID_SOCKET_ADDRESS{ErrorKind::InvalidInput, Str("invalid socket address", 22)};
const SimpleMessage ZERO_DURATION_TIMEOUT{ErrorKind::InvalidInput, Str("cannot set a 0 duration timeout", 31)};
const SimpleMessage CONNECTION_TIMED_OUT{ErrorKind::TimedOut, Str("connection timed out", 20)};
const SimpleMessage NO_ERROR_AFTER_POLLHUP{ErrorKind::Uncategorized, Str("no error set after POLLHUP", 26)};
const SimpleMessage KILL_EXITED_PROCESS{ErrorKind::InvalidInput, Str("invalid argument: can't kill an exited process", 46)};
const SimpleMessage NUL_IN_PROVIDED_DATA{ErrorKind::InvalidInput, Str("nul byte found in provided data", 31)};
const SimpleMessage UNKNOWN_PARALLELISM{ErrorKind::NotFound, Str("The number of hardware threads is not known for the target platform", 67)};
const SimpleMessage PATH_INTERIOR_NUL{ErrorKind::InvalidInput, Str("paths must not contain interior null bytes", 42)};
const SimpleMessage PATH_TOO_LONG{ErrorKind::InvalidInput, Str("path must be shorter than SUN_LEN", 33)};
const SimpleMessage NOT_A_UNIX_SOCKET{ErrorKind::InvalidInput, Str("file descriptor did not correspond to a Unix socket", 51)};
}  // namespace const_io_error

namespace repr_bitpacked {
// The word is the record's address plus 1, so 0x1001 stands for a record at 0x1000. The temporary
// box takes ownership and is destroyed at the end of the statement. `Repr::drop` calls this only
// after checking the tag.
void Repr::drop_custom(u64 bits) noexcept {
  // The box frees the wrapped object (if it has a size) and then the record.
  (void)::keel::alloc::boxed::Box<Custom>::from_raw(reinterpret_cast<Custom*>(bits - TAG_CUSTOM));
}
}  // namespace repr_bitpacked

// Moving the bytes into a local vector frees them when the constructor returns; the resulting
// error keeps nothing of the original.
Error::Error(::keel::alloc::ffi::c_str::NulError&& e) noexcept : repr_(Repr::new_simple_message(&const_io_error::NUL_IN_DATA)) {
  ::keel::alloc::vec::Vec<u8> drop(::std::move(e.bytes_));
}

// `into_raw` ends the box's ownership before the word takes over, so the record has one owner
// throughout.
Error Error::_new(ErrorKind kind, ErrorBox error) {
  auto b = ::keel::alloc::boxed::Box<Custom>::make(Custom{kind, ::std::move(error)});
  return Error(Repr::new_custom(b.into_raw()));
}

// Call this straight after the failing call, since a later library call may overwrite errno.
Error Error::last_os_error() noexcept { return from_raw_os_error(sys::unix::os::errno_()); }

// For an OS error the kind is not stored but worked out from the number at each call, so ENOENT
// gives NotFound. The other forms carry their kind.
ErrorKind Error::kind() const noexcept {
  ErrorData d = repr_.data();
  switch (d.tag) {
    case ErrorData::Os: return sys::unix::decode_error_kind(d.code);
    case ErrorData::Simple: return d.kind;
    case ErrorData::SimpleMessage: return d.message->kind;
    default: return d.custom->kind;
  }
}

// The reference points into the object this error still owns, so it must not outlive the error.
Option<core::error::ErrorRef> Error::get_ref() const noexcept {
  ErrorData d = repr_.data();
  if (d.tag != ErrorData::Custom) return None;
  return d.custom->error.as_ref();
}

// Hands out the box inside the record, not just the object, so a caller can alter or replace what
// is wrapped while the kind stays as it was.
Option<Error::ErrorBox&> Error::get_mut() noexcept {
  ErrorData d = repr_.data();
  if (d.tag != ErrorData::Custom) return None;
  return Option<ErrorBox&>(d.custom->error);
}

Option<Error::ErrorBox> Error::into_inner() && {
  ErrorData d = repr_.data();
  if (d.tag != ErrorData::Custom) return None;
  // `into_bits` sets the word to 0, so the destructor of this error finds no custom tag and does
  // not free the record a second time. For other forms the early return leaves the word untouched.
  auto record = ::keel::alloc::boxed::Box<Custom>::from_raw(reinterpret_cast<Custom*>(repr_.into_bits() - repr_bitpacked::TAG_CUSTOM));
  // The object must leave the record before `record` goes out of scope, because destroying the
  // record also destroys the box it holds.
  ErrorBox inner = ::std::move(record->error);
  return Option<ErrorBox>(::std::move(inner));
}

// An OS error yields the fixed text of its kind, not the system's message: ENOENT gives "entity
// not found". For a custom error the text comes from the wrapped object and may point into it.
Str Error::description() const noexcept {
  ErrorData d = repr_.data();
  switch (d.tag) {
    case ErrorData::Os: return as_str(sys::unix::decode_error_kind(d.code));
    case ErrorData::Simple: return as_str(d.kind);
    case ErrorData::SimpleMessage: return d.message->message;
    default: return d.custom->error.slots().description(d.custom->error.data());
  }
}

Option<core::error::ErrorRef> Error::source() const noexcept {
  ErrorData d = repr_.data();
  if (d.tag != ErrorData::Custom) return None;
  return d.custom->error.slots().source(d.custom->error.data());
}

// Uses a slot of its own, so an object may answer differently here than in `source`.
Option<core::error::ErrorRef> Error::cause() const {
  ErrorData d = repr_.data();
  if (d.tag != ErrorData::Custom) return None;
  return d.custom->error.slots().cause(d.custom->error.data());
}

}  // namespace keel::std::io::error

namespace keel::core::fmt {

using ::keel::std::io::error::Custom;
using ::keel::std::io::error::ErrorData;
using ::keel::std::io::error::ErrorKind;
using ::keel::std::io::error::SimpleMessage;

namespace {
// The message text of an OS error, written quoted and escaped.
struct QuotedText {
  // Borrowed: the text must stay alive until the field has been written.
  Str s;
};
// A wrapped error object, written by its own Debug operation.
struct ObjectDebug {
  const ::keel::std::io::error::Error::ErrorBox* b;
};
}  // namespace

// Gives the builders' `field` a type whose Debug form is the escaped string.
template <> struct Debug<QuotedText> {
  static Result fmt(const QuotedText& t, Formatter& f) { return str_debug(t.s, f); }
};
template <> struct Debug<ObjectDebug> {
  // Passes the same formatter on, so the object sees the flags in force, such as the pretty form.
  static Result fmt(const ObjectDebug& o, Formatter& f) { return o.b->slots().debug(o.b->data(), f); }
};

Result Display<::keel::std::io::error::Error>::fmt(const ::keel::std::io::error::Error& e, Formatter& f) {
  ErrorData d = e.data();
  switch (d.tag) {
    case ErrorData::Os: {
      // The message is fetched only now, and the local keeps it alive during the write. Code 2
      // ends in "(os error 2)".
      auto detail = ::keel::std::sys::unix::os::error_string(d.code);
      return write_to(f, "{} (os error {})", detail, d.code);
    }
    case ErrorData::Simple: return write_to(f, "{}", d.kind);
    // Honours width and fill, unlike the kind-only case above: "{:>40}" puts 13 spaces before a
    // 27-byte message.
    case ErrorData::SimpleMessage: return f.pad(d.message->message);
    default: return d.custom->error.slots().display(d.custom->error.data(), f);
  }
}

Result Debug<::keel::std::io::error::Error>::fmt(const ::keel::std::io::error::Error& e, Formatter& f) {
  ErrorData d = e.data();
  switch (d.tag) {
    case ErrorData::Os: {
      auto message = ::keel::std::sys::unix::os::error_string(d.code);
      ErrorKind kind = ::keel::std::sys::unix::decode_error_kind(d.code);
      // `q` only points into `message`, so both must live until `finish` returns.
      QuotedText q{message.as_str()};
      return f.debug_struct(Str("Os")).field(Str("code"), d.code).field(Str("kind"), kind).field(Str("message"), q).finish();
    }
    case ErrorData::Simple: return f.debug_tuple(Str("Kind")).field(d.kind).finish();
    case ErrorData::SimpleMessage: {
      QuotedText q{d.message->message};
      // Printed under the name "Error"; formatting the record directly says "SimpleMessage"
      // instead.
      return f.debug_struct(Str("Error")).field(Str("kind"), d.message->kind).field(Str("message"), q).finish();
    }
    default: return Debug<Custom>::fmt(*d.custom, f);
  }
}

Result Debug<SimpleMessage>::fmt(const SimpleMessage& m, Formatter& f) {
  QuotedText q{m.message};
  return f.debug_struct(Str("SimpleMessage")).field(Str("kind"), m.kind).field(Str("message"), q).finish();
}

Result Debug<Custom>::fmt(const Custom& c, Formatter& f) {
  // The wrapper makes `field` call the object's own Debug operation, so a text payload q appears
  // as error: "q".
  ObjectDebug o{&c.error};
  return f.debug_struct(Str("Custom")).field(Str("kind"), c.kind).field(Str("error"), o).finish();
}

}  // namespace keel::core::fmt
