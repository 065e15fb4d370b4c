/*
 * Checks the I/O error value from its bit layout up to its printed text, together with the errno
 * helpers that produce it. The expected system messages are asked of the C library at run time, so
 * the tests do not depend on its wording. Ownership is checked with a payload that counts
 * destructor runs, and identity by comparing addresses. Some tests set errno or swap an entry in
 * the libc call table, which is state shared beyond the test itself, so the order of statements
 * there matters.
 */
#include "keel/std/io/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "keel/alloc/fmt.hpp"
#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/os.hpp"

#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"
using namespace keel::prelude;
namespace alloc = keel::alloc;
namespace core = keel::core;
using keel::std::io::Error;
using keel::std::io::ErrorKind;
namespace cio = keel::std::io::error::const_io_error;
namespace sysu = keel::std::sys::unix;

namespace {
::std::string s(const ::keel::alloc::string::String& x) { return ::std::string(x.data(), x.len()); }
// The format string is checked against the argument types `A...`; the result becomes a standard
// string so that gtest can compare and print it.
template <class... A>
::std::string fmt(core::fmt::format_string<A...> f, const A&... a) {
  return s(::keel::alloc::fmt::format(f, a...));
}
::std::string glibc_message(int e) {
  char buf[128];
  // The GNU function may return a pointer to its own static text and leave `buf` unused, so the
  // return value is what must be read.
  return ::std::string(::strerror_r(e, buf, sizeof buf));  // the GNU form as an oracle
}

// The declared destructor suppresses the implicit move constructor, so a "moved" payload is really
// copied with its pointer, and the source still counts when it dies.
struct Payload {
  // Borrowed counter; it must outlive every payload that points to it.
  int* drops;
  ~Payload() { ++*drops; }
};
// Has no data members, which exercises the box with an object that has nothing to store.
struct Empty {};
}  // namespace

// `Error::make` needs both a Display and a Debug form of the object. These specializations must
// come before the first use that would instantiate them.
template <> struct keel::core::fmt::Display<Payload> {
  static Result fmt(const Payload&, Formatter& f) { return f.write_str(Str("payload shown")); }
};
template <> struct keel::core::fmt::Debug<Payload> {
  static Result fmt(const Payload&, Formatter& f) { return f.write_str(Str("Payload")); }
};
template <> struct keel::core::fmt::Display<Empty> {
  static Result fmt(const Empty&, Formatter& f) { return f.write_str(Str("empty")); }
};
template <> struct keel::core::fmt::Debug<Empty> {
  static Result fmt(const Empty&, Formatter& f) { return f.write_str(Str("Empty")); }
};

// The one-word size rests on 0 being free to mean success, so no error may encode to 0. A result
// with a value needs a second word for its tag, hence 16.
TEST(IoError, Sizes) {
  static_assert(sizeof(Error) == 8);
  static_assert(sizeof(keel::std::io::Result<void>) == 8);
  static_assert(sizeof(keel::std::io::Result<usize>) == 16);
  static_assert(sizeof(keel::std::io::Result<u64>) == 16);
  keel::std::io::Result<void> ok = Ok();
  EXPECT_EQ(ok.bits(), 0u);
  keel::std::io::Result<void> err = Err(Error::from_raw_os_error(0));
  EXPECT_EQ(err.bits(), 2u);  // an OS error 0 is the word 2, never zero
  EXPECT_TRUE(err.is_err());
}

TEST(IoError, KindTable) {
  // Every kind: its value, name and description, as the kind table fixes them.
  struct Case {
    // Spelled out as a number, so reordering the enum fails here even if the tables were reordered
    // with it.
    int value;
    ErrorKind k;
    const char* name;
    const char* desc;
  } cases[] = {
      {0, ErrorKind::NotFound, "NotFound", "entity not found"},
      {1, ErrorKind::PermissionDenied, "PermissionDenied", "permission denied"},
      {2, ErrorKind::ConnectionRefused, "ConnectionRefused", "connection refused"},
      {3, ErrorKind::ConnectionReset, "ConnectionReset", "connection reset"},
      {4, ErrorKind::HostUnreachable, "HostUnreachable", "host unreachable"},
      {5, ErrorKind::NetworkUnreachable, "NetworkUnreachable", "network unreachable"},
      {6, ErrorKind::ConnectionAborted, "ConnectionAborted", "connection aborted"},
      {7, ErrorKind::NotConnected, "NotConnected", "not connected"},
      {8, ErrorKind::AddrInUse, "AddrInUse", "address in use"},
      {9, ErrorKind::AddrNotAvailable, "AddrNotAvailable", "address not available"},
      {10, ErrorKind::NetworkDown, "NetworkDown", "network down"},
      {11, ErrorKind::BrokenPipe, "BrokenPipe", "broken pipe"},
      {12, ErrorKind::AlreadyExists, "AlreadyExists", "entity already exists"},
      {13, ErrorKind::WouldBlock, "WouldBlock", "operation would block"},
      {14, ErrorKind::NotADirectory, "NotADirectory", "not a directory"},
      {15, ErrorKind::IsADirectory, "IsADirectory", "is a directory"},
      {16, ErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty", "directory not empty"},
      {17, ErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium"},
      {18, ErrorKind::FilesystemLoop, "FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
      {19, ErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle", "stale network file handle"},
      {20, ErrorKind::InvalidInput, "InvalidInput", "invalid input parameter"},
      {21, ErrorKind::InvalidData, "InvalidData", "invalid data"},
      {22, ErrorKind::TimedOut, "TimedOut", "timed out"},
      {23, ErrorKind::WriteZero, "WriteZero", "write zero"},
      {24, ErrorKind::StorageFull, "StorageFull", "no storage space"},
      {25, ErrorKind::NotSeekable, "NotSeekable", "seek on unseekable file"},
      {26, ErrorKind::FilesystemQuotaExceeded, "FilesystemQuotaExceeded", "filesystem quota exceeded"},
      {27, ErrorKind::FileTooLarge, "FileTooLarge", "file too large"},
      {28, ErrorKind::ResourceBusy, "ResourceBusy", "resource busy"},
      {29, ErrorKind::ExecutableFileBusy, "ExecutableFileBusy", "executable file busy"},
      {30, ErrorKind::Deadlock, "Deadlock", "deadlock"},
      {31, ErrorKind::CrossesDevices, "CrossesDevices", "cross-device link or rename"},
      {32, ErrorKind::TooManyLinks, "TooManyLinks", "too many links"},
      {33, ErrorKind::InvalidFilename, "InvalidFilename", "invalid filename"},
      {34, ErrorKind::ArgumentListTooLong, "ArgumentListTooLong", "argument list too long"},
      {35, ErrorKind::Interrupted, "Interrupted", "operation interrupted"},
      {36, ErrorKind::Unsupported, "Unsupported", "unsupported"},
      {37, ErrorKind::UnexpectedEof, "UnexpectedEof", "unexpected end of file"},
      {38, ErrorKind::OutOfMemory, "OutOfMemory", "out of memory"},
      {39, ErrorKind::Other, "Other", "other error"},
      {40, ErrorKind::Uncategorized, "Uncategorized", "uncategorized error"},
  };
  // A kind added to the enum and its count does not compile until it has a row here.
  static_assert(sizeof cases / sizeof cases[0] == keel::std::io::error::ERROR_KIND_COUNT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.k), c.value);
    EXPECT_EQ(fmt("{:?}", c.k), c.name);
    EXPECT_EQ(fmt("{}", c.k), c.desc);
    EXPECT_EQ(fmt("{:>70}", c.k), c.desc);  // a plain write: no padding
    EXPECT_EQ(Error(c.k).description(), Str(c.desc));
    EXPECT_EQ(fmt("{}", Error(c.k)), c.desc);
    // Round trip from number back to kind, covering 0 to 40.
    auto back = keel::std::io::error::kind_from_prim(static_cast<u64>(c.value));
    ASSERT_TRUE(back.is_some());
    EXPECT_EQ(*back, c.k);
    // Reads the two raw tables side by side, so a wrong length shows up as a cut or overlong text.
    EXPECT_EQ(::std::string(keel::std::io::error::ERROR_KIND_DESCRIPTION_PTRS[c.value],
                            keel::std::io::error::ERROR_KIND_DESCRIPTION_LENS[c.value]),
              c.desc);
  }
  // 41 is the first value past the last kind, the edge of the range check.
  EXPECT_TRUE(keel::std::io::error::kind_from_prim(41).is_none());
}

// The table mixes errno names with numbers that are not errors (0, -5, 100000), which must fall
// back to Uncategorized. On Linux EAGAIN and EWOULDBLOCK are the same number, so those two rows
// agree by necessity.
TEST(IoError, DecodeErrorKind) {
  struct Case {
    int e;
    ErrorKind k;
  } cases[] = {
      {EPERM, ErrorKind::PermissionDenied}, {EACCES, ErrorKind::PermissionDenied}, {ENOENT, ErrorKind::NotFound},
      {EAGAIN, ErrorKind::WouldBlock},      {EWOULDBLOCK, ErrorKind::WouldBlock},  {ENOTSUP, ErrorKind::Uncategorized},
      {ENAMETOOLONG, ErrorKind::InvalidFilename}, {ENOSYS, ErrorKind::Unsupported}, {EBADF, ErrorKind::Uncategorized},
      {EIO, ErrorKind::Uncategorized},      {EINTR, ErrorKind::Interrupted},       {ENOSPC, ErrorKind::StorageFull},
      {EDQUOT, ErrorKind::FilesystemQuotaExceeded}, {ESTALE, ErrorKind::StaleNetworkFileHandle},
      {0, ErrorKind::Uncategorized},        {-5, ErrorKind::Uncategorized},        {100000, ErrorKind::Uncategorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e);
    EXPECT_EQ(sysu::decode_error_kind(c.e), c.k);
    // The same lookup after a trip through the word. -5 is stored as 0xFFFFFFFB in the upper half,
    // and the arithmetic shift on decoding brings back -5.
    EXPECT_EQ(Error::from_raw_os_error(c.e).kind(), c.k);
  }
}

TEST(IoError, FormsAndInspection) {
  Error os = Error::from_raw_os_error(ENOENT);
  EXPECT_EQ(os.raw_os_error(), Some(ENOENT));
  EXPECT_TRUE(os.get_ref().is_none());
  // The description is the kind's text, not the message the system has for ENOENT.
  EXPECT_EQ(os.description(), Str("entity not found"));

  Error simple(ErrorKind::WouldBlock);
  EXPECT_TRUE(simple.raw_os_error().is_none());
  EXPECT_EQ(simple.kind(), ErrorKind::WouldBlock);
  // `into_inner` can only be called on an rvalue, hence the move. With nothing wrapped it returns
  // before giving up the word.
  EXPECT_TRUE(::std::move(simple).into_inner().is_none());

  Error msg(cio::WRITE_ZERO);
  EXPECT_EQ(msg.kind(), ErrorKind::WriteZero);
  EXPECT_EQ(msg.bits(), reinterpret_cast<u64>(&cio::WRITE_ZERO));  // the shared record itself
  EXPECT_EQ(msg.description(), Str("failed to write whole buffer"));
  EXPECT_TRUE(msg.raw_os_error().is_none());

  // A literal is copied into a `StringError`, so this is the form that owns a heap record.
  Error custom = Error::make(ErrorKind::InvalidData, "bad header");
  // The record is 8-byte aligned, so the low two bits hold just the tag 1.
  EXPECT_EQ(custom.bits() & 3, 1u);
  EXPECT_EQ(custom.kind(), ErrorKind::InvalidData);
  EXPECT_TRUE(custom.raw_os_error().is_none());
  EXPECT_EQ(custom.description(), Str("bad header"));
  ASSERT_TRUE(custom.get_ref().is_some());
  EXPECT_TRUE(custom.source().is_none());
  // From here on `custom` holds the word 0 and must not be inspected; the object now belongs to
  // `inner`.
  auto inner = ::std::move(custom).into_inner();
  ASSERT_TRUE(inner.is_some());
  // The text is still readable after its record was freed, which shows the object itself was
  // handed over.
  EXPECT_EQ(inner->slots().description(inner->data()), Str("bad header"));
}

TEST(IoError, CustomDestructionFreesPayload) {
  int drops = 0;
  { Error e = Error::make(ErrorKind::Other, Payload{&drops}); }
  EXPECT_EQ(drops, 2);  // the moved-from temporary and the boxed payload
  { Error e = Error::make(ErrorKind::Other, Empty{}); }  // a zero-sized payload: only the record is freed
  drops = 0;
  {
    Error e = Error::make(ErrorKind::Other, Payload{&drops});
    // The temporary passed to `make` died at the end of the previous statement and was counted.
    // Resetting leaves only the boxed payload to count.
    drops = 0;
    Error moved = ::std::move(e);
    // Moving an error passes on the word and leaves 0 behind; the payload itself is neither copied
    // nor destroyed.
    EXPECT_EQ(drops, 0);
  }
  // Both errors have gone out of scope, but only `moved` still owned the record. A count of 2
  // would mean a double free.
  EXPECT_EQ(drops, 1);
}

TEST(IoError, NulErrorConversion) {
  // The explicit length is needed because the literal contains a zero byte, at which a length
  // search would stop.
  auto r = ::keel::alloc::ffi::c_str::CString::make(Str("a\0b", 3));
  ASSERT_TRUE(r.is_err());
  Error e(::std::move(r).unwrap_err());
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  // Same address as the shared record, so the conversion allocates nothing for the error.
  EXPECT_EQ(e.bits(), reinterpret_cast<u64>(&cio::NUL_IN_DATA));
  EXPECT_EQ(fmt("{}", e), "data provided contains a nul byte");
}

// Covers the four forms in plain and pretty output, and who honours a width. The kind-only form
// ignores it, while a static message and a wrapped text are padded: 40 minus 27 gives 13 spaces,
// and 8 minus 3 gives 5.
TEST(IoError, DisplayAndDebug) {
  ::std::string m2 = glibc_message(ENOENT);
  struct Case {
    const char* what;
    ::std::string got, want;
  } cases[] = {
      {"os display", fmt("{}", Error::from_raw_os_error(ENOENT)), m2 + " (os error 2)"},
      {"os debug", fmt("{:?}", Error::from_raw_os_error(ENOENT)),
       "Os { code: 2, kind: NotFound, message: \"" + m2 + "\" }"},
      {"os pretty", fmt("{:#?}", Error::from_raw_os_error(ENOENT)),
       "Os {\n    code: 2,\n    kind: NotFound,\n    message: \"" + m2 + "\",\n}"},
      {"simple display ignores width", fmt("{:>30}", Error(ErrorKind::NotFound)), "entity not found"},
      {"simple debug", fmt("{:?}", Error(ErrorKind::WouldBlock)), "Kind(WouldBlock)"},
      {"simple pretty", fmt("{:#?}", Error(ErrorKind::WouldBlock)), "Kind(\n    WouldBlock,\n)"},
      {"message display padded", fmt("{:>40}", Error(cio::FAILED_TO_FILL)),
       "             failed to fill whole buffer"},
      {"message debug", fmt("{:?}", Error(cio::INVALID_UTF8)),
       "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }"},
      {"record debug", fmt("{:?}", cio::FORMATTER_ERROR),
       "SimpleMessage { kind: Uncategorized, message: \"formatter error\" }"},
      {"custom display", fmt("{:>8}", Error::make(ErrorKind::Other, "x\"y")), "     x\"y"},
      {"custom debug", fmt("{:?}", Error::make(ErrorKind::Other, "x\"y")),
       "Custom { kind: Other, error: \"x\\\"y\" }"},
      {"custom pretty", fmt("{:#?}", Error::make(ErrorKind::Other, "q")),
       "Custom {\n    kind: Other,\n    error: \"q\",\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(IoError, ErrorStringThroughSeam) {
  // The expected text calls the C library directly, whereas `error_string` goes through the
  // replaceable call table.
  EXPECT_EQ(s(sysu::os::error_string(EACCES)), glibc_message(EACCES));
  // An unknown number still yields the C library's own text.
  EXPECT_EQ(s(sysu::os::error_string(9999)), glibc_message(9999));
  auto& calls = sysu::libc::calls();
  {
    // A message in a legacy encoding (Latin-1 "é") is shown lossily, not a panic.
    sysu::libc::ScopedCall<decltype(calls.strerror_r)> latin1(calls.strerror_r, [](int, char* b, usize) {
      ::strcpy(b, "r\xe9seau");
      // 0 reports success in this signature; the text is taken from the buffer the fake filled.
      return 0;
    });
    // 0xE9 opens a three-byte UTF-8 sequence, but the "s" after it is no continuation byte, so
    // that one byte becomes U+FFFD (EF BF BD) and the rest survives.
    EXPECT_EQ(s(sysu::os::error_string(1)), "r\xEF\xBF\xBDseau");
    EXPECT_EQ(fmt("{}", Error::from_raw_os_error(1)), "r\xEF\xBF\xBDseau (os error 1)");
  }
  sysu::libc::ScopedCall<decltype(calls.strerror_r)> fail(calls.strerror_r, [](int, char*, usize) { return -1; });
  // A negative return is treated as fatal, not turned into an empty message.
  KEEL_EXPECT_PANIC((void)sysu::os::error_string(1), "strerror_r failure");
}

TEST(IoError, Cvt) {
  // `cvt` takes the number from errno, so nothing that could change errno may stand between this
  // line and the call.
  errno = EBADF;
  auto r = sysu::cvt(-1);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().raw_os_error(), Some(EBADF));
  EXPECT_EQ(*sysu::cvt(7), 7);
  int calls = 0;
  // Two EINTR failures are retried and the third call returns 5, so the closure runs exactly three
  // times.
  auto rr = sysu::cvt_r([&]() -> int {
    if (++calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 5;
  });
  EXPECT_EQ(*rr, 5);
  EXPECT_EQ(calls, 3);
  // An errno other than EINTR ends the loop at once; this closure never succeeds, so retrying it
  // would hang the test.
  auto other = sysu::cvt_r([&]() -> int {
    errno = ENOSPC;
    return -1;
  });
  EXPECT_EQ(other.unwrap_err().kind(), ErrorKind::StorageFull);
  EXPECT_TRUE(sysu::cvt_nz(0).is_ok());
  // Here the argument is itself the error number. errno still holds ENOSPC from the closure above,
  // so getting Deadlock shows that errno is not consulted.
  EXPECT_EQ(sysu::cvt_nz(EDEADLK).unwrap_err().kind(), ErrorKind::Deadlock);
}

namespace {
struct Inner {};
// A wrapped object whose `cause` is not its `source`.
struct TwoLinks {
  // Two members of the same type have different addresses even when empty, and the test tells the
  // two links apart by address.
  Inner a, b;
  Option<keel::core::error::ErrorRef> source() const { return keel::core::error::ErrorRef::of(a); }
  Option<keel::core::error::ErrorRef> cause() const { return keel::core::error::ErrorRef::of(b); }
};
}  // namespace
template <> struct keel::core::fmt::Display<Inner> {
  static Result fmt(const Inner&, Formatter& f) { return f.write_str(Str("inner")); }
};
template <> struct keel::core::fmt::Debug<Inner> {
  static Result fmt(const Inner&, Formatter& f) { return f.write_str(Str("Inner")); }
};
template <> struct keel::core::fmt::Display<TwoLinks> {
  static Result fmt(const TwoLinks&, Formatter& f) { return f.write_str(Str("two")); }
};
template <> struct keel::core::fmt::Debug<TwoLinks> {
  static Result fmt(const TwoLinks&, Formatter& f) { return f.write_str(Str("TwoLinks")); }
};

// source and cause of a custom error are the wrapped object's own two operations; every other
// form has neither. The record holds the kind first, then the object.
TEST(IoError, SourceAndCauseOfWrappedObject) {
  Error e = Error::make(ErrorKind::Other, TwoLinks{});
  ASSERT_TRUE(e.get_ref().is_some());
  // Points at the object inside the record, not at the temporary given to `make`, so the links
  // compared below must be members of this copy.
  const auto* obj = static_cast<const TwoLinks*>(e.get_ref()->data);
  auto src = e.source();
  auto cause = e.cause();
  ASSERT_TRUE(src.is_some());
  ASSERT_TRUE(cause.is_some());
  EXPECT_EQ(src->data, &obj->a);
  EXPECT_EQ(cause->data, &obj->b);
  // The concrete type can still be recovered through the type-erased reference.
  EXPECT_EQ(keel::core::error::type_id_of(*e.get_ref()), keel::core::any::type_id<TwoLinks>());
  // One error of each form that wraps no object: bare kind, static record and OS number. They are
  // allocated by hand, so the loop body must delete them.
  for (Error* other : {new Error(ErrorKind::NotFound), new Error(cio::WRITE_ZERO), new Error(Error::from_raw_os_error(2))}) {
    EXPECT_TRUE(other->source().is_none());
    EXPECT_TRUE(other->cause().is_none());
    delete other;
  }
  static_assert(offsetof(keel::std::io::error::Custom, kind) == 0);
  // The kind takes one byte; the pointer alignment of the box that follows pads it to offset 8.
  static_assert(offsetof(keel::std::io::error::Custom, error) == 8);
}
