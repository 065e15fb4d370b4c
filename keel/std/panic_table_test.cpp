// The table of every panicking operation (tests/helpers/panic_rows.hpp), each row three ways:
// under catch_unwind, as a spawned thread's function (the joiner gets the payload), and as the
// entry function of a helper process (exit code 101, the report on standard error). Each way
// checks the payload's text and that every value the row made was dropped.
#include <gtest/gtest.h>

#include <string>

#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/testing/testing.hpp"
#include "tests/helpers/panic_rows.hpp"

namespace {

using panic_rows::live;
using panic_rows::ROWS;

std::string text_of(const keel::std::panic::Payload& p) {
  auto s = keel::std::panic::payload_str(p);
  return s.is_some() ? std::string(static_cast<std::string_view>(*s)) : std::string("<not text>");
}

// The default hook prints each report; the table makes many on purpose.
struct QuietHook {
  QuietHook() {
    keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  }
  ~QuietHook() { (void)keel::std::panicking::take_hook(); }
};

TEST(PanicTable, EveryRowUnwindsToCatchUnwind) {
  QuietHook quiet;
  for (const auto& row : ROWS) {
    SCOPED_TRACE(row.name);
    long before = live.load();
    auto r = keel::std::panic::catch_unwind([&] { row.run(); });
    ASSERT_TRUE(r.is_err()) << "did not panic";
    EXPECT_EQ(text_of(r.unwrap_err()), row.message);
    EXPECT_EQ(live.load(), before) << "values leaked or dropped twice";
  }
}

TEST(PanicTable, EveryRowGivesItsPayloadToTheJoiner) {
  QuietHook quiet;
  for (const auto& row : ROWS) {
    SCOPED_TRACE(row.name);
    long before = live.load();
    auto run = row.run;
    auto h = keel::std::thread::spawn([run] { run(); });
    auto r = std::move(h).join();
    ASSERT_TRUE(r.is_err()) << "did not panic";
    EXPECT_EQ(text_of(r.unwrap_err()), row.message);
    EXPECT_EQ(live.load(), before) << "values leaked or dropped twice";
  }
}

TEST(PanicTable, EveryRowAsTheEntryFunctionExits101) {
  std::string helper = keel::testing::helper_path("panic_table");
  for (const auto& row : ROWS) {
    SCOPED_TRACE(row.name);
    auto p = keel::testing::run_process(helper, {row.name});
    EXPECT_TRUE(p.exited()) << "signal " << p.signal << "\n" << p.err;
    EXPECT_EQ(p.exit_code, 101) << p.err;
    EXPECT_NE(p.err.find(std::string("panicked at '") + row.message + "'"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("terminate"), std::string::npos) << p.err;
  }
}

// Operators take their operand as Located<T>, so a panic names the line of the expression in
// the caller's file, not the library's header.
TEST(PanicLocation, OperatorsNameTheCallersLine) {
  static std::string file;
  static keel::u32 line;
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo& info) {
    const auto& loc = info.location().unwrap();
    file = std::string(static_cast<std::string_view>(loc.file()));
    line = loc.line;
  });
  using keel::core::time::Duration;
  keel::alloc::vec::Vec<int> v;
  v.push(1);
  const auto& cv = v;
  keel::core::slice::Slice<int> s = v;
  auto b = panic_rows::three().into_boxed_slice();
  Duration d = Duration::from_secs(1);
  struct Case {
    void (*op)(keel::alloc::vec::Vec<int>&, const keel::alloc::vec::Vec<int>&, keel::core::slice::Slice<int>,
               keel::alloc::boxed::Box<panic_rows::Tracked[]>&, Duration&);
    int line;
  } cases[] = {
      {[](auto& v, auto&, auto, auto&, auto&) { (void)v[5]; }, __LINE__},
      {[](auto&, auto& cv, auto, auto&, auto&) { (void)cv[5]; }, __LINE__},
      {[](auto&, auto&, auto s, auto&, auto&) { (void)s[5]; }, __LINE__},
      {[](auto&, auto&, auto, auto& b, auto&) { (void)b[5]; }, __LINE__},
      {[](auto&, auto&, auto, auto&, auto& d) { (void)(Duration::MAX() + d); }, __LINE__},
      {[](auto&, auto&, auto, auto&, auto& d) { (void)(Duration::ZERO() - d); }, __LINE__},
      {[](auto&, auto&, auto, auto&, auto& d) { (void)(d / 0u); }, __LINE__},
      {[](auto&, auto&, auto, auto&, auto&) { (void)(Duration::MAX() * 3u); }, __LINE__},
      {[](auto&, auto&, auto, auto&, auto&) { (void)(3u * Duration::MAX()); }, __LINE__},
      {[](auto&, auto&, auto, auto&, auto& d) { d += Duration::MAX(); }, __LINE__},
      {[](auto&, auto&, auto, auto&, auto& d) { d /= 0u; }, __LINE__},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    file.clear();
    auto r = keel::std::panic::catch_unwind([&] { c.op(v, cv, s, b, d); });
    EXPECT_TRUE(r.is_err());
    EXPECT_NE(file.find("panic_table_test.cpp"), std::string::npos) << file;
    EXPECT_EQ(line, static_cast<keel::u32>(c.line));
  }
  (void)keel::std::panicking::take_hook();
}

// The containers pass a panicking drop on, and a type can still hold containers of itself once
// it says that its drop does not panic (its own destructor's noexcept clause would otherwise
// depend on itself).
struct Tree;
}  // namespace
template <>
struct keel::core::mem::NothrowDrop<Tree> : ::std::true_type {};
namespace {
struct Tree {
  int v = 0;
  keel::alloc::vec::Vec<Tree> kids;
  keel::alloc::collections::btree::map::BTreeMap<int, Tree> by_key;
  keel::std::collections::hash::map::HashMap<int, Tree> by_hash;
};

TEST(PanicTable, SelfReferentialTypesStillCompile) {
  Tree t;
  t.kids.push(Tree{});
  t.by_key.insert(1, Tree{});
  t.by_hash.insert(2, Tree{});
  EXPECT_EQ(t.kids.len() + t.by_key.len() + t.by_hash.len(), 3u);
}

}  // namespace
