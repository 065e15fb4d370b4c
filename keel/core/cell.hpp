// `RefCell<T>`: a value with borrow checking at run time: any number of shared borrows, or one
// exclusive borrow. A signed counter: 0 free, > 0 shared borrows, -1 taken exclusively.
//
// `borrow_mut` while any borrow exists panics «already borrowed: BorrowMutError»; `borrow` while
// an exclusive one exists panics «already mutably borrowed: BorrowError». The `try_` forms return
// the error instead.
#pragma once

#include <utility>

#include "keel/core/fmt/mod.hpp"

namespace keel::core::cell {

using panic::location::Location;

struct BorrowError {
  str::Str description() const noexcept { return str::Str("already mutably borrowed"); }
};
struct BorrowMutError {
  str::Str description() const noexcept { return str::Str("already borrowed"); }
};

}  // namespace keel::core::cell

namespace keel::core::fmt {
template <> struct Display<cell::BorrowError> {
  static Result fmt(cell::BorrowError, Formatter& f) { return f.pad(Str("already mutably borrowed")); }
};
template <> struct Debug<cell::BorrowError> {
  static Result fmt(cell::BorrowError, Formatter& f) { return f.write_str(Str("BorrowError")); }
};
template <> struct Display<cell::BorrowMutError> {
  static Result fmt(cell::BorrowMutError, Formatter& f) { return f.pad(Str("already borrowed")); }
};
template <> struct Debug<cell::BorrowMutError> {
  static Result fmt(cell::BorrowMutError, Formatter& f) { return f.write_str(Str("BorrowMutError")); }
};
}  // namespace keel::core::fmt

namespace keel::core::cell {

template <class T>
class RefCell {
 public:
  template <class... A>
  constexpr explicit RefCell(A&&... a) : borrow_(0), value_(::std::forward<A>(a)...) {}
  RefCell(const RefCell&) = delete;
  RefCell& operator=(const RefCell&) = delete;

  class Ref {
   public:
    explicit Ref(RefCell* c) noexcept : c_(c) {}
    Ref(Ref&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    ~Ref() {
      if (c_) --c_->borrow_;
    }
    const T& operator*() const noexcept { return c_->value_; }
    const T* operator->() const noexcept { return &c_->value_; }

   private:
    RefCell* c_;
  };
  class RefMut {
   public:
    explicit RefMut(RefCell* c) noexcept : c_(c) {}
    RefMut(RefMut&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    ~RefMut() {
      if (c_) c_->borrow_ = 0;
    }
    T& operator*() const noexcept { return c_->value_; }
    T* operator->() const noexcept { return &c_->value_; }

   private:
    RefCell* c_;
  };

  result::Result<Ref, BorrowError> try_borrow() noexcept {
    if (borrow_ < 0) return result::Err(BorrowError{});
    ++borrow_;
    return result::Ok(Ref(this));
  }
  result::Result<RefMut, BorrowMutError> try_borrow_mut() noexcept {
    if (borrow_ != 0) return result::Err(BorrowMutError{});
    borrow_ = -1;
    return result::Ok(RefMut(this));
  }
  Ref borrow(const Location& loc = Location::caller()) {
    if (borrow_ < 0) {
      BorrowError e;
      result::unwrap_failed(str::Str("already mutably borrowed"), &e, &fmt::debug_thunk<BorrowError>, loc);
    }
    ++borrow_;
    return Ref(this);
  }
  RefMut borrow_mut(const Location& loc = Location::caller()) {
    if (borrow_ != 0) {
      BorrowMutError e;
      result::unwrap_failed(str::Str("already borrowed"), &e, &fmt::debug_thunk<BorrowMutError>, loc);
    }
    borrow_ = -1;
    return RefMut(this);
  }
  bool is_mutably_borrowed() const noexcept { return borrow_ < 0; }
  // The value without a borrow; the caller knows none is outstanding.
  T& get_mut() noexcept { return value_; }

 private:
  isize borrow_;
  T value_;
};

}  // namespace keel::core::cell
