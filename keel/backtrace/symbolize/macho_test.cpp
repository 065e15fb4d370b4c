// The Mach-O reader and symbolizer on real files made by the toolchain here: an executable with
// a debug map (object files beside it), one linked from an archive member, one with a .dSYM
// bundle (its object files gone), a universal file; each resolved at every byte of its code
// and compared with llvm-symbolizer-14 on a .dSYM made for the same file. Damaged copies give
// fewer symbols, never a crash.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keel/backtrace/symbolize/dwarf.hpp"
#include "keel/backtrace/symbolize/macho.hpp"
#include "keel/backtrace/symbolize/macho_mapping.hpp"
#include "keel/testing/testing.hpp"

namespace {

namespace sym = keel::std::backtrace_keel::symbolize;
using sym::macho_mapping::Mapping;

using keel::testing::have_tool;
using keel::testing::open_descriptor_count;
using keel::testing::read_file;
using keel::testing::shell_ok;
using keel::testing::shell_output;

const char* A_CPP = R"(
extern "C" int helper(int x);
namespace app {
static inline __attribute__((always_inline)) int twice(int x) { return helper(x) * 2; }
__attribute__((noinline)) int run(int x) {
  int r = twice(x);
  return r + 1;
}
}
int main(int argc, char** argv) { return app::run(argc) + helper(argc); }
)";
const char* B_C = R"(
int helper(int x) {
  volatile int y = x;
  if (y > 3) return y * 7;
  return y + 3;
}
)";

struct Row {
  std::string name, file;
  unsigned line = 0, col = 0;
  bool operator==(const Row& o) const { return name == o.name && file == o.file && line == o.line && col == o.col; }
};
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << r.name << " " << r.file << ":" << r.line << ":" << r.col;
}

std::vector<Row> keel_rows(Mapping& m, uint64_t addr) {
  std::vector<Row> out;
  m.resolve(addr, [&](const sym::Symbol& s) {
    Row r;
    if (auto n = s.name_bytes(); n.is_some()) r.name.assign(reinterpret_cast<const char*>(n->data()), n->len());
    if (s.filename_.is_some()) r.file.assign(reinterpret_cast<const char*>(s.filename_->data()), s.filename_->len());
    if (auto l = s.lineno(); l.is_some()) r.line = *l;
    if (auto c = s.colno(); c.is_some()) r.col = *c;
    out.push_back(r);
  });
  return out;
}

// llvm-symbolizer's frames for each address, with linkage names (as the files hold them).
std::vector<std::vector<Row>> oracle_rows(const std::string& obj, const std::vector<uint64_t>& addrs) {
  std::string cmd = "llvm-symbolizer-14 --no-demangle --obj=" + obj;
  for (auto a : addrs) {
    char b[32];
    snprintf(b, sizeof b, " 0x%llx", static_cast<unsigned long long>(a));
    cmd += b;
  }
  std::istringstream in(shell_output(cmd));
  std::vector<std::vector<Row>> out(1);
  std::string name, loc;
  while (std::getline(in, name)) {
    if (name.empty()) {
      out.emplace_back();
      continue;
    }
    std::getline(in, loc);
    Row r;
    r.name = name;
    auto c2 = loc.rfind(':'), c1 = loc.rfind(':', c2 - 1);
    r.file = loc.substr(0, c1);
    r.line = std::stoul(loc.substr(c1 + 1, c2 - c1 - 1));
    r.col = std::stoul(loc.substr(c2 + 1));
    if (r.file == "??") r.file.clear();
    out.back().push_back(r);
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

class MachO : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tool("clang-14") || !have_tool("ld64.lld-14") || !have_tool("dsymutil-14") || !have_tool("llvm-lipo-14") ||
        !have_tool("llvm-ar-14") || !have_tool("llvm-symbolizer-14"))
      return;
    dir_ = new keel::testing::TempDir();
    const std::string d = dir_->path();
    std::ofstream(d + "/a.cpp") << A_CPP;
    std::ofstream(d + "/b.c") << B_C;
    const std::string cc = "cd " + d + " && clang-14 -target x86_64-apple-macos11 -g -O1 -c ";
    const std::string ld = "cd " + d + " && ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _main ";
    bool built = shell_ok(cc + "a.cpp -o a.o") && shell_ok(cc + "b.c -o b.o") &&
                 shell_ok("cd " + d + " && llvm-ar-14 rc --format=darwin libb.a b.o") &&
                 shell_ok(ld + "a.o b.o -o app") && shell_ok(ld + "a.o libb.a -o app_ar") &&
                 shell_ok("cd " + d + " && llvm-lipo-14 -create app -output app_fat") &&
                 // The bundle variant: objects of its own, removed once the bundle is made.
                 shell_ok("mkdir -p " + d + "/ds && cd " + d + "/ds && cp ../a.cpp ../b.c . && " +
                    "clang-14 -target x86_64-apple-macos11 -g -O1 -c a.cpp -o a.o && " +
                    "clang-14 -target x86_64-apple-macos11 -g -O1 -c b.c -o b.o && " +
                    "ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _main a.o b.o -o app && " +
                    "dsymutil-14 app -o app.dSYM && rm a.o b.o") &&
                 // Oracles: bundles made for copies, elsewhere.
                 shell_ok("mkdir -p " + d + "/oracle && cd " + d + "/oracle && cp ../app ../app_ar . && " +
                    "dsymutil-14 app -o app.dSYM && dsymutil-14 app_ar -o app_ar.dSYM");
    if (!built) {
      delete dir_;
      dir_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "the Mach-O toolchain (clang-14, lld-14, llvm-14) is not installed";
  }
  static std::string path(const std::string& name) { return dir_->join(name); }

  // The addresses of every byte of the file's code (__TEXT,__text).
  static std::vector<uint64_t> code_addresses(const std::string& file) {
    std::istringstream in(shell_output("llvm-objdump-14 --section-headers " + file));
    std::string line;
    std::vector<uint64_t> out;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string idx, name, size, vma;
      l >> idx >> name >> size >> vma;
      if (name != "__text") continue;
      const uint64_t b = std::stoull(vma, nullptr, 16), n = std::stoull(size, nullptr, 16);
      for (uint64_t a = b; a < b + n; ++a) out.push_back(a);
      break;
    }
    return out;
  }

  static void agree(const std::string& file, const std::string& oracle, bool expect_dsym) {
    auto m = Mapping::make(path(file).c_str());
    ASSERT_TRUE(m.is_some());
    EXPECT_EQ((*m)->from_dsym(), expect_dsym);
    auto addrs = code_addresses(path(file));
    ASSERT_GT(addrs.size(), 16u);
    auto want = oracle_rows(path(oracle), addrs);
    ASSERT_EQ(want.size(), addrs.size());
    int with_lines = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
      SCOPED_TRACE(file + " at 0x" + std::to_string(addrs[i]));
      auto got = keel_rows(**m, addrs[i]);
      EXPECT_EQ(got, want[i]);
      with_lines += !got.empty() && got[0].line != 0;
    }
    // All but the padding between functions has a line.
    EXPECT_GE(with_lines, static_cast<int>(addrs.size()) - 8);
  }

  static keel::testing::TempDir* dir_;
};
keel::testing::TempDir* MachO::dir_ = nullptr;

TEST_F(MachO, EveryLayoutAgreesWithLlvmSymbolizer) {
  struct Case {
    const char *file, *oracle;
    bool dsym;
  } cases[] = {
      {"app", "oracle/app", false},      // debug map: the object files beside it
      {"app_ar", "oracle/app_ar", false},  // debug map naming libb.a(b.o)
      {"app_fat", "oracle/app", false},  // universal file holding the same image
      {"ds/app", "ds/app", true},        // .dSYM bundle, object files gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    agree(c.file, c.oracle, c.dsym);
  }
}

TEST_F(MachO, BundleMustMatchByUuid) {
  const std::string d = path("ds");
  auto addrs = code_addresses(d + "/app");
  auto names_only = [&](const char* layout) {
    SCOPED_TRACE(layout);
    auto m = Mapping::make((d + "/app").c_str());
    ASSERT_TRUE(m.is_some());
    EXPECT_FALSE((*m)->from_dsym());
    for (auto a : addrs) {
      auto got = keel_rows(**m, a);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0].name == "main" || got[0].name == "_ZN3app3runEi" || got[0].name == "helper") << got[0].name;
      EXPECT_EQ(got[0].line, 0u);
    }
  };
  // Without the bundle only the symbol table names functions.
  ASSERT_TRUE(shell_ok("mv " + d + "/app.dSYM " + d + "/keep.off"));
  names_only("without a bundle");
  // A bundle of another build (another UUID) beside it is ignored.
  ASSERT_TRUE(shell_ok("mkdir -p " + d + "/o0 && cd " + d + "/o0 && " +
                 "clang-14 -target x86_64-apple-macos11 -g -O0 -c ../a.cpp -o a.o && " +
                 "clang-14 -target x86_64-apple-macos11 -g -O0 -c ../b.c -o b.o && " +
                 "ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _main a.o b.o -o other && " +
                 "dsymutil-14 other -o ../other.dSYM"));
  names_only("with a bundle of another build");
  // The same at the name the toolchain gives the image's own bundle (tried before listing).
  const std::string dw = d + "/app.dSYM/Contents/Resources/DWARF/";
  ASSERT_TRUE(shell_ok("mv " + d + "/other.dSYM " + d + "/app.dSYM && mv " + dw + "other " + dw + "app"));
  names_only("with another build's bundle at the usual name");
  // The matching bundle under another name is still found by listing the directory.
  ASSERT_TRUE(shell_ok("mv " + d + "/keep.off " + d + "/z.dSYM"));
  {
    auto m = Mapping::make((d + "/app").c_str());
    ASSERT_TRUE(m.is_some());
    EXPECT_TRUE((*m)->from_dsym());
    EXPECT_GT(keel_rows(**m, addrs[addrs.size() / 2])[0].line, 0u);
  }
  ASSERT_TRUE(shell_ok("rm -rf " + d + "/app.dSYM " + d + "/o0 && mv " + d + "/z.dSYM " + d + "/app.dSYM"));
  auto m = Mapping::make((d + "/app").c_str());
  ASSERT_TRUE(m.is_some());
  EXPECT_TRUE((*m)->from_dsym());
}

TEST_F(MachO, ObjectFilesLoadOnlyWhenAnAddressFallsIntoThem) {
  auto m = Mapping::make(path("app").c_str());
  ASSERT_TRUE(m.is_some());
  EXPECT_FALSE((*m)->has_debug_info());
  EXPECT_EQ((*m)->object().object_paths().size(), 2u);
  EXPECT_EQ((*m)->objects_tried(), 0u);
  auto addrs = code_addresses(path("app"));
  (void)keel_rows(**m, addrs[0]);
  EXPECT_EQ((*m)->objects_tried(), 1u);
  // Nothing below the code and past its end resolves through the map.
  EXPECT_TRUE((*m)->object().search_object_map(addrs.front() - 1).is_none());
  EXPECT_TRUE((*m)->object().search_object_map(addrs.back() + 1).is_none());
}

TEST_F(MachO, ArchiveMembersInBothNameFormats) {
  const std::string d = dir_->path();
  ASSERT_TRUE(shell_ok("cd " + d + " && cp b.o a_member_with_a_long_name.o && llvm-ar-14 rc --format=gnu libg.a a.o "
                 "a_member_with_a_long_name.o && llvm-ar-14 rc --format=darwin libd.a a.o a_member_with_a_long_name.o"));
  const std::string member = read_file(path("b.o"));
  for (const char* ar : {"libg.a", "libd.a", "libb.a"}) {
    SCOPED_TRACE(ar);
    std::string data = read_file(path(ar));
    sym::reader::Bytes b{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
    const std::string name = std::string(ar) == "libb.a" ? "b.o" : "a_member_with_a_long_name.o";
    auto m = sym::macho::archive_member(b, sym::reader::Bytes{reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    ASSERT_TRUE(m.is_some());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->p), m->n).substr(0, member.size()), member);
    const std::string missing = "c.o";
    EXPECT_TRUE(sym::macho::archive_member(b, sym::reader::Bytes{reinterpret_cast<const uint8_t*>(missing.data()), 3}).is_none());
  }
  struct Split {
    const char *path, *archive, *member;
  } splits[] = {{"/x/lib.a(m.o)", "/x/lib.a", "m.o"}, {"/x/m.o", nullptr, nullptr}, {"(m.o)", nullptr, nullptr},
                {"/x/lib.a(m(1).o)", "/x/lib.a", "m(1).o"}};
  for (const Split& s : splits) {
    SCOPED_TRACE(s.path);
    sym::reader::Bytes a, mem;
    const bool split = sym::macho::split_archive_member(
        sym::reader::Bytes{reinterpret_cast<const uint8_t*>(s.path), strlen(s.path)}, &a, &mem);
    ASSERT_EQ(split, s.archive != nullptr);
    if (!split) continue;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.p), a.n), s.archive);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem.p), mem.n), s.member);
  }
}

TEST_F(MachO, SectionNamesAndHeaders) {
  std::string data = read_file(path("ds/app.dSYM/Contents/Resources/DWARF/app"));
  sym::reader::Bytes b{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  sym::reader::Bytes image;
  auto h = sym::macho::find_header(b, &image);
  ASSERT_TRUE(h.is_some());
  auto o = sym::macho::Object::parse(*h, image);
  ASSERT_TRUE(o.is_some());
  // ".debug_info" finds "__debug_info"; the exact name works too; an absent one is empty.
  EXPECT_FALSE(o->section(".debug_info").empty());
  EXPECT_EQ(o->section(".debug_info").p, o->section("__debug_info").p);
  EXPECT_TRUE(o->section(".debug_nothing").empty());
  // The bundle's UUID is the executable's (what matching relies on), and llvm-dwarfdump agrees.
  std::string exe = read_file(path("ds/app"));
  sym::reader::Bytes eb{reinterpret_cast<const uint8_t*>(exe.data()), exe.size()}, eimage;
  auto eh = sym::macho::find_header(eb, &eimage);
  ASSERT_TRUE(eh.is_some());
  auto u1 = sym::macho::uuid(*h, image), u2 = sym::macho::uuid(*eh, eimage);
  ASSERT_TRUE(u1.is_some() && u2.is_some());
  EXPECT_EQ(0, memcmp(u1->p, u2->p, 16));
  std::string dump = shell_output("llvm-dwarfdump-14 --uuid " + path("ds/app"));
  char hex[40];
  snprintf(hex, sizeof hex, "%02X%02X%02X%02X-%02X%02X", u2->p[0], u2->p[1], u2->p[2], u2->p[3], u2->p[4], u2->p[5]);
  EXPECT_NE(dump.find(hex), std::string::npos) << dump;
  // Headers that are not x86-64 Mach-O little-endian: refused.
  const unsigned char bad[][8] = {{0xcf, 0xfa, 0xed, 0xfe, 0, 0, 0, 0},  // MH_CIGAM_64 read as native: other byte order
                                  {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 1},  // fat, one record, cut off
                                  {0x7f, 'E', 'L', 'F', 2, 1, 1, 0}};
  for (auto& x : bad) {
    std::string s(reinterpret_cast<const char*>(x), 8);
    if (x[0] == 0xcf) s = std::string("\xfe\xed\xfa\xcf", 4) + std::string(28, '\0');
    EXPECT_TRUE(sym::macho::find_header(sym::reader::Bytes{reinterpret_cast<const uint8_t*>(s.data()), s.size()}, &image)
                    .is_none());
  }
}

// Damaged files: every truncation on a grid and random byte changes over each layout; parsing
// and lookups end, and every name handed out lies inside the input.
TEST_F(MachO, DamagedFilesGiveFewerSymbolsNeverACrash) {
  std::mt19937 rng(17);
  for (const char* f : {"app", "app_fat", "a.o", "libb.a", "ds/app.dSYM/Contents/Resources/DWARF/app"}) {
    SCOPED_TRACE(f);
    const std::string orig = read_file(path(f));
    ASSERT_FALSE(orig.empty());
    auto probe = [&](const std::string& data) {
      sym::reader::Bytes b{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
      auto inside = [&](sym::reader::Bytes x) {
        if (x.n) ASSERT_TRUE(x.p >= b.p && x.p + x.n <= b.p + b.n);
      };
      sym::reader::Bytes image = b;
      if (auto m = sym::macho::archive_member(b, sym::reader::Bytes{reinterpret_cast<const uint8_t*>("b.o"), 3}); m.is_some()) {
        inside(*m);
        image = *m;
      }
      sym::reader::Bytes img;
      auto h = sym::macho::find_header(image, &img);
      if (h.is_none()) return;
      auto o = sym::macho::Object::parse(*h, img);
      if (o.is_none()) return;
      for (const auto& s : o->syms()) inside(s.name);
      sym::dwarf::Sections s{o->section(".debug_info"),     o->section(".debug_abbrev"),   o->section(".debug_line"),
                             o->section(".debug_str"),      o->section(".debug_line_str"), o->section(".debug_ranges"),
                             o->section(".debug_rnglists"), o->section(".debug_str_offsets"), o->section(".debug_addr")};
      s.zero_is_code = o->is_object();
      auto cx = sym::dwarf::Context::make(s);
      for (uint64_t a = 0x100000300; a < 0x100000400; a += 3) {
        if (auto n = o->search_symtab(a); n.is_some()) inside(*n);
        (void)o->search_object_map(a);
        if (cx.is_some()) (*cx)->find_frames(a, [&](const sym::dwarf::FoundFrame& fr) { inside(fr.name); });
      }
    };
    for (size_t n = 0; n < orig.size(); n += orig.size() / 97 + 1) probe(orig.substr(0, n));
    for (int i = 0; i < 300; ++i) {
      std::string d = orig;
      for (int k = 0; k < 4; ++k) d[rng() % d.size()] = static_cast<char>(rng());
      probe(d);
    }
  }
}

// A bundle whose name is not UTF-8 is no bundle, even at the name the toolchain would give it.
TEST_F(MachO, BundleNamesMustBeUtf8) {
  const std::string d = path("latin1");
  const std::string name = "app\xe9";  // "appé" in Latin-1
  const std::string dw = d + "/" + name + ".dSYM/Contents/Resources/DWARF/";
  ASSERT_TRUE(shell_ok("mkdir -p '" + d + "' && cp " + path("app") + " '" + d + "/" + name + "' && cp -r " +
                       path("oracle/app.dSYM") + " '" + d + "/" + name + ".dSYM' && mv '" + dw + "app' '" + dw + name + "'"));
  auto m = Mapping::make((d + "/" + name).c_str());
  ASSERT_TRUE(m.is_some());
  EXPECT_FALSE((*m)->from_dsym());
  // The same bundle under a UTF-8 name is found.
  ASSERT_TRUE(shell_ok("cd '" + d + "' && mv '" + name + "' app && mv '" + name + ".dSYM' app.dSYM && mv 'app.dSYM/Contents/Resources/DWARF/" + name + "' app.dSYM/Contents/Resources/DWARF/app"));
  auto u = Mapping::make((d + "/app").c_str());
  ASSERT_TRUE(u.is_some());
  EXPECT_TRUE((*u)->from_dsym());
}

// The offline tool: file and addresses in, frames out in the backtrace's line layout.
TEST_F(MachO, ExampleSymbolizerPrintsTheBacktraceLayout) {
  const std::string tool = std::string(KEEL_BINARY_DIR) + "/macho_symbolize";
  if (!shell_ok("test -x " + tool)) GTEST_SKIP() << "examples not built";
  auto addrs = code_addresses(path("app_fat"));
  auto want = oracle_rows(path("oracle/app"), {addrs[0], addrs[1]});
  char a[64];
  snprintf(a, sizeof a, " 0x%llx =0x%llx 0x10", static_cast<unsigned long long>(addrs[0] + 1),
           static_cast<unsigned long long>(addrs[1]));
  const std::string out = shell_output(tool + " " + path("app_fat") + a);
  // Frame 0 is looked up at its address minus one (a return address), frame 1 exactly; frame
  // 2 lies in no function.
  std::string expect;
  for (int f = 0; f < 2; ++f) {
    for (size_t s = 0; s < want[f].size(); ++s) {
      const Row& r = want[f][s];
      char b[512];
      std::string name = shell_output("llvm-cxxfilt-14 " + r.name);
      name.pop_back();
      // The short form prints the demangled name without its parameter list; no column 0.
      name = name.substr(0, name.find('('));
      snprintf(b, sizeof b, "%s%s\n             at %s:%u", s == 0 ? (f == 0 ? "   0: " : "   1: ") : "      ",
               name.c_str(), r.file.c_str(), r.line);
      expect += b;
      if (r.col) expect += ":" + std::to_string(r.col);
      expect += "\n";
    }
  }
  expect += "   2: <unknown>\n";
  EXPECT_EQ(out, expect);
}

TEST_F(MachO, NoDescriptorLeaks) {
  const int before = open_descriptor_count();
  for (const char* f : {"app", "app_ar", "ds/app", "a.o", "missing"}) {
    auto m = Mapping::make(path(f).c_str());
    if (m.is_some()) {
      for (auto a : code_addresses(path("app"))) (void)keel_rows(**m, a);
    }
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
