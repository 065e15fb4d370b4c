/*
 * Exercises the borrow counter through its guards: shared borrows coexist, an exclusive one shuts
 * out all others, and leaving a scope gives the borrow back.
 */
#include "keel/core/cell.hpp"
#include "keel/testing/panics.hpp"

#include <gtest/gtest.h>

using keel::core::cell::RefCell;

TEST(RefCell, SharedAndExclusiveBorrows) {
  RefCell<int> c(5);
  {
    auto a = c.borrow();
    auto b = c.borrow();
    EXPECT_EQ(*a + *b, 10);
    EXPECT_TRUE(c.try_borrow_mut().is_err());
    EXPECT_TRUE(c.try_borrow().is_ok());
  }
  {
    // Succeeds only because the guards a and b ended with the scope above, returning the counter
    // to 0.
    auto m = c.borrow_mut();
    *m = 7;
    EXPECT_TRUE(c.is_mutably_borrowed());
    EXPECT_TRUE(c.try_borrow().is_err());
    EXPECT_TRUE(c.try_borrow_mut().is_err());
  }
  EXPECT_FALSE(c.is_mutably_borrowed());
  EXPECT_EQ(*c.borrow(), 7);
}

TEST(RefCellDeathTest, ConflictingBorrowsPanic) {
  RefCell<int> c(1);
  // The pattern names this test file, so the panic must report the caller's location, not the
  // header's.
  KEEL_EXPECT_PANIC(
      {
        auto a = c.borrow();
        auto b = c.borrow_mut();
      },
      "panicked at 'already borrowed: BorrowMutError', .*cell_test.cpp:[0-9]+:[0-9]+\n");
  KEEL_EXPECT_PANIC(
      {
        auto a = c.borrow_mut();
        auto b = c.borrow();
      },
      "panicked at 'already mutably borrowed: BorrowError', .*cell_test.cpp:[0-9]+:[0-9]+\n");
}
