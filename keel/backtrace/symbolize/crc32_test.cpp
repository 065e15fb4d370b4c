#include "keel/backtrace/symbolize/crc32.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

namespace crc = keel::std::backtrace_keel::symbolize::crc32;
using Bytes = keel::std::backtrace_keel::symbolize::reader::Bytes;

// zlib's crc32 (loaded with the library when it was built with zlib) is the oracle.
using ZlibCrc = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
ZlibCrc zlib_crc32() { return reinterpret_cast<ZlibCrc>(dlsym(RTLD_DEFAULT, "crc32")); }

TEST(Crc32, EveryFormAgreesWithZlibAtEveryLengthAndAlignment) {
  ZlibCrc oracle = zlib_crc32();
  if (!oracle) GTEST_SKIP() << "zlib is not loaded";
  std::mt19937_64 rng(17);
  std::vector<unsigned char> buf(5000 + 64);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  // Every length around the folding steps (16, 64) and a few large ones, at every alignment
  // of the start, and continued from a non-zero CRC.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 1023u, 4096u, 4097u, 5000u}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (size_t off = 0; off < 16; ++off) {
      SCOPED_TRACE(testing::Message() << "length " << n << " offset " << off);
      const Bytes b{buf.data() + off, n};
      const unsigned long want = oracle(0, buf.data() + off, static_cast<unsigned>(n));
      ASSERT_EQ(crc::crc32_portable(b), want);
      ASSERT_EQ(crc::crc32(b), want);
      if (crc::have_clmul()) ASSERT_EQ(crc::crc32_clmul(b), want);
      const unsigned long go_on = oracle(0x12345678, buf.data() + off, static_cast<unsigned>(n));
      ASSERT_EQ(crc::crc32_portable(b, 0x12345678), go_on);
      if (crc::have_clmul()) ASSERT_EQ(crc::crc32_clmul(b, 0x12345678), go_on);
    }
  }
}

TEST(Crc32, PiecesChainToTheWhole) {
  std::vector<unsigned char> buf(1 << 16);
  std::mt19937_64 rng(5);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  const uint32_t whole = crc::crc32(Bytes{buf.data(), buf.size()});
  // The well-known check value of "123456789".
  EXPECT_EQ(crc::crc32(Bytes{reinterpret_cast<const unsigned char*>("123456789"), 9}), 0xcbf43926u);
  for (size_t cut : {0u, 1u, 63u, 64u, 1000u, 65535u}) {
    SCOPED_TRACE(cut);
    const uint32_t a = crc::crc32(Bytes{buf.data(), cut});
    EXPECT_EQ(crc::crc32(Bytes{buf.data() + cut, buf.size() - cut}, a), whole);
  }
}

}  // namespace
