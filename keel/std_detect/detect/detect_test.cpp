/*
 * Tests feature detection from made-up processors and from the real one. A `FakeCpu` holds a table
 * of cpuid results and hands `detect_features` callbacks that read it, so each vendor and
 * operating-system rule can be tried on any machine; the resulting bits are turned into names for
 * comparison. The remaining tests go through the process-wide cache and compare it with the name
 * table, the kernel's flag list and the compiler's own check. A test that stores a synthetic set
 * in the cache has to reset it, or later tests would see the wrong processor.
 */
#include <cpuid.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "keel/std/panic.hpp"
#include "keel/std_detect/detect/arch_x86.hpp"
#include "keel/std_detect/detect/cache.hpp"
#include "keel/std_detect/detect/mod.hpp"
#include "keel/std_detect/detect/os_x86.hpp"

namespace {

namespace detect = keel::std_detect::detect;
namespace cache = keel::std_detect::detect::cache;
namespace os = keel::std_detect::detect::os;
using detect::Feature;
using keel::u32;
using keel::u64;

std::string name_of(Feature f) {
  auto s = detect::feature_to_str(f);
  return std::string(s.data(), s.len());
}

// Turns the bit set into names, so that a failed expectation prints a feature name and not a bit
// number.
std::set<std::string> names_in(cache::Initializer set) {
  std::set<std::string> out;
  for (u32 n = 0; n < detect::FEATURE_COUNT; ++n)
    if (set.test(n)) out.insert(name_of(static_cast<Feature>(n)));
  return out;
}

// A processor described by a table of cpuid results and an XCR0 value.
struct FakeCpu {
  // Keyed by (leaf, sub-leaf). A pair that is not in the table reads as four zeros, so a case
  // lists only the leaves that matter to it.
  std::map<std::pair<u32, u32>, os::CpuidResult> leaves;
  u64 xcr0 = 0;
  // Counted because executing the real instruction without OSXSAVE raises an invalid-opcode fault;
  // a fake one would hide that mistake.
  int xgetbv_calls = 0;

  // The returned source keeps `this` as its context, so the object must stay alive and in place
  // while the source is used. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  os::CpuSource source() {
    return {[](u32 leaf, u32 sub, void* ctx) {
              auto* self = static_cast<FakeCpu*>(ctx);
              auto it = self->leaves.find({leaf, sub});
              return it == self->leaves.end() ? os::CpuidResult{0, 0, 0, 0} : it->second;
            },
            [](u32, void* ctx) {
              auto* self = static_cast<FakeCpu*>(ctx);
              ++self->xgetbv_calls;
              return self->xcr0;
            },
            this};
  }
};

// Packs four characters with the first in the lowest byte, as cpuid does: "Genu" becomes
// 0x756e6547. The casts to unsigned char keep a byte of 0x80 or more from being sign-extended.
constexpr u32 word(const char* s) {
  return u32((unsigned char)s[0]) | u32((unsigned char)s[1]) << 8 | u32((unsigned char)s[2]) << 16 |
         u32((unsigned char)s[3]) << 24;
}
// Leaf 0 for a vendor: EBX, EDX, ECX carry the 12 bytes in that order.
os::CpuidResult leaf0(u32 max, const char* vendor) {
  // The result's fields run EAX, EBX, ECX, EDX, so the last four characters come before the middle
  // four: for "GenuineIntel", EBX is "Genu", ECX "ntel" and EDX "ineI".
  return {max, word(vendor), word(vendor + 8), word(vendor + 4)};
}

constexpr u32 B(int n) { return u32{1} << n; }
// Leaf 1 ECX with SSE3, SSSE3, SSE4.1/4.2, POPCNT, AES, FMA, XSAVE, OSXSAVE, AVX as asked.
constexpr u32 ECX1_BASE = B(0) | B(9) | B(19) | B(20) | B(23) | B(25) | B(12) | B(28);
// TSC, MMX, FXSR, SSE and SSE2.
constexpr u32 EDX1_BASE = B(4) | B(23) | B(24) | B(25) | B(26);
constexpr u32 XSAVE = B(26), OSXSAVE = B(27);
// Leaf 7 EBX with BMI1, AVX2, BMI2, AVX512F, AVX512BW.
constexpr u32 EBX7 = B(3) | B(5) | B(8) | B(16) | B(30);

// Builds a processor whose cpuid bits claim AVX, AVX2, AVX-512 and BMI in every case. What varies
// is the vendor, the XSAVE and OSXSAVE bits, XCR0 and the extended leaf, so a feature missing from
// the result was removed by a rule and not by absent hardware.
FakeCpu cpu(const char* vendor, u32 ecx1, u64 xcr0, u32 ext_ecx = 0) {
  FakeCpu c;
  // The highest leaf is 13 so that the XSAVE sub-leaf below is read; with 12 or less, detection
  // would skip it.
  c.leaves[{0, 0}] = leaf0(13, vendor);
  c.leaves[{1, 0}] = {0, 0, ecx1, EDX1_BASE};
  // EAX is 0, meaning no further sub-leaf, so detection does not ask for (7, 1).
  c.leaves[{7, 0}] = {0, EBX7, 0, 0};
  // Bits 0, 1 and 3 stand for xsaveopt, xsavec and xsaves.
  c.leaves[{13, 1}] = {B(0) | B(1) | B(3), 0, 0, 0};
  c.leaves[{0x80000000u, 0}] = {0x80000001u, 0, 0, 0};
  c.leaves[{0x80000001u, 0}] = {0, 0, ext_ecx, 0};
  c.xcr0 = xcr0;
  return c;
}

TEST(FeatureDetect, SyntheticProcessors) {
  // These depend on the AVX state, plain "xsave" included: detection reports it only when XCR0
  // enables that state, not from the cpuid bit alone.
  const std::set<std::string> avx_group = {"xsave", "xsaveopt", "xsavec", "xsaves", "avx", "fma", "avx2"};
  const std::set<std::string> avx512_group = {"avx512f", "avx512bw"};
  struct Case {
    const char* what;
    FakeCpu cpu;
    std::set<std::string> must, must_not;
  };
  // XCR0 decides the first four cases: 0xe7 has bits 1, 2 and 5 to 7, so AVX and AVX-512 are both
  // usable; 0x7 lacks bits 5 to 7 and loses AVX-512; 0x3 lacks bit 2 and loses AVX too.
  Case cases[] = {
      {"everything enabled", cpu("GenuineIntel", ECX1_BASE | XSAVE | OSXSAVE, 0xe7), {}, {}},
      {"OSXSAVE clear hides the AVX state", cpu("GenuineIntel", ECX1_BASE | XSAVE, 0xe7), {"sse4.2", "aes"},
       {}},
      {"XCR0 without AVX-512 state", cpu("AuthenticAMD", ECX1_BASE | XSAVE | OSXSAVE, 0x7), {"avx", "avx2"},
       avx512_group},
      {"XCR0 without AVX state", cpu("AuthenticAMD", ECX1_BASE | XSAVE | OSXSAVE, 0x3), {"sse2"}, {}},
      {"Intel without usable AVX drops BMI", cpu("GenuineIntel", ECX1_BASE, 0), {"popcnt"}, {"bmi1", "bmi2"}},
      {"AMD without usable AVX keeps BMI", cpu("AuthenticAMD", ECX1_BASE, 0), {"bmi1", "bmi2"}, {}},
      {"Hygon gets sse4a and tbm", cpu("HygonGenuine", ECX1_BASE, 0, B(5) | B(6) | B(21)),
       {"sse4a", "tbm", "lzcnt"}, {}},
      {"AMD gets sse4a and tbm", cpu("AuthenticAMD", ECX1_BASE, 0, B(6) | B(21)), {"sse4a", "tbm"}, {"lzcnt"}},
      {"Intel never gets sse4a or tbm", cpu("GenuineIntel", ECX1_BASE, 0, B(5) | B(6) | B(21)), {"lzcnt"},
       {"sse4a", "tbm"}},
  };
  // Which groups each case must show: the first enables everything; cases 2, 4 and 5 lack the
  // AVX state altogether.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto set = names_in(os::detect_features(c.cpu.source()));
    for (auto& n : c.must) EXPECT_TRUE(set.count(n)) << n;
    for (auto& n : c.must_not) EXPECT_FALSE(set.count(n)) << n;
    const std::string what = c.what;
    // Tied to the text of `what`: renaming one of these two cases without changing this line makes
    // the group checks fail.
    const bool avx_state = what == "everything enabled" || what == "XCR0 without AVX-512 state";
    // Compared in both directions, so a group that shows up where it should not fails as well as
    // one that is missing.
    for (auto& n : avx_group) EXPECT_EQ(set.count(n) == 1, avx_state) << n;
    for (auto& n : avx512_group) EXPECT_EQ(set.count(n) == 1, what == "everything enabled") << n;
    // xgetbv is executed only when the system has enabled it.
    EXPECT_EQ(c.cpu.xgetbv_calls > 0, (c.cpu.leaves[{1, 0}].ecx & OSXSAVE) != 0);
  }
}

TEST(FeatureDetect, HighestLeafZeroGivesTheEmptySetAndBareMarkers) {
  FakeCpu c;
  c.leaves[{0, 0}] = leaf0(0, "GenuineIntel");
  // Claims SSE2 among others, so reading leaf 1 in spite of the zero highest leaf would give a
  // non-empty set.
  c.leaves[{1, 0}] = {0, 0, ECX1_BASE, EDX1_BASE};  // never read
  auto set = os::detect_features(c.source());
  EXPECT_EQ(set.bits, 0u);
  cache::initialize(set);
  EXPECT_EQ(cache::CACHE.words[0].load(), u64{1} << 63);
  EXPECT_EQ(cache::CACHE.words[1].load(), u64{1} << 63);
  // Shows that a bare marker counts as initialised: had the word been taken for empty, this test
  // would have run real detection and found SSE2.
  EXPECT_FALSE(KEEL_IS_X86_FEATURE_DETECTED(sse2));
  // Back to this processor's own answer for the tests that follow.
  cache::reset();
  // SSE2 is part of the x86-64 baseline, so real detection must find it.
  EXPECT_TRUE(KEEL_IS_X86_FEATURE_DETECTED(sse2));
  EXPECT_NE(cache::CACHE.words[0].load(), 0u);
  // Only feature 63 and above would add bits here, and the features end at 48.
  EXPECT_EQ(cache::CACHE.words[1].load(), u64{1} << 63);
}

TEST(FeatureDetect, NamesAndFeaturesWalk) {
  // A second copy of the list, so that a name moved or misspelt in the table shows up here.
  const char* expected[] = {
      "aes", "pclmulqdq", "rdrand", "rdseed", "tsc", "mmx", "sse", "sse2", "sse3", "ssse3", "sse4.1",
      "sse4.2", "sse4a", "sha", "avx", "avx2", "avx512f", "avx512cd", "avx512er", "avx512pf", "avx512bw",
      "avx512dq", "avx512vl", "avx512ifma", "avx512vbmi", "avx512vpopcntdq", "avx512vbmi2", "avx512gfni",
      "avx512vaes", "avx512vpclmulqdq", "avx512vnni", "avx512bitalg", "avx512bf16", "avx512vp2intersect",
      "f16c", "fma", "bmi1", "bmi2", "lzcnt", "tbm", "popcnt", "fxsr", "xsave", "xsaveopt", "xsaves",
      "xsavec", "cmpxchg16b", "adx", "rtm"};
  ASSERT_EQ(std::size(expected), detect::FEATURE_COUNT);
  size_t i = 0;
  for (auto [name, on] : detect::features()) {
    // Ends the test before `expected[i]` could be read past its end, should the walk yield too
    // many pairs.
    ASSERT_LT(i, std::size(expected));
    EXPECT_EQ(std::string(name.data(), name.len()), expected[i]);
    EXPECT_EQ(on, cache::test(u32(i)));
    EXPECT_EQ(detect::feature_from_str(name), static_cast<Feature>(i));
    ++i;
  }
  EXPECT_EQ(i, 49u);
  EXPECT_EQ(detect::feature_from_str("avx3"), Feature::_last);

  // The end marker has no name, so asking for one must panic and not index past the table.
  auto r = keel::std::panic::catch_unwind([] { return detect::feature_to_str(Feature::_last).len(); });
  ASSERT_TRUE(r.is_err());
  auto text = keel::std::panic::payload_str(r.unwrap_err());
  ASSERT_TRUE(text.is_some());
  EXPECT_EQ(std::string(text.unwrap().data(), text.unwrap().len()), "internal error: entered unreachable code");
}

// The kernel's view of this processor: its flag names for each of our features.
TEST(FeatureDetect, AgreesWithTheKernelAndTheCompiler) {
  // If the file cannot be opened, the loop body never runs, `flags` stays empty and the test is
  // skipped.
  std::ifstream in("/proc/cpuinfo");
  std::string line, flags;
  while (std::getline(in, line))
    if (line.rfind("flags", 0) == 0) {
      flags = line.substr(line.find(':') + 1);
      // Linux repeats the line for each processor; the first one is enough.
      break;
    }
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  std::set<std::string> kernel;
  std::istringstream ss(flags);
  // Split into whole words, so that looking for "avx" cannot match "avx2".
  for (std::string f; ss >> f;) kernel.insert(f);

  // From our name to the kernel's. A name without an entry is looked up unchanged.
  const std::map<std::string, std::string> kernel_name = {
      {"sse3", "pni"}, {"sse4.1", "sse4_1"}, {"sse4.2", "sse4_2"}, {"sha", "sha_ni"}, {"lzcnt", "abm"},
      {"cmpxchg16b", "cx16"}, {"avx512gfni", "gfni"}, {"avx512vaes", "vaes"},
      {"avx512vpclmulqdq", "vpclmulqdq"}, {"avx512vnni", "avx512_vnni"}, {"avx512bitalg", "avx512_bitalg"},
      {"avx512vpopcntdq", "avx512_vpopcntdq"}, {"avx512vbmi2", "avx512_vbmi2"}, {"avx512bf16", "avx512_bf16"},
      {"avx512vp2intersect", "avx512_vp2intersect"}, {"avx512vbmi", "avx512vbmi"},
      {"avx512ifma", "avx512ifma"}, {"pclmulqdq", "pclmulqdq"}};
  for (auto [name, on] : detect::features()) {
    std::string n(name.data(), name.len());
    auto it = kernel_name.find(n);
    std::string k = it == kernel_name.end() ? n : it->second;
    // The kernel lists AVX-512 sub-features with the AVX-512 instructions themselves even where
    // its own name is missing; only compare names it knows.
    if (n.rfind("avx512", 0) == 0 && !kernel.count("avx512f")) {
      // Covers processors with GFNI but no AVX-512: the kernel lists "gfni", while detection
      // reports avx512gfni only with the AVX-512 state enabled, so comparing the names would fail
      // wrongly.
      EXPECT_FALSE(on) << n;
      continue;
    }
    // The kernel drops rdrand and rdseed from its list on processors whose generators it
    // distrusts (an erratum, broken microcode), while cpuid still reports them; there the
    // instruction's own cpuid bit is the reference.
    if (on && !kernel.count(k) && (n == "rdrand" || n == "rdseed")) {
      unsigned a = 0, b = 0, c = 0, d = 0;
      // `__get_cpuid` returns 0 for an unsupported leaf, which makes `bit` false. Bits 30 and 18
      // are the ones `detect_features` reads.
      bool bit = n == "rdrand" ? __get_cpuid(1, &a, &b, &c, &d) && (c >> 30 & 1)
                               : __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> 18 & 1);
      EXPECT_TRUE(bit) << n << " (hidden by the kernel, and not in cpuid either)";
      continue;
    }
    EXPECT_EQ(on, kernel.count(k) == 1) << n << " (kernel flag " << k << ")";
  }

  __builtin_cpu_init();
  // The builtin returns some non-zero int for a supported feature, not necessarily 1, hence the
  // comparison with 0 before matching it to a bool.
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(sse4_2), __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(popcnt), __builtin_cpu_supports("popcnt") != 0);
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(avx), __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(avx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(fma), __builtin_cpu_supports("fma") != 0);
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(bmi2), __builtin_cpu_supports("bmi2") != 0);
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(avx512f), __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(KEEL_IS_X86_FEATURE_DETECTED(aes), __builtin_cpu_supports("aes") != 0);
}

}  // namespace
