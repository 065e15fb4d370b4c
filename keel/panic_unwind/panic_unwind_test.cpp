// The exception object as the unwinder and a catch boundary see it, and its destruction by
// someone who does not catch it.
#include "keel/panic_unwind/imp.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/thread/mod.hpp"

namespace ri = keel::panic_unwind::real_imp;
using keel::core::panic::BoxMeUpRef;
using keel::core::panic::RawAny;

namespace {

// A payload that records what the unwinder took.
struct Recording {
  int takes = 0;
  RawAny taken{nullptr, nullptr};
  RawAny take_box() {
    ++takes;
    auto b = keel::std::panic::Payload::make<int>(77);
    const auto* vt = &b.vtable();
    taken = RawAny{b.into_raw(), vt};
    return taken;
  }
  keel::core::any::AnyRef get() { return keel::core::any::AnyRef::of(takes); }
};

struct Raise {
  Recording* payload;
  static void run(void* p) {
    (void)keel::std::panicking::panic_count::increase();
    (void)__keel_start_panic(BoxMeUpRef::of(*static_cast<Raise*>(p)->payload));
  }
};

}  // namespace

TEST(ExceptionObject, LayoutAndCatch) {
  Recording rec;
  Raise raise{&rec};
  void* ex = __keel_try(&Raise::run, &raise).exception;
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(rec.takes, 1);
  const auto* obj = static_cast<const ri::Exception*>(ex);
  EXPECT_EQ(obj->exception_class, 0x4C4F42004B45454Cull);  // "LOB\0KEEL", big-endian
  const char expected_bytes[8] = {'L', 'E', 'E', 'K', 0, 'B', 'O', 'L'};  // as it lies in memory
  EXPECT_EQ(std::memcmp(obj, expected_bytes, 8), 0);
  EXPECT_EQ(obj->exception_cleanup, &ri::panic::exception_cleanup);
  EXPECT_EQ(reinterpret_cast<const char*>(&obj->cause) - reinterpret_cast<const char*>(obj), 64);
  EXPECT_EQ(obj->cause.data, rec.taken.data);
  EXPECT_EQ(obj->cause.vtable, rec.taken.vtable);
  // The boundary's clean-up hands the payload back and frees the object.
  keel::std::panic::Payload p = keel::std::panicking::try_::cleanup(ex);
  EXPECT_EQ(p.data(), rec.taken.data);
  EXPECT_EQ(*static_cast<int*>(p.data()), 77);
  EXPECT_FALSE(keel::std::thread::panicking());
}

TEST(ExceptionObject, NotRaisedWithoutACatchBoundary) {
  // This thread (the test runner's) has no catch boundary of the library: nothing could catch
  // the panic but a foreign catch-all, so it is not raised and the payload is not taken.
  EXPECT_FALSE(ri::catch_boundary_active());
  Recording rec;
  EXPECT_EQ(__keel_start_panic(BoxMeUpRef::of(rec)), 5u);  // end of stack
  EXPECT_EQ(rec.takes, 0);
  auto inside = keel::std::panic::catch_unwind([] { return ri::catch_boundary_active(); });
  EXPECT_TRUE(*inside);
  EXPECT_FALSE(ri::catch_boundary_active());
}

TEST(ExceptionObject, NestedBoundariesKeepTheOuterActive) {
  // An inner boundary, whether its callable returns or is unwound to, leaves the outer one
  // active; only the outermost clears the mark.
  auto outer = keel::std::panic::catch_unwind([] {
    auto returned = keel::std::panic::catch_unwind([] { return ri::catch_boundary_active(); });
    const bool after_return = ri::catch_boundary_active();
    auto caught = keel::std::panic::catch_unwind([] { keel::std::panic::resume_unwind(keel::std::panic::Payload::make<int>(3)); });
    return *returned && after_return && caught.is_err() && ri::catch_boundary_active();
  });
  ASSERT_TRUE(outer.is_ok());
  EXPECT_TRUE(*outer);
  EXPECT_FALSE(ri::catch_boundary_active());
  // A panic that reaches the outermost boundary clears the mark too.
  auto r = keel::std::panic::catch_unwind([] { keel::std::panic::resume_unwind(keel::std::panic::Payload::make<int>(4)); });
  EXPECT_TRUE(r.is_err());
  EXPECT_FALSE(ri::catch_boundary_active());
  Recording rec;
  EXPECT_EQ(__keel_start_panic(BoxMeUpRef::of(rec)), 5u);
  EXPECT_EQ(rec.takes, 0);
}

TEST(ExceptionObject, CaughtInsideACppHandler) {
  // A boundary entered while a C++ exception is being handled catches the panic (a C++
  // catch-all would end the process there), and the C++ exception is still the current one.
  int outer_value = 0;
  bool caught_panic = false;
  try {
    throw 41;
  } catch (int& v) {
    auto r = keel::std::panic::catch_unwind([] { keel::std::panic::resume_unwind(keel::std::panic::Payload::make<int>(5)); });
    caught_panic = r.is_err() && *static_cast<int*>(r.unwrap_err().data()) == 5;
    try {
      throw;
    } catch (int& again) {
      outer_value = again + (&again == &v ? 1 : 0);
    }
  }
  EXPECT_TRUE(caught_panic);
  EXPECT_EQ(outer_value, 42);
  EXPECT_FALSE(keel::std::thread::panicking());
}

TEST(ExceptionObjectDeathTest, DestroyedWithoutACatchEndsTheProcess) {
  EXPECT_DEATH(
      {
        Recording rec;
        Raise raise{&rec};
        void* ex = __keel_try(&Raise::run, &raise).exception;
        _Unwind_DeleteException(static_cast<_Unwind_Exception*>(ex));
      },
      "^fatal runtime error: Keel panics must be rethrown\n$");
}

TEST(ExceptionObjectDeathTest, ForeignExceptionAtABoundary) {
  EXPECT_DEATH((void)keel::std::panic::catch_unwind([] { throw 1; }),
               "^fatal runtime error: Keel cannot catch foreign exceptions\n$");
}
