#include "keel/std/io/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "keel/alloc/fmt.hpp"
#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/os.hpp"

#include "keel/keel.hpp"
using namespace keel::prelude;
namespace alloc = keel::alloc;
namespace core = keel::core;
using keel::std::io::Error;
using keel::std::io::ErrorKind;
namespace cio = keel::std::io::error::const_io_error;
namespace sysu = keel::std::sys::unix;

namespace {
::std::string s(const ::keel::alloc::string::String& x) { return ::std::string(x.data(), x.len()); }
template <class... A>
::std::string fmt(core::fmt::format_string<A...> f, const A&... a) {
  return s(::keel::alloc::fmt::format(f, a...));
}
::std::string glibc_message(int e) {
  char buf[128];
  return ::std::string(::strerror_r(e, buf, sizeof buf));  // the GNU form as an oracle
}

struct Payload {
  int* drops;
  ~Payload() { ++*drops; }
};
struct Empty {};
}  // namespace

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
  // Names and descriptions, walked against the expected text.
  struct Case {
    ErrorKind k;
    const char* name;
    const char* desc;
  } cases[] = {
      {ErrorKind::NotFound, "NotFound", "entity not found"},
      {ErrorKind::FilesystemLoop, "FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
      {ErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium"},
      {ErrorKind::Interrupted, "Interrupted", "operation interrupted"},
      {ErrorKind::Uncategorized, "Uncategorized", "uncategorized error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fmt("{:?}", c.k), c.name);
    EXPECT_EQ(fmt("{}", c.k), c.desc);
    EXPECT_EQ(fmt("{:>40}", c.k), c.desc);  // a plain write: no padding
  }
  EXPECT_EQ(static_cast<int>(ErrorKind::Uncategorized), 40);
  for (usize i = 0; i < keel::std::io::error::ERROR_KIND_COUNT; ++i) {
    EXPECT_EQ(keel::std::io::error::ERROR_KIND_DESCRIPTION_LENS[i],
              ::strlen(keel::std::io::error::ERROR_KIND_DESCRIPTION_PTRS[i]));
  }
  EXPECT_TRUE(keel::std::io::error::kind_from_prim(41).is_none());
}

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
    EXPECT_EQ(Error::from_raw_os_error(c.e).kind(), c.k);
  }
}

TEST(IoError, FormsAndInspection) {
  Error os = Error::from_raw_os_error(ENOENT);
  EXPECT_EQ(os.raw_os_error(), Some(ENOENT));
  EXPECT_TRUE(os.get_ref().is_none());
  EXPECT_EQ(os.description(), Str("entity not found"));

  Error simple(ErrorKind::WouldBlock);
  EXPECT_TRUE(simple.raw_os_error().is_none());
  EXPECT_EQ(simple.kind(), ErrorKind::WouldBlock);
  EXPECT_TRUE(::std::move(simple).into_inner().is_none());

  Error msg(cio::WRITE_ZERO);
  EXPECT_EQ(msg.kind(), ErrorKind::WriteZero);
  EXPECT_EQ(msg.bits(), reinterpret_cast<u64>(&cio::WRITE_ZERO));  // the shared record itself
  EXPECT_EQ(msg.description(), Str("failed to write whole buffer"));
  EXPECT_TRUE(msg.raw_os_error().is_none());

  Error custom = Error::make(ErrorKind::InvalidData, "bad header");
  EXPECT_EQ(custom.bits() & 3, 1u);
  EXPECT_EQ(custom.kind(), ErrorKind::InvalidData);
  EXPECT_TRUE(custom.raw_os_error().is_none());
  EXPECT_EQ(custom.description(), Str("bad header"));
  ASSERT_TRUE(custom.get_ref().is_some());
  EXPECT_TRUE(custom.source().is_none());
  auto inner = ::std::move(custom).into_inner();
  ASSERT_TRUE(inner.is_some());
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
    drops = 0;
    Error moved = ::std::move(e);
    EXPECT_EQ(drops, 0);
  }
  EXPECT_EQ(drops, 1);
}

TEST(IoError, NulErrorConversion) {
  auto r = ::keel::alloc::ffi::c_str::CString::make(Str("a\0b", 3));
  ASSERT_TRUE(r.is_err());
  Error e(::std::move(r).unwrap_err());
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(e.bits(), reinterpret_cast<u64>(&cio::NUL_IN_DATA));
  EXPECT_EQ(fmt("{}", e), "data provided contains a nul byte");
}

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
  EXPECT_EQ(s(sysu::os::error_string(EACCES)), glibc_message(EACCES));
  // An unknown number still yields the C library's own text.
  EXPECT_EQ(s(sysu::os::error_string(9999)), glibc_message(9999));
  auto& calls = sysu::libc::calls();
  {
    // A message in a legacy encoding (Latin-1 "é") is shown lossily, not a panic.
    sysu::libc::ScopedCall<decltype(calls.strerror_r)> latin1(calls.strerror_r, [](int, char* b, usize) {
      ::strcpy(b, "r\xe9seau");
      return 0;
    });
    EXPECT_EQ(s(sysu::os::error_string(1)), "r\xEF\xBF\xBDseau");
    EXPECT_EQ(fmt("{}", Error::from_raw_os_error(1)), "r\xEF\xBF\xBDseau (os error 1)");
  }
  sysu::libc::ScopedCall<decltype(calls.strerror_r)> fail(calls.strerror_r, [](int, char*, usize) { return -1; });
  EXPECT_DEATH((void)sysu::os::error_string(1), "strerror_r failure");
}

TEST(IoError, Cvt) {
  errno = EBADF;
  auto r = sysu::cvt(-1);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().raw_os_error(), Some(EBADF));
  EXPECT_EQ(*sysu::cvt(7), 7);
  int calls = 0;
  auto rr = sysu::cvt_r([&]() -> int {
    if (++calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 5;
  });
  EXPECT_EQ(*rr, 5);
  EXPECT_EQ(calls, 3);
  auto other = sysu::cvt_r([&]() -> int {
    errno = ENOSPC;
    return -1;
  });
  EXPECT_EQ(other.unwrap_err().kind(), ErrorKind::StorageFull);
  EXPECT_TRUE(sysu::cvt_nz(0).is_ok());
  EXPECT_EQ(sysu::cvt_nz(EDEADLK).unwrap_err().kind(), ErrorKind::Deadlock);
}
