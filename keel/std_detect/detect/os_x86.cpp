/*
 * Turns cpuid and XCR0 readings into the feature bit set. `detect_features` reads the processor
 * only through the `CpuSource` it is given, and `native_source` supplies one that executes the
 * real instructions. It gathers the leaves first, then adds the plain flags, the ones that need
 * saved register state and the vendor-specific ones, and last removes BMI on some Intel
 * processors. That removal must stay after the AVX step, whose outcome it depends on.
 */
#include "keel/std_detect/detect/os_x86.hpp"

namespace keel::std_detect::detect::os {

namespace {

CpuidResult native_cpuid(u32 leaf, u32 sub_leaf, void*) {
  CpuidResult r;
  // ECX is loaded with the sub-leaf for every leaf; otherwise leaves 7 and 13 would answer for
  // whatever value the register held.
  __asm__ volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(sub_leaf));
  return r;
}

// Faults unless the system has set OSXSAVE, so callers must test that bit first.
u64 native_xgetbv(u32 xcr, void*) {
  u32 lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
  return (u64{hi} << 32) | lo;
}

constexpr bool bit(u32 word, u32 n) noexcept { return ((word >> n) & 1) != 0; }

// A vendor string as the registers carry it: EBX and EDX as one word (EDX high), ECX apart.
struct Vendor {
  // EBX is the low half, so for "GenuineIntel" this holds "Genu" below "ineI", and `ecx` holds
  // "ntel".
  u64 ebx_edx;
  u32 ecx;
  bool operator==(const Vendor&) const = default;
};
constexpr u32 word_of(const char* s) noexcept {
  return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24;
}
// The array length of 13 is twelve characters and the terminator, so a vendor string of another
// length does not compile.
constexpr Vendor vendor_of(const char (&s)[13]) noexcept {
  return {u64(word_of(s)) | u64(word_of(s + 4)) << 32, word_of(s + 8)};
}
constexpr Vendor INTEL = vendor_of("GenuineIntel");
constexpr Vendor AMD = vendor_of("AuthenticAMD");
constexpr Vendor HYGON = vendor_of("HygonGenuine");

}  // namespace

CpuSource native_source() noexcept { return {native_cpuid, native_xgetbv, nullptr}; }

cache::Initializer detect_features(const CpuSource& src) noexcept {
  using F = Feature;
  cache::Initializer value;
  // Only ever sets bits; a false `on` leaves an earlier result alone, so taking a feature back
  // needs `clear`.
  auto add = [&](F f, bool on) {
    if (on) value.set(static_cast<u32>(f));
  };

  const CpuidResult leaf0 = src.cpuid(0, 0, src.ctx);
  const u32 max_leaf = leaf0.eax;
  if (max_leaf == 0) return value;
  const Vendor vendor{u64(leaf0.ebx) | u64(leaf0.edx) << 32, leaf0.ecx};

  const CpuidResult leaf1 = src.cpuid(1, 0, src.ctx);
  const u32 ecx1 = leaf1.ecx, edx1 = leaf1.edx;

  // Zero stands for a leaf that is not there, so the tests below need no further checks and simply
  // find the bits clear.
  u32 ebx7 = 0, ecx7 = 0, edx7 = 0, eax7_1 = 0;
  // Intel processors answer a leaf above the maximum with the data of the highest basic leaf,
  // which would be misread as feature flags.
  if (max_leaf >= 7) {
    const CpuidResult leaf7 = src.cpuid(7, 0, src.ctx);
    ebx7 = leaf7.ebx;
    ecx7 = leaf7.ecx;
    edx7 = leaf7.edx;
    // Sub-leaf 1 exists when sub-leaf 0 reports a highest sub-leaf of at least 1.
    if (leaf7.eax >= 1) eax7_1 = src.cpuid(7, 1, src.ctx).eax;
  }

  u32 ecx_ext = 0;
  const u32 max_ext = src.cpuid(0x80000000u, 0, src.ctx).eax;
  if (max_ext != 0) ecx_ext = src.cpuid(0x80000001u, 0, src.ctx).ecx;

  // Flags that need no operating-system support.
  add(F::aes, bit(ecx1, 25));
  add(F::pclmulqdq, bit(ecx1, 1));
  add(F::rdrand, bit(ecx1, 30));
  add(F::tsc, bit(edx1, 4));
  add(F::mmx, bit(edx1, 23));
  add(F::sse, bit(edx1, 25));
  add(F::sse2, bit(edx1, 26));
  add(F::sse3, bit(ecx1, 0));
  add(F::ssse3, bit(ecx1, 9));
  add(F::sse4_1, bit(ecx1, 19));
  add(F::sse4_2, bit(ecx1, 20));
  add(F::popcnt, bit(ecx1, 23));
  add(F::fxsr, bit(edx1, 24));
  add(F::f16c, bit(ecx1, 29));
  add(F::cmpxchg16b, bit(ecx1, 13));
  add(F::rdseed, bit(ebx7, 18));
  add(F::sha, bit(ebx7, 29));
  add(F::bmi1, bit(ebx7, 3));
  add(F::bmi2, bit(ebx7, 8));
  add(F::adx, bit(ebx7, 19));
  add(F::rtm, bit(ebx7, 11));
  add(F::lzcnt, bit(ecx_ext, 5));

  // The extended register state is usable only when the system saves it (XSAVE and OSXSAVE),
  // and then only for the components XCR0 enables.
  bool avx_added = false;
  if (bit(ecx1, 26) && bit(ecx1, 27)) {
    const u64 xcr0 = src.xgetbv(0, src.ctx);
    // Both bits are required, SSE state (1) and AVX state (2): 0x7 & 0x6 is 0x6 and passes, 0x3 &
    // 0x6 is 0x2 and does not.
    const bool os_avx = (xcr0 & 0x6) == 0x6;
    // Bits 5, 6 and 7 are the mask registers and the two parts of the ZMM state; AVX-512 needs all
    // three.
    const bool os_avx512 = (xcr0 & 0xe0) == 0xe0;
    if (os_avx) {
      value.set(static_cast<u32>(F::xsave));
      if (max_leaf > 12) {
        const u32 eax13 = src.cpuid(13, 1, src.ctx).eax;
        add(F::xsaveopt, bit(eax13, 0));
        add(F::xsavec, bit(eax13, 1));
        add(F::xsaves, bit(eax13, 3));
      }
      add(F::avx, bit(ecx1, 28));
      // Stays false if the system does not enable the state, even when the processor has AVX, and
      // so also decides the Intel BMI rule at the end.
      avx_added = bit(ecx1, 28);
      add(F::fma, bit(ecx1, 12));
      add(F::avx2, bit(ebx7, 5));
      if (os_avx512) {
        add(F::avx512f, bit(ebx7, 16));
        add(F::avx512cd, bit(ebx7, 28));
        add(F::avx512er, bit(ebx7, 27));
        add(F::avx512pf, bit(ebx7, 26));
        add(F::avx512bw, bit(ebx7, 30));
        add(F::avx512dq, bit(ebx7, 17));
        add(F::avx512vl, bit(ebx7, 31));
        add(F::avx512ifma, bit(ebx7, 21));
        add(F::avx512vbmi, bit(ecx7, 1));
        add(F::avx512vpopcntdq, bit(ecx7, 14));
        add(F::avx512vbmi2, bit(ecx7, 6));
        add(F::avx512gfni, bit(ecx7, 8));
        add(F::avx512vaes, bit(ecx7, 9));
        add(F::avx512vpclmulqdq, bit(ecx7, 10));
        add(F::avx512vnni, bit(ecx7, 11));
        add(F::avx512bitalg, bit(ecx7, 12));
        add(F::avx512bf16, bit(eax7_1, 5));
        add(F::avx512vp2intersect, bit(edx7, 8));
      }
    }
  }

  // Only for these vendors are the two extended-leaf bits taken to mean sse4a and tbm.
  if (vendor == AMD || vendor == HYGON) {
    add(F::sse4a, bit(ecx_ext, 6));
    add(F::tbm, bit(ecx_ext, 21));
  }

  // Intel processors without usable AVX may report BMI1/BMI2 they do not implement.
  if (vendor == INTEL && !avx_added) {
    value.clear(static_cast<u32>(F::bmi1));
    value.clear(static_cast<u32>(F::bmi2));
  }
  return value;
}

}  // namespace keel::std_detect::detect::os
