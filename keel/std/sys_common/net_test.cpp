// The C records of socket addresses, compared with records the C library's own functions fill.
#include "keel/std/sys_common/net.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "keel/keel.hpp"
#include "keel/std/net/parser.hpp"

using namespace keel::prelude;
namespace net = keel::std::sys_common::net;
using keel::std::net::SocketAddr;
using keel::std::net::SocketAddrV6;

// Each address is converted to a C record, compared byte for byte with one built through htons and
// inet_pton, then converted back and compared with the parsed text.
TEST(SockaddrRecords, MatchTheCLibraryLayout) {
  struct Case {
    const char* text;
    const char* ip;
    int port;
  };
  const Case v4[] = {{"1.2.3.4:80", "1.2.3.4", 80}, {"255.0.127.1:65535", "255.0.127.1", 65535}, {"0.0.0.0:0", "0.0.0.0", 0}};
  for (const Case& c : v4) {
    SCOPED_TRACE(c.text);
    net::CAddr r = net::socket_addr_to_c(*SocketAddr::from_str(c.text));
    // The memcmp below also covers the sin_zero padding, so the expected record must be zeroed
    // first; leftover stack bytes there would make equal addresses differ.
    sockaddr_in want;
    ::memset(&want, 0, sizeof want);
    want.sin_family = AF_INET;
    want.sin_port = htons(static_cast<uint16_t>(c.port));
    ASSERT_EQ(inet_pton(AF_INET, c.ip, &want.sin_addr), 1);
    ASSERT_EQ(r.len, sizeof want);
    EXPECT_EQ(::memcmp(r.storage.bytes, &want, sizeof want), 0);
    EXPECT_EQ(*net::sockaddr_to_addr(r.storage, r.len), *SocketAddr::from_str(c.text));
  }
  SocketAddr six = SocketAddrV6(*keel::std::net::Ipv6Addr::from_str("2001:db8::1"), 443, 0x12345, 7);
  net::CAddr r = net::socket_addr_to_c(six);
  sockaddr_in6 want;
  ::memset(&want, 0, sizeof want);
  want.sin6_family = AF_INET6;
  want.sin6_port = htons(443);
  // Unlike the port, the flow information goes in without a byte swap: the test expects the field
  // to hold the plain host-order number.
  want.sin6_flowinfo = 0x12345;
  want.sin6_scope_id = 7;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &want.sin6_addr), 1);
  ASSERT_EQ(r.len, sizeof want);
  EXPECT_EQ(::memcmp(r.storage.bytes, &want, sizeof want), 0);
  SocketAddr back = *net::sockaddr_to_addr(r.storage, r.len);
  EXPECT_EQ(back, six);
  EXPECT_EQ(back.v6().flowinfo(), 0x12345u);
  EXPECT_EQ(back.v6().scope_id(), 7u);
}

TEST(SockaddrRecords, ShortRecordsPanicAndOtherFamiliesAreInvalid) {
  net::CAddr r = net::socket_addr_to_c(*SocketAddr::from_str("1.2.3.4:5"));
  // sockaddr_in takes 16 bytes, so 15 is the longest length that must still panic.
  auto p = keel::std::panic::catch_unwind([&] { return net::sockaddr_to_addr(r.storage, 15).is_ok(); });
  ASSERT_TRUE(p.is_err());
  EXPECT_EQ(::std::string_view(*keel::std::panic::payload_str(p.unwrap_err())),
            "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()");
  net::CAddr r6 = net::socket_addr_to_c(*SocketAddr::from_str("[::1]:5"));
  // sockaddr_in6 takes 28 bytes, so 27 is again one short.
  auto p6 = keel::std::panic::catch_unwind([&] { return net::sockaddr_to_addr(r6.storage, 27).is_ok(); });
  ASSERT_TRUE(p6.is_err());
  EXPECT_EQ(::std::string_view(*keel::std::panic::payload_str(p6.unwrap_err())),
            "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()");
  // These two bytes overwrite the family, low byte first as on a little-endian machine. The length
  // stays that of a valid IPv4 record, so only the family can be at fault, and that comes back as
  // an error value instead of a panic.
  r.storage.bytes[0] = AF_UNIX;
  r.storage.bytes[1] = 0;
  auto e = net::sockaddr_to_addr(r.storage, r.len);
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().kind(), keel::std::io::ErrorKind::InvalidInput);
  EXPECT_EQ(::std::string_view(keel::format("{}", e.unwrap_err())), "invalid argument");
}
