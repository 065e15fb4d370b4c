// Addresses: parsing against inet_pton and Python's ipaddress, printing against inet_ntop and
// Python (with this library's own IPv4-compatible rule where they differ), order, and padding.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/net/parser.hpp"
#include "keel/testing/python_oracle.hpp"

using namespace keel::prelude;
using keel::std::net::AddrKind;
using keel::std::net::AddrParseError;
using keel::std::net::IpAddr;
using keel::std::net::Ipv4Addr;
using keel::std::net::Ipv6Addr;
using keel::std::net::Ipv6MulticastScope;
using keel::std::net::SocketAddr;
using keel::std::net::SocketAddrV4;
using keel::std::net::SocketAddrV6;

namespace {
// Copies the Display text into a standard string, which gtest can compare and print. It also takes
// an already formatted String, as the padding tests do.
template <class T>
::std::string show(const T& v) {
  String s = keel::format("{}", v);
  return ::std::string(::std::string_view(s));
}
template <class T>
::std::string debug(const T& v) {
  String s = keel::format("{:?}", v);
  return ::std::string(::std::string_view(s));
}
Str S(const ::std::string& s) { return Str(s.data(), s.size()); }

::std::string ntop6(const Ipv6Addr& a) {
  // INET6_ADDRSTRLEN covers the longest IPv6 text and its terminator, so inet_ntop cannot run out
  // of room here.
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, a.octet_ptr(), buf, sizeof buf);
  return buf;
}
// Takes 16 bytes in network order, the layout inet_pton writes for AF_INET6.
Ipv6Addr from_bytes(const unsigned char* b) {
  keel::u8 o[16];
  for (int i = 0; i < 16; ++i) o[i] = b[i];
  return Ipv6Addr::from_octets(o);
}

// Texts near the valid forms: random tokens, and valid addresses with one edit.
::std::vector<::std::string> corpus() {
  ::std::mt19937 rng(1234);
  ::std::vector<::std::string> out;
  // Holds 29 characters, the number the pick(29) calls below rely on. Colon and dot appear three
  // times each to make separators likelier, and x is never valid. There is no newline, so the
  // Python test can send one text per line.
  const ::std::string alphabet = "0123456789abcdefABCDEF:.:.:.x";
  // Gives 0 to n - 1, so n must be positive. The edits below meet this because the shortest
  // printed address, "::", still has two characters.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 6000; ++i) {
    ::std::string s;
    // Lengths run from 0 to 39, so the empty text can occur too.
    int len = pick(40);
    for (int j = 0; j < len; ++j) s += alphabet[pick(static_cast<int>(alphabet.size()))];
    out.push_back(s);
  }
  // Each round adds a valid text and then an edited copy, which brings the corpus to 6000 + 2 *
  // 6000 = 18000 texts.
  for (int i = 0; i < 6000; ++i) {
    unsigned char b[16];
    // About a third of the bytes are forced to zero so that zero groups, and with them "::", turn
    // up often.
    for (auto& x : b) x = (pick(3) == 0) ? 0 : static_cast<unsigned char>(rng());
    // One round in four clears the first ten bytes and sets the next two both to 0xff or both to
    // 0, giving the ::ffff:a.b.c.d and ::a.b.c.d layouts.
    if (pick(4) == 0) ::std::fill(b, b + 10, 0), b[10] = b[11] = pick(2) ? 0xff : 0;
    char buf[INET6_ADDRSTRLEN];
    // Odd rounds print just the first four bytes, as IPv4, so each family gets 3000 valid texts.
    if (i % 2) inet_ntop(AF_INET, b, buf, sizeof buf);
    else inet_ntop(AF_INET6, b, buf, sizeof buf);
    ::std::string s = buf;
    // Hex digits must parse in either case; IPv4 texts pass through unchanged.
    if (pick(3) == 0) for (auto& c : s) c = static_cast<char>(::toupper(c));
    out.push_back(s);
    // One edit per text, which may or may not leave it valid: the oracles decide, not this
    // function. The size + 1 in the insertions lets a character land after the last one.
    switch (pick(5)) {
      case 0: s.erase(static_cast<size_t>(pick(static_cast<int>(s.size()))), 1); break;
      case 1: s.insert(static_cast<size_t>(pick(static_cast<int>(s.size()) + 1)), 1, alphabet[pick(29)]); break;
      case 2: s[static_cast<size_t>(pick(static_cast<int>(s.size())))] = alphabet[pick(29)]; break;
      case 3: s.insert(static_cast<size_t>(pick(static_cast<int>(s.size()) + 1)), "0"); break;
      default: s += ":1.2.3.4"; break;
    }
    out.push_back(s);
  }
  return out;
}
}  // namespace

TEST(AddrParse, TableOfCases) {
  struct Case {
    const char* text;
    bool v4, v6;
  };
  // IPv4 octets take no leading zeros. A dotted tail counts as two IPv6 groups and must come last,
  // so six groups before it fit and seven do not. "::" may appear once and can stand for a single
  // group, as in "1:2:3:4:5:6:7::". A scope id is refused without the socket form.
  const Case cases[] = {
      {"192.168.0.1", true, false},  {"0.0.0.0", true, false},       {"255.255.255.255", true, false},
      {"192.168.00.1", false, false}, {"192.168.0.01", false, false}, {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},   {"256.0.0.1", false, false},    {"1234.0.0.1", false, false},
      {"", false, false},            {" 1.2.3.4", false, false},     {"1.2.3.4 ", false, false},
      {"::", false, true},           {"::1", false, true},           {"1::", false, true},
      {"1:2:3:4:5:6:7:8", false, true}, {"::ffff:1.2.3.4", false, true}, {"64:ff9b::1.2.3.4", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false}, {"1::2::3", false, false}, {"1.2.3.4::", false, false},
      {":::", false, false},         {"1:2:3:4:5:6:1.2.3.4", false, true}, {"1:2:3:4:5:6:7:1.2.3.4", false, false},
      {"1:2:3:4:5:6:7::", false, true}, {"::2:3:4:5:6:7:8", false, true}, {"ABCD:EF01::", false, true},
      {"12345::", false, false},     {"::1.2.3.04", false, false},   {"1.2.3.4::1", false, false},
      {"::1%3", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = Ipv4Addr::from_str(c.text);
    auto b = Ipv6Addr::from_str(c.text);
    auto ip = IpAddr::from_str(c.text);
    EXPECT_EQ(a.is_ok(), c.v4);
    EXPECT_EQ(b.is_ok(), c.v6);
    EXPECT_EQ(ip.is_ok(), c.v4 || c.v6);
    // unwrap_err needs an error, hence the guards. Each parser reports its own kind, even when the
    // text is valid for the other family.
    if (!c.v4) EXPECT_EQ(show(a.unwrap_err()), "invalid IPv4 address syntax");
    if (!c.v6) EXPECT_EQ(show(b.unwrap_err()), "invalid IPv6 address syntax");
    if (!c.v4 && !c.v6) EXPECT_EQ(show(ip.unwrap_err()), "invalid IP address syntax");
    // No text in the table is valid for both families, so the v4 flag also tells which one IpAddr
    // must hold.
    if (ip.is_ok()) EXPECT_EQ(ip->is_ipv4(), c.v4);
  }
  EXPECT_EQ(*Ipv4Addr::from_str("192.168.0.1"), Ipv4Addr(192, 168, 0, 1));
  EXPECT_EQ(*Ipv6Addr::from_str("1:2:3:4:5:6:1.2.3.4"), Ipv6Addr(1, 2, 3, 4, 5, 6, 0x102, 0x304));
  EXPECT_EQ(*Ipv6Addr::from_str("1::"), Ipv6Addr(1, 0, 0, 0, 0, 0, 0, 0));
  // No Ipv4Addr text is longer than 15 bytes, so a longer one fails at once.
  EXPECT_TRUE(Ipv4Addr::from_str("0001.2.3.4").is_err());
}

TEST(AddrParse, SocketAddressesAndErrorTexts) {
  // The number after the percent sign is the scope id. The text has no place for flowinfo, which
  // therefore comes out as 0.
  auto v6 = SocketAddrV6::from_str("[::1%3]:8080");
  ASSERT_TRUE(v6.is_ok());
  EXPECT_EQ(v6->scope_id(), 3u);
  EXPECT_EQ(v6->port(), 8080);
  EXPECT_EQ(v6->flowinfo(), 0u);
  EXPECT_EQ(v6->ip(), Ipv6Addr::LOCALHOST());
  struct Case {
    const char* text;
    bool v4, v6;
  };
  // Ports must fit 16 bits and scope ids 32, so 65535 and 4294967295 pass while one more fails.
  // Unlike octets, ports may have leading zeros. IPv6 needs its brackets, and both families need a
  // port.
  const Case cases[] = {
      {"1.2.3.4:80", true, false}, {"1.2.3.4:0", true, false}, {"1.2.3.4:65535", true, false},
      {"1.2.3.4:65536", false, false}, {"1.2.3.4:000080", true, false}, {"1.2.3.4", false, false},
      {"1.2.3.4:", false, false}, {"[::1]:80", false, true}, {"[::1]", false, false},
      {"::1:8080", false, false}, {"[::1%4294967295]:1", false, true}, {"[::1%4294967296]:1", false, false},
      {"[1.2.3.4]:80", false, false}, {"[::1]:80x", false, false}, {"[::1%]:80", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = SocketAddrV4::from_str(c.text);
    auto b = SocketAddrV6::from_str(c.text);
    auto s = SocketAddr::from_str(c.text);
    EXPECT_EQ(a.is_ok(), c.v4);
    EXPECT_EQ(b.is_ok(), c.v6);
    EXPECT_EQ(s.is_ok(), c.v4 || c.v6);
    if (!c.v4) EXPECT_EQ(show(a.unwrap_err()), "invalid IPv4 socket address syntax");
    if (!c.v6) EXPECT_EQ(show(b.unwrap_err()), "invalid IPv6 socket address syntax");
    if (s.is_err()) {
      EXPECT_EQ(show(s.unwrap_err()), "invalid socket address syntax");
      EXPECT_EQ(debug(s.unwrap_err()), "AddrParseError(Socket)");
    }
  }
  EXPECT_EQ(SocketAddrV4::from_str("1.2.3.4:000080")->port(), 80);
}

// inet_pton decides which texts are addresses and what they mean.
TEST(AddrParse, AgreesWithInetPton) {
  // Count the accepted texts, so that a corpus of nothing but rejects could not pass unnoticed.
  int v4_ok = 0, v6_ok = 0;
  for (const ::std::string& s : corpus()) {
    SCOPED_TRACE(s);
    unsigned char b4[4], b6[16];
    // inet_pton returns 1 only for a valid text, and only then are the bytes in b4 or b6 read.
    bool p4 = inet_pton(AF_INET, s.c_str(), b4) == 1;
    bool p6 = inet_pton(AF_INET6, s.c_str(), b6) == 1;
    auto a = Ipv4Addr::from_str(S(s));
    auto b = Ipv6Addr::from_str(S(s));
    // Asserted rather than expected, because the results are dereferenced below on the oracle's
    // word.
    ASSERT_EQ(a.is_ok(), p4);
    ASSERT_EQ(b.is_ok(), p6);
    if (p4) {
      ++v4_ok;
      EXPECT_EQ(*a, Ipv4Addr(b4[0], b4[1], b4[2], b4[3]));
    }
    if (p6) {
      ++v6_ok;
      EXPECT_EQ(*b, from_bytes(b6));
    }
  }
  // The corpus must exercise both answers of both parsers.
  EXPECT_GT(v4_ok, 1000);
  // The corpus holds 3000 unedited texts of each family, so this bound leaves ample margin.
  EXPECT_GT(v6_ok, 1000);
}

// Python's ipaddress is a second, independent judge of validity and of the value.
TEST(AddrParse, AgreesWithPythonIpaddress) {
  ::std::vector<::std::string> texts = corpus();
  ::std::string input;
  // Even an empty text gets its own line, which keeps answers and texts in step.
  for (const auto& s : texts) input += s + "\n";
  // Prints two words per text, the IPv4 and the IPv6 reading, with "-" for a rejection. The [:-1]
  // drops the empty piece after the final newline.
  const char* script =
      "import ipaddress, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    out = []\n"
      "    try: out.append(str(ipaddress.IPv4Address(line)))\n"
      "    except ValueError: out.append('-')\n"
      "    try: out.append(ipaddress.IPv6Address(line).exploded)\n"
      "    except ValueError: out.append('-')\n"
      "    print(' '.join(out))\n";
  ::std::string out;
  // Without a usable Python the test is skipped, not failed.
  if (!keel_test::python_run(script, &out, input)) GTEST_SKIP() << "python3 with ipaddress not available";
  ::std::istringstream lines(out);
  for (const auto& s : texts) {
    SCOPED_TRACE(s);
    ::std::string v4, v6;
    // The "-" placeholders guarantee two words per text, so a failed extraction means that the
    // script's output ended early.
    ASSERT_TRUE(static_cast<bool>(lines >> v4 >> v6));
    auto a = Ipv4Addr::from_str(S(s));
    auto b = Ipv6Addr::from_str(S(s));
    ASSERT_EQ(a.is_ok(), v4 != "-");
    ASSERT_EQ(b.is_ok(), v6 != "-");
    if (a.is_ok()) EXPECT_EQ(show(*a), v4);
    if (b.is_ok()) {
      auto seg = b->segments();
      // Eight groups of four digits, seven colons and the terminator take exactly 40 bytes. The
      // exploded form is compared so that "::" rules play no part in checking the value.
      char buf[40];
      snprintf(buf, sizeof buf, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", seg[0], seg[1], seg[2], seg[3], seg[4],
               seg[5], seg[6], seg[7]);
      EXPECT_EQ(buf, v6);
    }
  }
}

TEST(AddrDisplay, Ipv6RulesAgainstInetNtop) {
  struct Case {
    Ipv6Addr a;
    const char* text;
  };
  // "::" replaces the longest run of zero segments, the first one on a tie, and never a lone zero.
  // Hence 1:0:0:1:0:0:0:1 shortens its second run, and 1:0:0:2:0:0:3:4 its first.
  const Case cases[] = {
      {Ipv6Addr(), "::"},
      {Ipv6Addr::LOCALHOST(), "::1"},
      {Ipv6Addr(1, 0, 0, 1, 0, 0, 0, 1), "1:0:0:1::1"},
      {Ipv6Addr(1, 0, 0, 2, 0, 0, 3, 4), "1::2:0:0:3:4"},
      {Ipv6Addr(1, 0, 2, 3, 4, 5, 6, 7), "1:0:2:3:4:5:6:7"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 2), "::0.0.0.2"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0x102, 0x304), "::1.2.3.4"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0xffff, 0x102, 0x304), "::ffff:1.2.3.4"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0xfffe, 0x102, 0x304), "::fffe:102:304"},
      {Ipv6Addr(0xABCD, 0xEF, 0, 0, 0, 0, 0, 0), "abcd:ef::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(c.a), c.text);
    EXPECT_EQ(debug(c.a), c.text);
    // Each printed form must parse back to the same address, dotted ones included.
    EXPECT_EQ(*Ipv6Addr::from_str(c.text), c.a);
  }
  // Random addresses with many zero segments: inet_ntop writes the same text, except that this
  // library writes every ::a.b.c.d and ::ffff:a.b.c.d address in dotted form.
  ::std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    keel::u16 s[8];
    // About two segments in three are zero, and one in five of the rest is 0xffff, so the mapped
    // prefix comes up by chance.
    for (auto& x : s) x = rng() % 3 ? 0 : static_cast<keel::u16>(rng() % 5 ? rng() : 0xffff);
    Ipv6Addr a(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
    ::std::string expected = ntop6(a);
    bool compat = s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && (s[5] == 0 || s[5] == 0xffff) &&
                  !a.is_unspecified() && !a.is_loopback();
    if (compat) {
      char v4[16];
      inet_ntop(AF_INET, a.octet_ptr() + 12, v4, sizeof v4);
      // Here s[5] is either 0 or 0xffff, so non-zero means the mapped prefix.
      expected = ::std::string(s[5] ? "::ffff:" : "::") + v4;
    }
    SCOPED_TRACE(expected);
    ASSERT_EQ(show(a), expected);
    ASSERT_EQ(*Ipv6Addr::from_str(S(expected)), a);
  }
}

TEST(AddrDisplay, SocketAddressesAndPadding) {
  SocketAddr v4(Ipv4Addr(1, 2, 3, 4), 80);
  EXPECT_EQ(show(v4), "1.2.3.4:80");
  EXPECT_EQ(show(keel::format("{:>12}", v4)), "  1.2.3.4:80");
  EXPECT_EQ(show(keel::format("{:*<12}", v4)), "1.2.3.4:80**");
  EXPECT_EQ(show(keel::format("{:^9}", Ipv4Addr(1, 2, 3, 4))), " 1.2.3.4 ");
  // Precision cuts the text to its first three characters; it does not act on the numbers.
  EXPECT_EQ(show(keel::format("{:.3}", Ipv4Addr(10, 2, 3, 4))), "10.");
  EXPECT_EQ(show(keel::format("{:>6}", Ipv6Addr::LOCALHOST())), "   ::1");
  // Flowinfo 7 is not printed, and a scope id of 0 is left out with its percent sign.
  EXPECT_EQ(show(SocketAddrV6(Ipv6Addr::LOCALHOST(), 8080, 7, 0)), "[::1]:8080");
  EXPECT_EQ(show(SocketAddrV6(Ipv6Addr::LOCALHOST(), 8080, 0, 3)), "[::1%3]:8080");
  // The longest texts fit their buffers exactly.
  SocketAddrV6 widest(Ipv6Addr(0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xfffe, 0xffff), 65535, 0, 4294967295u);
  // Two brackets, 39 characters of address, the percent sign, 10 scope digits, a colon and 5 port
  // digits make 58.
  EXPECT_EQ(show(widest).size(), 58u);
  EXPECT_EQ(show(keel::format("{:>60}", widest)).size(), 60u);
  EXPECT_EQ(show(keel::format("{:>22}", SocketAddrV4(Ipv4Addr(255, 255, 255, 255), 65535))),
            " 255.255.255.255:65535");
  EXPECT_EQ(debug(Ipv6MulticastScope::OrganizationLocal), "OrganizationLocal");
  EXPECT_EQ(debug(AddrParseError{AddrKind::SocketV6}), "AddrParseError(SocketV6)");
}

TEST(AddrQueries, FamiliesScopesAndOrder) {
  SocketAddr a(Ipv4Addr(10, 0, 0, 1), 5);
  // Changing the family keeps port 5, and the new IPv6 side starts with scope id 0.
  a.set_ip(Ipv6Addr::LOCALHOST());
  EXPECT_TRUE(a.is_ipv6());
  EXPECT_EQ(a.port(), 5);
  EXPECT_EQ(a.v6().scope_id(), 0u);
  a.set_port(6);
  a.set_ip(Ipv4Addr(1, 1, 1, 1));
  EXPECT_EQ(show(a), "1.1.1.1:6");

  EXPECT_TRUE(Ipv4Addr(172, 31, 0, 1).is_private());
  EXPECT_FALSE(Ipv4Addr(172, 32, 0, 1).is_private());
  EXPECT_TRUE(Ipv4Addr(224, 0, 0, 1).is_multicast());
  EXPECT_TRUE(Ipv4Addr(169, 254, 1, 1).is_link_local());
  EXPECT_TRUE(Ipv4Addr::BROADCAST().is_broadcast());
  // The scope is the low four bits of the first segment: 2 is link-local and 0xe global, while 0
  // names no scope even though the address is multicast.
  EXPECT_EQ(*Ipv6Addr(0xff02, 0, 0, 0, 0, 0, 0, 1).multicast_scope(), Ipv6MulticastScope::LinkLocal);
  EXPECT_EQ(*Ipv6Addr(0xff0e, 0, 0, 0, 0, 0, 0, 1).multicast_scope(), Ipv6MulticastScope::Global);
  EXPECT_TRUE(Ipv6Addr(0xff00, 0, 0, 0, 0, 0, 0, 1).multicast_scope().is_none());
  EXPECT_EQ(*Ipv4Addr(1, 2, 3, 4).to_ipv6_mapped().to_ipv4_mapped(), Ipv4Addr(1, 2, 3, 4));
  EXPECT_EQ(*Ipv4Addr(1, 2, 3, 4).to_ipv6_compatible().to_ipv4(), Ipv4Addr(1, 2, 3, 4));
  EXPECT_TRUE(Ipv4Addr(1, 2, 3, 4).to_ipv6_compatible().to_ipv4_mapped().is_none());
  EXPECT_TRUE(Ipv6Addr(0xfe80, 0, 0, 0, 0, 0, 0, 1).is_unicast_link_local());
  EXPECT_TRUE(Ipv6Addr(0xfd00, 0, 0, 0, 0, 0, 0, 1).is_unique_local());

  // Order: address as a big-endian number, then port; flowinfo and scope id take no part.
  ::std::mt19937 rng(5);
  ::std::vector<SocketAddrV6> v;
  ::std::vector<::std::tuple<::std::vector<int>, int>> keys;
  // Segments and ports take just 0, 1 or 2, so many addresses share a prefix and later fields
  // decide. Flowinfo and scope id are random, so giving them priority would upset the order.
  for (int i = 0; i < 300; ++i) {
    keel::u16 s[8];
    for (auto& x : s) x = static_cast<keel::u16>(rng() % 3);
    keel::u16 port = static_cast<keel::u16>(rng() % 3);
    v.emplace_back(Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]), port, rng(), rng());
  }
  // An independent model of the order: vectors compare octet by octet from the most significant,
  // and the port breaks ties.
  auto key = [](const SocketAddrV6& x) {
    auto o = x.ip().octets();
    return ::std::make_tuple(::std::vector<int>(o.v, o.v + 16), int(x.port()));
  };
  ::std::vector<SocketAddrV6> sorted = v;
  ::std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x < y; });
  // Neighbours may have equal keys, hence LE and not LT.
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(key(sorted[i - 1]), key(sorted[i]));
  EXPECT_EQ(SocketAddrV6(Ipv6Addr(), 1, 5, 0) <=> SocketAddrV6(Ipv6Addr(), 1, 6, 9), ::std::strong_ordering::equal);
  // Family comes before value: the highest IPv4 address still sorts below the lowest IPv6 one.
  EXPECT_LT(IpAddr(Ipv4Addr::BROADCAST()), IpAddr(Ipv6Addr()));
  EXPECT_LT(Ipv4Addr(1, 2, 3, 4), Ipv4Addr(1, 2, 3, 5));
  // The third octet outweighs the fourth, so 3.255 comes before 4.0.
  EXPECT_LT(Ipv4Addr(1, 2, 3, 255), Ipv4Addr(1, 2, 4, 0));
}
