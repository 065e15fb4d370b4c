// libFuzzer target for the address parser, with inet_pton as the model: the two must agree on
// which texts are IPv4 and IPv6 addresses and on their values; every parsed address prints to a
// text that parses back to it; socket addresses round-trip through their text too.
//
// Built by the `fuzz` preset; by hand, against a clang build of the library in build-clang/:
//   clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address -I. fuzz/fuzz_net_parser.cpp \
//     keel/std/net/parser.cpp keel/std/net/ip_addr.cpp -Lbuild-clang -lkeel -Wl,-rpath,build-clang
// (the two parser sources compiled in give the fuzzer coverage of the code under test).
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keel/keel.hpp"
#include "keel/std/net/parser.hpp"

using namespace keel::prelude;
using keel::std::net::IpAddr;
using keel::std::net::Ipv4Addr;
using keel::std::net::Ipv6Addr;
using keel::std::net::SocketAddr;

namespace {
void check(bool ok) {
  if (!ok) abort();
}
template <class T>
void round_trip(const T& v) {
  String s = keel::format("{}", v);
  auto back = T::from_str(s.as_str());
  check(back.is_ok() && *back == v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128) return 0;
  Str text(reinterpret_cast<const char*>(data), size);
  auto v4 = Ipv4Addr::from_str(text);
  auto v6 = Ipv6Addr::from_str(text);
  auto ip = IpAddr::from_str(text);
  auto sa = SocketAddr::from_str(text);

  // inet_pton reads a C string: only texts without a NUL can be compared.
  if (memchr(data, 0, size) == nullptr) {
    ::std::string c(reinterpret_cast<const char*>(data), size);
    unsigned char b4[4], b6[16];
    bool p4 = inet_pton(AF_INET, c.c_str(), b4) == 1;
    bool p6 = inet_pton(AF_INET6, c.c_str(), b6) == 1;
    check(v4.is_ok() == p4);
    check(v6.is_ok() == p6);
    if (p4) check(*v4 == Ipv4Addr(b4[0], b4[1], b4[2], b4[3]));
    if (p6) check(memcmp(v6->octet_ptr(), b6, 16) == 0);
  }
  check(ip.is_ok() == (v4.is_ok() || v6.is_ok()));
  if (v4.is_ok()) round_trip(*v4);
  if (v6.is_ok()) round_trip(*v6);
  if (sa.is_ok()) round_trip(*sa);
  return 0;
}
