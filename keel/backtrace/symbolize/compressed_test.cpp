// Compressed debugging sections on real files: one program built with -g, then its debugging
// sections compressed with zlib (gcc -gz=zlib), zstd (objcopy) and the legacy ".zdebug_" form
// (objcopy zlib-gnu). Every variant gives, at every byte of its code, the frames that
// llvm-symbolizer-14 reports for the uncompressed file. Damaged compressed data gives no
// section, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <thread>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize/decompress.hpp"
#include "keel/backtrace/symbolize/symbolizer.hpp"
#include "keel/testing/testing.hpp"

namespace {

namespace sym = keel::std::backtrace_keel::symbolize;

using keel::testing::text_addresses;
using keel::testing::read_file;
using keel::testing::shell_ok;
using keel::testing::shell_output;

const char* PROG = R"(
__attribute__((noinline)) int leaf(int x) { volatile int y = x; return y * 3; }
static inline __attribute__((always_inline)) int mid(int x) { return leaf(x) + leaf(x + 1); }
namespace outer { __attribute__((noinline)) int top(int x) { int r = mid(x); return r ^ 5; } }
int main(int argc, char**) { return outer::top(argc) + mid(argc); }
)";

struct Loc {
  std::string file;
  unsigned line = 0, col = 0;
  bool operator==(const Loc& o) const { return file == o.file && line == o.line && col == o.col; }
};
std::ostream& operator<<(std::ostream& o, const Loc& l) { return o << l.file << ":" << l.line << ":" << l.col; }

std::vector<Loc> keel_locs(sym::symbolizer::Mapping& m, uint64_t addr) {
  std::vector<Loc> out;
  if (m.cx.is_none()) return out;
  (*m.cx)->find_frames(addr, [&](const sym::dwarf::FoundFrame& f) {
    if (f.line) out.push_back(Loc{std::string(reinterpret_cast<const char*>(f.file.p), f.file.n), f.line, f.column});
  });
  return out;
}

std::vector<std::vector<Loc>> oracle(const std::string& obj, const std::vector<uint64_t>& addrs) {
  std::string cmd = "llvm-symbolizer-14 --obj=" + obj;
  for (auto a : addrs) cmd += " 0x" + ([&] { char b[24]; snprintf(b, sizeof b, "%llx", (unsigned long long)a); return std::string(b); })();
  std::istringstream in(shell_output(cmd));
  std::vector<std::vector<Loc>> out(1);
  std::string name, loc;
  while (std::getline(in, name)) {
    if (name.empty()) {
      out.emplace_back();
      continue;
    }
    std::getline(in, loc);
    auto c2 = loc.rfind(':'), c1 = loc.rfind(':', c2 - 1);
    Loc l{loc.substr(0, c1), static_cast<unsigned>(std::stoul(loc.substr(c1 + 1, c2 - c1 - 1))),
          static_cast<unsigned>(std::stoul(loc.substr(c2 + 1)))};
    if (l.file == "??" || l.line == 0) continue;  // no location known
    out.back().push_back(l);
  }
  if (!out.empty() && out.back().empty() && out.size() > addrs.size()) out.pop_back();
  return out;
}

// Builds the test program in `d` ("plain") with its zlib and zstd copies ("gz", "zstd") and
// returns the plain build's bytes of the sections `names` (nothing when the build failed).
std::vector<std::string> build_compressed_copies(const std::string& d, const std::vector<std::string>& names) {
  std::ofstream(d + "/p.cpp") << PROG;
  if (!shell_ok("cd " + d + " && g++ -g -O1 -o plain p.cpp && objcopy --compress-debug-sections=zlib plain gz && "
                "objcopy --compress-debug-sections=zstd plain zstd"))
    return {};
  const std::string plain = read_file(d + "/plain");
  auto po = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  std::vector<std::string> want;
  for (auto& n : names) {
    auto b = po->section(n.c_str());
    want.emplace_back(reinterpret_cast<const char*>(b.p), b.n);
  }
  return want;
}

TEST(CompressedSections, EveryCompressionAgreesWithThePlainFile) {
  if (!shell_ok("command -v llvm-symbolizer-14 && command -v objcopy && command -v g++")) GTEST_SKIP() << "no toolchain";
  keel::testing::TempDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/p.cpp") << PROG;
  ASSERT_TRUE(shell_ok("cd " + d + " && g++ -g -O1 -o plain p.cpp"));
  struct Variant {
    const char* file;
    const char* make;
    bool needs_zlib, needs_zstd;
    const char* section;  // how the file names its line table
  } variants[] = {
      {"plain", nullptr, false, false, ".debug_line"},
      {"gz", "g++ -g -O1 -gz=zlib -o gz p.cpp", true, false, ".debug_line"},
      {"zstd", "objcopy --compress-debug-sections=zstd plain zstd", false, true, ".debug_line"},
      {"zdebug", "objcopy --compress-debug-sections=zlib-gnu plain zdebug", true, false, ".zdebug_line"},
  };
  const std::vector<uint64_t> addrs = text_addresses(d + "/plain");
  ASSERT_GT(addrs.size(), 32u);
  const auto want = oracle(d + "/plain", addrs);
  ASSERT_EQ(want.size(), addrs.size());
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.file);
    if (v.make && !shell_ok("cd " + d + " && " + v.make)) {
      ADD_FAILURE() << "could not make " << v.file;
      continue;
    }
    if ((v.needs_zlib && !sym::decompress::have_zlib()) || (v.needs_zstd && !sym::decompress::have_zstd())) continue;
    // The variant really is compressed: its raw line section is absent or not a line table.
    ASSERT_NE(shell_output("readelf -S -W " + d + "/" + v.file).find(v.section), std::string::npos);
    if (std::string(v.file) != "plain") {
      std::string flags = shell_output("readelf -S -W " + d + "/" + v.file + " | grep 'debug_info'");
      EXPECT_TRUE(flags.find(" C ") != std::string::npos || flags.find("C ") != std::string::npos ||
                  flags.find("zdebug") != std::string::npos)
          << flags;
    }
    EXPECT_EQ(text_addresses(d + "/" + v.file), addrs);  // the same code
    auto m = sym::symbolizer::Mapping::make((d + "/" + v.file).c_str());
    ASSERT_TRUE(m.is_some());
    ASSERT_TRUE((*m)->cx.is_some());
    int with_lines = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
      auto got = keel_locs(**m, addrs[i]);
      EXPECT_EQ(got, want[i]) << "at 0x" << std::hex << addrs[i];
      with_lines += !got.empty();
    }
    EXPECT_GT(with_lines, 32);  // the program's own functions (the rest is start-up code)
  }
}

TEST(CompressedSections, DamagedDataGivesNoSection) {
  if (!sym::decompress::have_zlib() || !shell_ok("command -v g++")) GTEST_SKIP() << "no zlib";
  keel::testing::TempDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/p.cpp") << PROG;
  ASSERT_TRUE(shell_ok("cd " + d + " && g++ -g -O1 -o plain p.cpp && objcopy --compress-debug-sections=zlib plain gz && "
                 "objcopy --compress-debug-sections=zlib-gnu plain zdebug"));
  for (const char* f : {"gz", "zdebug"}) {
    SCOPED_TRACE(f);
    const std::string orig = read_file(d + "/" + f);
    const std::string plain_info = [&] {
      std::string p = read_file(d + "/plain");
      auto o = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(p.data()), p.size()});
      auto s = o->section(".debug_info");
      return std::string(reinterpret_cast<const char*>(s.p), s.n);
    }();
    {
      auto o = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(orig.data()), orig.size()});
      ASSERT_TRUE(o.is_some());
      sym::Stash st;
      sym::reader::Bytes s = o->section(st, ".debug_info");
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.p), s.n) == plain_info);
      EXPECT_TRUE(o->section(".debug_info").empty());  // without a stash: not served
    }
    // Find the compressed bytes of .debug_info and damage them in many ways.
    std::string hdrs = shell_output("readelf -S -W " + d + "/" + f + " | grep 'debug_info'");
    std::istringstream h(hdrs.substr(hdrs.find(']') + 1));
    std::string name, type, addr, off, size;
    h >> name >> type >> addr >> off >> size;
    const size_t o0 = std::stoul(off, nullptr, 16), n0 = std::stoul(size, nullptr, 16);
    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i) {
      std::string bad = orig;
      if (i < 8) {
        // The stated size: zero, one short, one long, huge.
        const size_t at = o0 + (std::string(f) == "gz" ? 8 : 4);
        const uint64_t sizes[] = {0, 1, plain_info.size() - 1, plain_info.size() + 1, ~0ull, 1ull << 40, 1ull << 35, 12345};
        for (int k = 0; k < 8; ++k) {
          const uint64_t v = sizes[i];
          bad[at + k] = static_cast<char>(std::string(f) == "gz" ? (v >> (8 * k)) : (v >> (8 * (7 - k))));
        }
      } else {
        for (int k = 0; k < 3; ++k) bad[o0 + rng() % n0] = static_cast<char>(rng());
      }
      auto o = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(bad.data()), bad.size()});
      ASSERT_TRUE(o.is_some());
      sym::Stash st;
      sym::reader::Bytes s = o->section(st, ".debug_info");
      if (i < 8) EXPECT_TRUE(s.empty()) << i;
      else if (!s.empty()) EXPECT_EQ(s.n, plain_info.size());
    }
    // The decompressor's state, kept between calls, is sound after all that damage.
    auto o = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(orig.data()), orig.size()});
    sym::Stash st;
    sym::reader::Bytes s = o->section(st, ".debug_info");
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.p), s.n) == plain_info);
  }
}

}  // namespace

namespace {

// Which compressed sections of a mapping have been inflated so far.
std::map<std::string, bool> inflated(const sym::symbolizer::Mapping& m) {
  std::map<std::string, bool> out;
  m.stash.each_deferred([&](sym::reader::Bytes name, bool done) {
    out[std::string(reinterpret_cast<const char*>(name.p), name.n)] = done;
  });
  return out;
}

// Sections are inflated when the reader first needs them: parsing the unit list needs only a
// few; a frame then needs the line table and the strings, and never the location lists, macros
// or anything the reader does not read. The frames are those of the uncompressed file.
TEST(CompressedSections, OnlyTheSectionsATraceReadsAreInflated) {
  if (!shell_ok("command -v objcopy && command -v g++")) GTEST_SKIP() << "no toolchain";
  if (!sym::decompress::have_zlib()) GTEST_SKIP() << "built without zlib";
  keel::testing::TempDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/p.cpp") << PROG;
  // -g3 gives .debug_macro, -O2 location lists: sections a symbolizer has no use for.
  ASSERT_TRUE(shell_ok("cd " + d + " && g++ -g3 -gdwarf-5 -O2 -o plain p.cpp && "
                       "objcopy --compress-debug-sections=zlib plain gz"));
  auto plain = sym::symbolizer::Mapping::make((d + "/plain").c_str());
  auto m = sym::symbolizer::Mapping::make((d + "/gz").c_str());
  ASSERT_TRUE(plain.is_some() && m.is_some() && (*m)->cx.is_some());
  EXPECT_TRUE(inflated(**plain).empty());
  auto before = inflated(**m);
  const auto all = shell_output("readelf -S -W " + d + "/gz");
  ASSERT_NE(all.find(".debug_loclists"), std::string::npos);
  ASSERT_NE(all.find(".debug_macro"), std::string::npos);
  EXPECT_TRUE(before[".debug_info"]);
  EXPECT_TRUE(before[".debug_abbrev"]);
  EXPECT_FALSE(before[".debug_line"]);
  EXPECT_FALSE(before[".debug_str"]);
  EXPECT_FALSE(before.count(".debug_loclists"));
  EXPECT_FALSE(before.count(".debug_macro"));
  const std::vector<uint64_t> addrs = text_addresses(d + "/plain");
  int with_lines = 0;
  for (uint64_t a : addrs) {
    auto got = keel_locs(**m, a);
    EXPECT_EQ(got, keel_locs(**plain, a)) << "at 0x" << std::hex << a;
    with_lines += !got.empty();
  }
  EXPECT_GT(with_lines, 8);
  auto after = inflated(**m);
  EXPECT_TRUE(after[".debug_line"]);
  EXPECT_TRUE(after[".debug_str"]);
  EXPECT_FALSE(after.count(".debug_loclists"));
  EXPECT_FALSE(after.count(".debug_macro"));
  // Each section was inflated once: the stash holds each at its stated size.
  size_t want = 0;
  for (auto& [name, done] : after)
    if (done) {
      std::string row = shell_output("readelf -S -W " + d + "/plain | grep ' " + name + " '");
      std::istringstream h(row.substr(row.find(']') + 1));
      std::string n, type, addr, off, size;
      h >> n >> type >> addr >> off >> size;
      want += std::stoul(size, nullptr, 16);
    }
  EXPECT_EQ((*m)->stash.held_bytes(), want);
}

}  // namespace

namespace {

// Threads inflating at the same time each get a sound decompressor state (one is kept for the
// process; the others make their own).
TEST(CompressedSections, ConcurrentInflationGivesTheSameBytes) {
  if (!shell_ok("command -v objcopy && command -v g++")) GTEST_SKIP() << "no toolchain";
  keel::testing::TempDir dir;
  const std::string d = dir.path();
  const std::vector<std::string> names = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str"};
  const std::vector<std::string> want = build_compressed_copies(d, names);
  ASSERT_EQ(want.size(), names.size());
  std::vector<std::string> files;
  if (sym::decompress::have_zlib()) files.push_back(read_file(d + "/gz"));
  if (sym::decompress::have_zstd()) files.push_back(read_file(d + "/zstd"));
  if (files.empty()) GTEST_SKIP() << "built without zlib and zstd";
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 60; ++round) {
        const std::string& f = files[(t + round) % files.size()];
        auto o = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(f.data()), f.size()});
        sym::Stash st;
        for (size_t i = 0; i < names.size(); ++i) {
          sym::reader::Bytes b = o->section(st, names[i].c_str());
          if (std::string(reinterpret_cast<const char*>(b.p), b.n) != want[i]) ++bad;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

namespace {

// The two zlib inflaters (zlib's streaming one and libdeflate's whole-buffer one) give the same
// bytes as the uncompressed file for every compressed section of the test programs, through the
// raw calls and through the lazy section path, and both refuse the same damaged streams.
TEST(CompressedSections, BothZlibInflatersAgree) {
  if (!sym::decompress::have_zlib_library() || !sym::decompress::have_libdeflate()) GTEST_SKIP() << "needs zlib and libdeflate";
  if (!shell_ok("command -v objcopy && command -v g++ && command -v readelf")) GTEST_SKIP() << "no toolchain";
  keel::testing::TempDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/p.cpp") << PROG;
  ASSERT_TRUE(shell_ok("cd " + d + " && g++ -g3 -O2 -o plain p.cpp && objcopy --compress-debug-sections=zlib plain gz && "
                       "objcopy --compress-debug-sections=zlib-gnu plain zdebug"));
  const std::string plain = read_file(d + "/plain");
  auto po = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  ASSERT_TRUE(po.is_some());
  using Fn = bool (*)(sym::reader::Bytes, uint8_t*, size_t);
  const Fn fns[] = {&sym::decompress::zlib_by_zlib_library, &sym::decompress::zlib_by_libdeflate};
  // Runs both inflaters on `in` into `n` bytes: whether each succeeded, and what it gave.
  auto both = [&](const std::string& in, size_t n, std::string* out0 = nullptr) {
    bool ok[2];
    std::string got[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> buf(n + 1, 0xAA);
      ok[k] = fns[k](sym::reader::Bytes{reinterpret_cast<const uint8_t*>(in.data()), in.size()}, buf.data(), n);
      got[k].assign(reinterpret_cast<const char*>(buf.data()), n);
      EXPECT_EQ(buf[n], 0xAA) << "wrote past the buffer";
    }
    EXPECT_EQ(ok[0], ok[1]);
    if (ok[0] && ok[1]) EXPECT_TRUE(got[0] == got[1]);
    if (out0) *out0 = got[1];
    return ok[0] && ok[1];
  };
  int sections = 0;
  for (const char* f : {"gz", "zdebug"}) {
    const bool gnu = std::string(f) == "zdebug";
    const std::string file = read_file(d + "/" + f);
    auto o = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    ASSERT_TRUE(o.is_some());
    std::istringstream rows(shell_output("readelf -S -W " + d + "/" + f + " | grep ' \\.z*debug_'"));
    std::string row;
    while (std::getline(rows, row)) {
      std::istringstream h(row.substr(row.find(']') + 1));
      std::string name, type, addr, off, size;
      h >> name >> type >> addr >> off >> size;
      std::string want_name = gnu ? "." + name.substr(2) : name;
      SCOPED_TRACE(std::string(f) + " " + name);
      auto pb = po->section(want_name.c_str());
      const std::string want(reinterpret_cast<const char*>(pb.p), pb.n);
      const std::string sec = file.substr(std::stoul(off, nullptr, 16), std::stoul(size, nullptr, 16));
      if (gnu && sec.compare(0, 4, "ZLIB") != 0) continue;  // left uncompressed (too small to gain)
      if (!gnu && row.find(" C ") == std::string::npos && row.find("C ") == std::string::npos) continue;
      const std::string in = sec.substr(gnu ? 12 : 24);
      ++sections;
      std::string got;
      ASSERT_TRUE(both(in, want.size(), &got));
      EXPECT_TRUE(got == want);
      // Through the lazy path, with each inflater.
      for (bool zlib_library : {false, true}) {
        const bool was = sym::decompress::prefer_zlib_library(zlib_library);
        sym::Stash st;
        sym::reader::Bytes b = o->section(st, want_name.c_str());
        sym::decompress::prefer_zlib_library(was);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(b.p), b.n) == want) << zlib_library;
      }
      // Damage: truncated, the adler32 wrong, the stated size one off either way.
      std::string adler = in;
      adler.back() = static_cast<char>(adler.back() ^ 1);
      struct Bad { const char* what; std::string in; size_t n; };
      const Bad bad[] = {{"truncated by one", in.substr(0, in.size() - 1), want.size()},
                         {"no adler32", in.substr(0, in.size() - 4), want.size()},
                         {"half", in.substr(0, in.size() / 2), want.size()},
                         {"header only", in.substr(0, 2), want.size()},
                         {"empty", std::string(), want.size()},
                         {"adler32 wrong", adler, want.size()},
                         {"stated size short", in, want.size() - 1},
                         {"stated size long", in, want.size() + 1}};
      for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(both(b.in, b.n));
      }
      // Random damage: both refuse it alike (or, rarely, both inflate the same bytes).
      std::mt19937 rng(7);
      for (int i = 0; i < 60; ++i) {
        std::string m = in;
        for (int k = 0; k < 2; ++k) m[rng() % m.size()] = static_cast<char>(rng());
        both(m, want.size());
      }
    }
  }
  EXPECT_GE(sections, 6);
}

}  // namespace

namespace {

// The inflated sections of a stash share one block, which a dropped stash leaves to the next:
// the next stash's sections land in the same memory with the right bytes, and a section of that
// stash that fails to inflate is served as empty, never as what the block held before.
TEST(CompressedSections, TheBlockOfADroppedStashIsReusedWithoutItsOldBytes) {
  if (!shell_ok("command -v objcopy && command -v g++ && command -v readelf")) GTEST_SKIP() << "no toolchain";
  keel::testing::TempDir dir;
  const std::string d = dir.path();
  const std::vector<std::string> names = {".debug_info", ".debug_abbrev", ".debug_line"};
  const std::vector<std::string> want = build_compressed_copies(d, names);
  ASSERT_EQ(want.size(), names.size());
  struct File {
    const char* name;
    bool usable;
  } files[] = {{"gz", sym::decompress::have_zlib()}, {"zstd", sym::decompress::have_zstd()}};
  for (const File& f : files) {
    if (!f.usable) continue;
    SCOPED_TRACE(f.name);
    const std::string good = read_file(d + "/" + f.name);
    // The same file with .debug_info stated one byte longer than its stream inflates to (the
    // size field of its compression header), which both inflaters refuse.
    std::string bad = good;
    {
      std::istringstream h(shell_output("readelf -S -W " + d + "/" + f.name + " | grep ' .debug_info '"));
      std::string row;
      std::getline(h, row);
      std::istringstream cols(row.substr(row.find(']') + 1));
      std::string n, type, addr, off, size;
      cols >> n >> type >> addr >> off >> size;
      const size_t at = std::stoul(off, nullptr, 16) + 8;
      uint64_t stated;
      memcpy(&stated, bad.data() + at, 8);
      ASSERT_EQ(stated, want[0].size());
      ++stated;
      memcpy(&bad[at], &stated, 8);
    }
    // Reads every section of `file` through a fresh stash: the bytes, and where the block was.
    auto read_all = [&](const std::string& file, std::vector<std::string>& got) {
      auto o = sym::elf::Object::parse(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(file.data()), file.size()});
      sym::Stash st;
      std::vector<sym::Section> secs;
      for (auto& n : names) secs.push_back(o->section(st, n.c_str()));  // all registered first
      got.clear();
      for (auto& s : secs) {
        sym::reader::Bytes b = s.bytes();
        got.emplace_back(reinterpret_cast<const char*>(b.p), b.n);
      }
      return st.arena_base();
    };
    std::vector<std::string> got;
    const uint8_t* first = read_all(good, got);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(got, want);
    EXPECT_EQ(read_all(good, got), first);  // the same block again
    EXPECT_EQ(got, want);
    EXPECT_EQ(read_all(bad, got), first);  // the block still holds the good .debug_info
    EXPECT_TRUE(got[0].empty()) << got[0].size();
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[2], want[2]);
  }
}

}  // namespace
