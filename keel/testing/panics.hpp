// Checking panics by their outcome: the statement must panic and the panic must unwind to a
// catch boundary (a panic that ends the process, for instance through a `noexcept` frame, fails
// the test run instead of passing it, as a death test would).
//
//   KEEL_EXPECT_PANIC(v.remove(9), "removal index \\(is 9\\) should be < len \\(is 3\\)");
//   KEEL_EXPECT_PANIC_IN_CHILD(stmt, pattern);   // the same in a death-test child (for statements
//                                                // that change process state): exit code 101
//
// KEEL_EXPECT_PANIC runs in the test process. Its pattern (ECMAScript regular expression,
// searched) is matched against the report line the default hook would print, "thread '<name>'
// panicked at '<message>', <location>\n", so the patterns of the death tests it replaces keep
// working; the hook in place is restored after. This header includes no keel header, so that it
// fits test files that open keel's namespaces.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <type_traits>

namespace keel::testing {

// Runs call(ctx) under `catch_unwind` with a hook that records the report line into `report`.
// Returns whether it panicked (and unwound).
bool caught_panic_erased(void (*call)(void*), void* ctx, ::std::string& report);
// In a death-test child: runs call(ctx) under `catch_unwind` (the default hook reports on
// standard error) and exits with 101 when it panicked and unwound, 0 when it returned.
[[noreturn]] void exit_after_panic_erased(void (*call)(void*), void* ctx);

template <class F>
bool caught_panic(F&& f, ::std::string& report) {
  return caught_panic_erased([](void* p) { (*static_cast<::std::remove_reference_t<F>*>(p))(); }, &f, report);
}
template <class F>
[[noreturn]] void exit_after_panic(F&& f) {
  exit_after_panic_erased([](void* p) { (*static_cast<::std::remove_reference_t<F>*>(p))(); }, &f);
}

}  // namespace keel::testing

#define KEEL_EXPECT_PANIC(statement, pattern)                                                   \
  do {                                                                                          \
    ::std::string keel_panic_report_;                                                           \
    bool keel_panicked_ = ::keel::testing::caught_panic([&] { statement; }, keel_panic_report_); \
    EXPECT_TRUE(keel_panicked_) << "no panic from: " #statement;                                \
    if (keel_panicked_)                                                                         \
      EXPECT_TRUE(::std::regex_search(keel_panic_report_, ::std::regex(pattern)))               \
          << "report: " << keel_panic_report_ << "pattern: " << (pattern);                      \
  } while (0)

#define KEEL_EXPECT_PANIC_IN_CHILD(statement, pattern) \
  EXPECT_EXIT(::keel::testing::exit_after_panic([&] { statement; }), ::testing::ExitedWithCode(101), pattern)
