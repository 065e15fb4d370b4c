// The printed layout of frame lines, file names relative to the current directory, symbol names
// (demangled or shown lossily) and the demangler's two forms.
#include "keel/backtrace/print.hpp"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keel/alloc/string.hpp"
#include "keel/backtrace/symbolize/demangle.hpp"
#include "keel/keel.hpp"
#include "keel/std/sys_common/backtrace.hpp"
#include "keel/testing/testing.hpp"

namespace bk = keel::std::backtrace_keel;
using bk::print::PrintFmt;
using bk::symbolize::SymbolName;
using bk::types::BytesOrWideString;
using keel::core::option::None;
using keel::core::option::Option;

namespace {

// The result only views the string, so the string must outlive every use of it; the tests below
// keep their paths and names in named objects for that reason.
keel::core::slice::Slice<const keel::u8> bytes(const std::string& s) {
  return keel::core::slice::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(s.data()), s.size());
}

keel::core::fmt::Result print_plain(void*, keel::core::fmt::Formatter& f, const BytesOrWideString& file) {
  return keel::core::fmt::Display<keel::core::str::lossy::Display>::fmt(keel::core::str::lossy::Utf8Chunks(file.bytes).display(), f);
}

struct Line {
  keel::usize ip;
  Option<std::string> name;
  Option<std::string> file;
  Option<keel::u32> line, col;
};

// Prints frames of lines (each inner vector one frame, its symbols in order).
std::string print(PrintFmt fmt, const std::vector<std::vector<Line>>& frames) {
  keel::String out;
  keel::alloc::string::StringSink sink(out);
  keel::core::fmt::Formatter f(sink);
  bk::print::BacktraceFmt bt(f, fmt, &print_plain, nullptr);
  for (const auto& frame : frames) {
    // The printer must be created once per frame, inside this loop: its destructor advances the
    // frame number, and its symbol count is what indents the second and later symbols.
    auto ff = bt.frame();
    for (const Line& l : frame) {
      Option<SymbolName> name;
      if (l.name.is_some()) name = SymbolName(bytes(*l.name));
      Option<BytesOrWideString> file;
      if (l.file.is_some()) file = BytesOrWideString::from_bytes(bytes(*l.file));
      EXPECT_TRUE(ff.print_raw_with_column(l.ip, name, file, l.line, l.col).is_ok());
    }
  }
  return std::string(out.as_str());
}

}  // namespace

TEST(PrintLayout, ShortAndFullLines) {
  // Frame 0 has an inlined second symbol, frame 1 has no name, frame 2 has address 0, and frame 3
  // has a file without a line, for which no location is printed.
  const std::vector<std::vector<Line>> frames = {
      {{0x1234, Option<std::string>(std::string("_ZN2ns3runEi")), Option<std::string>(std::string("/w/a.cpp")), 12u, 5u},
       {0x1234, Option<std::string>(std::string("inner")), Option<std::string>(std::string("/w/b.hpp")), 7u, None}},
      {{0xabcdef, None, None, None, None}},
      {{0, Option<std::string>(std::string("zero")), None, None, None}},
      {{0x10, Option<std::string>(std::string("no_line")), Option<std::string>(std::string("/w/c.cpp")), None, None}},
  };
  EXPECT_EQ(print(PrintFmt::Short, frames),
            "   0: ns::run\n"
            "             at /w/a.cpp:12:5\n"
            "      inner\n"
            "             at /w/b.hpp:7\n"
            "   1: <unknown>\n"
            // ip 0 prints nothing in the short form (the number is still used).
            "   3: no_line\n");
  // The address is padded to 18 columns, enough for 0x and 16 digits, so names start at column 6 +
  // 18 + 3 = 27, counted from zero, and "inner" is indented to match. Address 0 is printed here,
  // as 0x0.
  EXPECT_EQ(print(PrintFmt::Full, frames),
            "   0:             0x1234 - ns::run(int)\n"
            "                               at /w/a.cpp:12:5\n"
            "                           inner\n"
            "                               at /w/b.hpp:7\n"
            "   1:           0xabcdef - <unknown>\n"
            "   2:                0x0 - zero\n"
            "   3:               0x10 - no_line\n");
}

TEST(PrintLayout, OutputFilename) {
  struct Case {
    const char* path;
    PrintFmt fmt;
    const char* cwd;  // nullptr: unknown
    const char* shown;
  };
  // Under /w the prefix is cut from /w/src/a.cpp and ./ is put before src/a.cpp, with or without a
  // slash after the directory. This happens in the short form only, and only with a known
  // directory. A path equal to the directory leaves nothing to show after the cut, so it stays
  // whole, as does a path that is already relative.
  for (const Case& c : std::vector<Case>{
           {"/w/src/a.cpp", PrintFmt::Short, "/w", "./src/a.cpp"},
           {"/w/src/a.cpp", PrintFmt::Short, "/w/", "./src/a.cpp"},
           {"/w/src/a.cpp", PrintFmt::Full, "/w", "/w/src/a.cpp"},
           {"/w/src/a.cpp", PrintFmt::Short, nullptr, "/w/src/a.cpp"},
           // By whole components only.
           {"/wx/a.cpp", PrintFmt::Short, "/w", "/wx/a.cpp"},
           {"/w", PrintFmt::Short, "/w", "/w"},
           {"src/a.cpp", PrintFmt::Short, "/w", "src/a.cpp"},
           {"/a.cpp", PrintFmt::Short, "/", "./a.cpp"},
           // A rest that is not UTF-8 keeps the whole path, shown lossily.
           {"/w/\xff.cpp", PrintFmt::Short, "/w", "/w/\xEF\xBF\xBD.cpp"},
       }) {
    SCOPED_TRACE(std::string(c.path) + " in " + (c.cwd ? c.cwd : "?"));
    keel::String out;
    keel::alloc::string::StringSink sink(out);
    keel::core::fmt::Formatter f(sink);
    Option<keel::core::slice::Slice<const keel::u8>> cwd;
    // cwd only views this string, so it needs a named owner that lives until the call. An unknown
    // directory stays None, which differs from an empty path.
    std::string cwd_s = c.cwd ? c.cwd : "";
    if (c.cwd) cwd = bytes(cwd_s);
    std::string p = c.path;
    ASSERT_TRUE(keel::std::sys_common::backtrace::output_filename(f, BytesOrWideString::from_bytes(bytes(p)), c.fmt, cwd).is_ok());
    EXPECT_EQ(std::string(out.as_str()), c.shown);
  }
  keel::String out;
  keel::alloc::string::StringSink sink(out);
  keel::core::fmt::Formatter f(sink);
  BytesOrWideString wide;
  wide.kind = BytesOrWideString::Kind::Wide;
  ASSERT_TRUE(keel::std::sys_common::backtrace::output_filename(f, wide, PrintFmt::Short, None).is_ok());
  EXPECT_EQ(std::string(out.as_str()), "<unknown>");
}

TEST(SymbolNames, LossyAndDemangledDisplay) {
  struct Case {
    std::string bytes;
    const char* display;
    const char* alternate;
    const char* debug;
  };
  // A lone 0xff becomes one replacement character, and so do the two bytes of the cut-off sequence
  // e2 82, while the debug form escapes each bad byte by itself. The literal is split before "cd"
  // because a hex escape takes every hex digit that follows it, c and d included.
  for (const Case& c : std::vector<Case>{
           {std::string("ab\xff" "cd"), "ab\xEF\xBF\xBD" "cd", "ab\xEF\xBF\xBD" "cd", "\"ab\\xFFcd\""},
           {std::string("ab\xe2\x82"), "ab\xEF\xBF\xBD", "ab\xEF\xBF\xBD", "\"ab\\xE2\\x82\""},
           {"plain_c_name", "plain_c_name", "plain_c_name", "\"plain_c_name\""},
           {"_ZN4core3fmt5write17h0123456789abcdefE", "core::fmt::write::h0123456789abcdef", "core::fmt::write",
            "\"core::fmt::write::h0123456789abcdef\""},
           {"_ZN2ns1fIiEEvT_", "void ns::f<int>(int)", "void ns::f<int>", "\"void ns::f<int>(int)\""},
       }) {
    SCOPED_TRACE(c.display);
    SymbolName n(bytes(c.bytes));
    EXPECT_EQ(std::string(keel::format("{}", n).as_str()), c.display);
    // The alternate form drops the hash of a legacy name and the parameter list of a C++ one; the
    // return type and template arguments stay.
    EXPECT_EQ(std::string(keel::format("{:#}", n).as_str()), c.alternate);
    EXPECT_EQ(std::string(keel::format("{:?}", n).as_str()), c.debug);
  }
}

TEST(Demangler, LegacySchemeAndItanium) {
  namespace dm = bk::symbolize::demangle;
  struct Case {
    const char* mangled;
    const char* full;  // nullptr: not demangled
    const char* alternate;
  };
  // A legacy name ends in 17h: the component is 17 characters long, h and 16 hex digits. Its
  // escapes turn back into punctuation, $LT$ into < and .. into ::, and a suffix such as .llvm.123
  // is discarded. For C++ names the alternate form loses the outer parameters and a trailing const
  // but keeps the (int) inside the lambda's name. In _ZN3foo17h0123E the length promises 17
  // characters where 6 remain, so neither scheme accepts it.
  for (const Case& c : std::vector<Case>{
           {"_ZN3std2io5stdio6_print17h1b2c3d4e5f607182E", "std::io::stdio::_print::h1b2c3d4e5f607182", "std::io::stdio::_print"},
           {"_ZN4core3ptr46drop_in_place$LT$alloc..vec..Vec$LT$u8$GT$$GT$17h0000000000000000E",
            "core::ptr::drop_in_place<alloc::vec::Vec<u8>>::h0000000000000000", "core::ptr::drop_in_place<alloc::vec::Vec<u8>>"},
           {"_ZN5hello31main$u7b$$u7b$closure$u7d$$u7d$17haaaaaaaaaaaaaaaaE.llvm.123",
            "hello::main{{closure}}::haaaaaaaaaaaaaaaa", "hello::main{{closure}}"},
           {"_ZN2ns3Foo3barEv", "ns::Foo::bar()", "ns::Foo::bar"},
           {"_ZNK2ns3Foo3bazERKi", "ns::Foo::baz(int const&) const", "ns::Foo::baz"},
           {"_ZN2ns3FooclEi", "ns::Foo::operator()(int)", "ns::Foo::operator()"},
           {"_ZN2nsltERKNS_1AES2_", "ns::operator<(ns::A const&, ns::A const&)", "ns::operator<"},
           {"_ZZ4mainENKUliE_clEi", "main::{lambda(int)#1}::operator()(int) const", "main::{lambda(int)#1}::operator()"},
           {"_Z3fooi.cold", "foo(int) [clone .cold]", "foo"},
           {"main", nullptr, nullptr},
           {"_Z", nullptr, nullptr},
           {"_ZN3foo17h0123E", nullptr, nullptr},  // hash too short, and not a C++ name either
       }) {
    SCOPED_TRACE(c.mangled);
    auto d = dm::try_demangle(keel::Str(c.mangled));
    if (!c.full) {
      EXPECT_TRUE(d.is_none());
      continue;
    }
    ASSERT_TRUE(d.is_some());
    EXPECT_EQ(std::string(d->full.as_str()), c.full);
    EXPECT_EQ(std::string(d->alternate.as_str()), c.alternate);
    // The full form of a C++ name is the C++ runtime's.
    int status = 0;
    char* oracle = abi::__cxa_demangle(c.mangled, nullptr, nullptr, &status);
    // Legacy names are also well-formed C++ names, but the runtime leaves escapes such as $LT$ as
    // they are, so they are kept out of the comparison.
    if (status == 0 && std::string(c.mangled).find("17h") == std::string::npos) EXPECT_EQ(std::string(d->full.as_str()), oracle);
    free(oracle);
  }
}

// A frame that resolved to nothing but its image prints the image and the offset in it, so that
// the address can be resolved later (llvm-symbolizer --obj=IMAGE OFFSET).
TEST(PrintLayout, ImageAndOffsetOfAnUnresolvedFrame) {
  const std::string image = "/usr/lib/libx.so";
  bk::symbolize::Symbol s;
  s.addr_ = 0x7f0000001235;
  s.module_ = keel::core::option::Some(bytes(image));
  s.module_offset_ = 0x1235;
  auto frame = bk::backtrace::Frame::cloned(0x7f0000001235, 0, 0x7f0000001235);
  for (PrintFmt fmt : {PrintFmt::Short, PrintFmt::Full}) {
    keel::String out;
    keel::alloc::string::StringSink sink(out);
    keel::core::fmt::Formatter f(sink);
    bk::print::BacktraceFmt bt(f, fmt, &print_plain, nullptr);
    {
      // The inner block ends the printer's life, and only that moves frame_index to the 1 expected
      // below.
      auto ff = bt.frame();
      ASSERT_TRUE(ff.symbol(frame, s).is_ok());
    }
    EXPECT_EQ(std::string(out.as_str()), fmt == PrintFmt::Short ? "   0: <unknown> (/usr/lib/libx.so+0x1235)\n"
                                                                : "   0:     0x7f0000001235 - <unknown> (/usr/lib/libx.so+0x1235)\n");
    EXPECT_EQ(bt.frame_index(), 1u);
  }
  // With the image's build ID, in lowercase hexadecimal, every byte two digits.
  const std::string id("\x00\x5f\xa0\x0b\xff", 5);
  // The ID was built with an explicit length of 5, since its first byte is zero and would end a C
  // string at once. The bytes 00 and 0b show that leading zeros are kept.
  s.build_id_ = keel::core::option::Some(bytes(id));
  keel::String out;
  keel::alloc::string::StringSink sink(out);
  keel::core::fmt::Formatter f(sink);
  bk::print::BacktraceFmt bt(f, PrintFmt::Short, &print_plain, nullptr);
  {
    auto ff = bt.frame();
    ASSERT_TRUE(ff.symbol(frame, s).is_ok());
  }
  EXPECT_EQ(std::string(out.as_str()), "   0: <unknown> (/usr/lib/libx.so+0x1235) [build-id 005fa00bff]\n");
}

// A real program stripped of every symbol prints its own frames as image, offset and build ID;
// each offset is where llvm-symbolizer finds the function in the program as built, and the
// build ID is the one readelf reads. A program linked without a build ID prints the line without.
TEST(PrintLayout, StrippedProgramFramesNameImageOffsetAndBuildId) {
  if (!keel::testing::shell_ok("command -v g++ && command -v objcopy && command -v readelf && command -v llvm-symbolizer-14"))
    GTEST_SKIP() << "no toolchain";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the probe is built plain and cannot load a sanitized libkeel";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the probe is built plain and cannot load a sanitized libkeel";
#endif
#endif
  keel::testing::TempDir dir;
  // noinline keeps each probe in a frame of its own, and the empty asm after the calls to them
  // stops the compiler from making tail calls, which would remove the caller's frame. extern "C"
  // makes the linkage names plain, so they can be compared as written.
  std::ofstream(dir.join("p.cpp")) << R"(
#include <cstdio>
#include "keel/alloc/string.hpp"
#include "keel/keel.hpp"
#include "keel/std/sys_common/backtrace.hpp"
namespace bt = keel::std::sys_common::backtrace;
extern "C" __attribute__((noinline)) void probe_leaf() {
  keel::String out;
  keel::alloc::string::StringSink sink(out);
  if (bt::print(sink, bt::PrintFmt::Full).is_err()) return;
  fwrite(out.as_str().data(), 1, out.len(), stdout);
}
extern "C" __attribute__((noinline)) void probe_mid() { probe_leaf(); __asm__ volatile(""); }
int main() { probe_mid(); __asm__ volatile(""); return 0; }
)";
  for (bool with_id : {true, false}) {
    SCOPED_TRACE(with_id);
    const std::string exe = dir.join(with_id ? "with_id" : "without_id");
    // Two files come out: the .full one keeps symbols and debug information for the symbolizer,
    // and the stripped copy is the one that runs. Stripping does not move code, so an offset
    // printed by the copy is valid in the full file.
    ASSERT_TRUE(keel::testing::shell_ok("g++ -std=c++20 -O1 -g -I" KEEL_SOURCE_DIR " " + dir.join("p.cpp") + " -o " + exe +
                                        ".full -L" KEEL_BINARY_DIR " -lkeel -Wl,-rpath," KEEL_BINARY_DIR +
                                        (with_id ? " -Wl,--build-id=sha1" : " -Wl,--build-id=none") +
                                        " && objcopy --strip-all " + exe + ".full " + exe));
    // sed reduces the note to the hex digits alone; without a build ID it prints nothing and id
    // stays empty.
    std::string id = keel::testing::shell_output("readelf -n " + exe + " | sed -n 's/.*Build ID: *//p'");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    EXPECT_EQ(id.empty(), !with_id);
    const std::string out = keel::testing::shell_output(exe);
    ASSERT_NE(out.find("stack backtrace:"), std::string::npos) << out;
    // "   N:     0x... - <unknown> (EXE+0xOFFSET)" and, with an ID, " [build-id HEX]".
    const std::string head = "<unknown> (" + exe + "+0x";
    std::vector<std::string> names;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find(head);
      // Frames in other images, such as the library itself, do not carry this path and are passed
      // over.
      if (at == std::string::npos) continue;
      const size_t close = line.find(')', at);
      ASSERT_NE(close, std::string::npos) << line;
      const unsigned long offset = std::stoul(line.substr(at + head.size(), close - at - head.size()), nullptr, 16);
      // The comparison covers the rest of the line, so anything extra after the parenthesis fails,
      // as does a build ID in the round linked without one.
      EXPECT_EQ(line.substr(close + 1), with_id ? " [build-id " + id + "]" : "") << line;
      char a[32];
      // A printed offset is a return address, the instruction after the call, which may already
      // belong to another function. One less falls inside the call: 0x1235 is looked up as 0x1234.
      snprintf(a, sizeof a, "0x%lx", offset - 1);
      names.push_back(keel::testing::shell_output("llvm-symbolizer-14 --functions=linkage --obj=" + exe + ".full " + a +
                                                  " | head -1"));
    }
    // Start-up code that calls main may add frames of this image, so there is only a lower bound,
    // and the first three are checked, innermost first.
    ASSERT_GE(names.size(), 3u) << out;
    EXPECT_EQ(names[0], "probe_leaf\n") << out;
    EXPECT_EQ(names[1], "probe_mid\n") << out;
    EXPECT_EQ(names[2], "main\n") << out;
  }
}
