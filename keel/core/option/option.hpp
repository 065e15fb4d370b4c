// `Option<T>`: a value or nothing. `Option<T&>` is a nullable reference (one pointer).
//
//   Option<int> a = 5;             // Some(5)
//   Option<int> b = None;          // nothing
//   int x = a.unwrap();            // panics on None with the caller's location
//
// `unwrap` and `expect` panic on nothing ("called `Option::unwrap()` on a `None` value", or the
// given text); every other operation is total. Nothing here allocates.
#pragma once

#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "keel/core/fwd.hpp"
#include "keel/core/mem.hpp"
#include "keel/core/panic/location.hpp"
#include "keel/core/panicking.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::option {

using panic::location::Location;
using mem::nothrow_drop;

// With no default constructor, `{}` can't turn into a `NoneType`, so an empty brace list never
// competes as "nothing" through this type.
struct NoneType {
  explicit constexpr NoneType(int) noexcept {}
};
inline constexpr NoneType None{0};

namespace detail {
// Does not return, which is why the accessors can read `value_` straight after the check. The text
// lives in panicking.cpp, out of the inlined code.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void unwrap_none(const Location& loc);
}

namespace detail {
// The flag and the value. For a T that is trivially copyable and destructible every special
// member is trivial, so such an Option is trivially copyable and travels in registers (with
// every compiler); otherwise they copy, move and drop the value.
template <class T>
inline constexpr bool trivial_storage = ::std::is_trivially_copyable_v<T> && ::std::is_trivially_destructible_v<T>;

// Invariant: `some_` is true exactly while `value_` is alive. The union keeps the compiler from
// constructing or destroying the T by itself, so each member here must do it and keep the flag in
// step.
template <class T, bool = trivial_storage<T>>
struct OptionStorage {
  bool some_;
  union {
    T value_;
  };

  constexpr OptionStorage() noexcept : some_(false) {}
  // If T's copy throws, this object was never completed and its destructor doesn't run, so setting
  // `some_` early does no harm.
  constexpr OptionStorage(const OptionStorage& o) requires ::std::is_copy_constructible_v<T> : some_(o.some_) {
    if (some_) ::new (static_cast<void*>(&value_)) T(o.value_);
  }
  // The source keeps `some_` set and holds a moved-from value, which its own destructor still
  // drops. `Option::take` is what empties the source.
  constexpr OptionStorage(OptionStorage&& o) noexcept(::std::is_nothrow_move_constructible_v<T>) : some_(o.some_) {
    if (some_) ::new (static_cast<void*>(&value_)) T(::std::move(o.value_));
  }
  // Drops the old value and constructs anew instead of calling T's assignment, so T needs a copy
  // constructor only. If that copy throws, the target is left as nothing and its old value is
  // gone.
  constexpr OptionStorage& operator=(const OptionStorage& o) requires ::std::is_copy_constructible_v<T> {
    if (this != &o) {
      reset();
      if (o.some_) {
        ::new (static_cast<void*>(&value_)) T(o.value_);
        some_ = true;
      }
    }
    return *this;
  }
  constexpr OptionStorage& operator=(OptionStorage&& o) noexcept(::std::is_nothrow_move_constructible_v<T> &&
                                                                 nothrow_drop<T>) {
    // Without this test, self-assignment would destroy the value and then find nothing to move
    // from.
    if (this != &o) {
      reset();
      if (o.some_) {
        ::new (static_cast<void*>(&value_)) T(::std::move(o.value_));
        some_ = true;
      }
    }
    return *this;
  }
  // A value whose drop may panic (a `noexcept(false)` destructor) lets the panic through.
  constexpr ~OptionStorage() noexcept(nothrow_drop<T>) { reset(); }

  constexpr void reset() noexcept(nothrow_drop<T>) {
    if (some_) {
      // Cleared before the destructor runs: should the drop throw, the flag already says nothing
      // and the value is not destroyed a second time.
      some_ = false;
      value_.~T();
    }
  }
};

// No copy, move or destructor is declared here, since any user-provided one would cost the type
// its triviality. Clearing the flag is enough to drop a value whose destructor does nothing.
template <class T>
struct OptionStorage<T, true> {
  bool some_;
  union {
    T value_;
  };

  constexpr OptionStorage() noexcept : some_(false) {}
  constexpr void reset() noexcept { some_ = false; }
};
}  // namespace detail

template <class T>
class Option : private detail::OptionStorage<T> {
  using Storage = detail::OptionStorage<T>;
  using Storage::reset;
  using Storage::some_;
  using Storage::value_;

 public:
  using value_type = T;

  constexpr Option() noexcept = default;
  constexpr Option(NoneType) noexcept {}
  template <class U = T>
    requires ::std::is_constructible_v<T, U&&> && (!::std::same_as<::std::remove_cvref_t<U>, Option>) &&
             (!::std::same_as<::std::remove_cvref_t<U>, NoneType>)
  constexpr Option(U&& v) noexcept(::std::is_nothrow_constructible_v<T, U&&>) {
    ::new (static_cast<void*>(&value_)) T(::std::forward<U>(v));
    // Set last. If T's constructor throws, the finished storage base is still destroyed, and it
    // must not find the flag set over a value that never existed.
    some_ = true;
  }
  constexpr Option& operator=(NoneType) noexcept(nothrow_drop<T>) {
    reset();
    return *this;
  }

  constexpr bool is_some() const noexcept { return some_; }
  constexpr bool is_none() const noexcept { return !some_; }
  constexpr explicit operator bool() const noexcept { return some_; }

  // The default argument is evaluated at the call, so a panic names the line that called `unwrap`,
  // not this one.
  constexpr T& unwrap(const Location& loc = Location::caller()) & {
    if (!some_) detail::unwrap_none(loc);
    return value_;
  }
  constexpr const T& unwrap(const Location& loc = Location::caller()) const& {
    if (!some_) detail::unwrap_none(loc);
    return value_;
  }
  // Moves the value out but leaves `some_` set; the moved-from value is dropped when the Option
  // itself goes.
  constexpr T unwrap(const Location& loc = Location::caller()) && {
    if (!some_) detail::unwrap_none(loc);
    return ::std::move(value_);
  }
  constexpr T& expect(str::Str msg, const Location& loc = Location::caller()) & {
    if (!some_) expect_failed(msg, loc);
    return value_;
  }
  constexpr T expect(str::Str msg, const Location& loc = Location::caller()) && {
    if (!some_) expect_failed(msg, loc);
    return ::std::move(value_);
  }
  // The caller builds `dflt` even when a value is present; `unwrap_or_else` runs its function only
  // for nothing.
  constexpr T unwrap_or(T dflt) const& { return some_ ? value_ : ::std::move(dflt); }
  constexpr T unwrap_or(T dflt) && { return some_ ? ::std::move(value_) : ::std::move(dflt); }
  constexpr T unwrap_or_default() && { return some_ ? ::std::move(value_) : T(); }
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    return some_ ? ::std::move(value_) : ::std::forward<F>(f)();
  }
  // The value; the caller has checked `is_some`.
  constexpr T& unwrap_unchecked() & noexcept { return value_; }
  constexpr T unwrap_unchecked() && noexcept { return ::std::move(value_); }

  // The dereference operators don't check: the caller must know there is a value, as with
  // `unwrap_unchecked`.
  constexpr T& operator*() & noexcept { return value_; }
  constexpr const T& operator*() const& noexcept { return value_; }
  constexpr T* operator->() noexcept { return &value_; }
  constexpr const T* operator->() const noexcept { return &value_; }

  // A reference to the value, or nothing.
  constexpr Option<T&> as_mut() noexcept;
  // The result points into this Option, so it dangles once the value is dropped, replaced or
  // taken, or the Option dies.
  constexpr Option<const T&> as_ref() const noexcept;

  // Moves the value out, leaving nothing.
  constexpr Option take() noexcept(::std::is_nothrow_move_constructible_v<T> && nothrow_drop<T>) {
    // Moving leaves the flag set here, so the `reset` that follows is what makes this Option
    // nothing; it also drops the moved-from value.
    Option r(::std::move(*this));
    reset();
    return r;
  }
  // Stores `v`, returning what was there.
  constexpr Option replace(T v) {
    // `v` is taken by value, so it is already a separate object even if the caller passed the
    // stored value itself. If constructing the new value throws, this Option stays empty.
    Option r = take();
    emplace(::std::move(v));
    return r;
  }
  template <class... A>
  constexpr T& emplace(A&&... a) {
    // The old value dies before the arguments are used, so they must not refer to it.
    reset();
    ::new (static_cast<void*>(&value_)) T(::std::forward<A>(a)...);
    some_ = true;
    return value_;
  }
  // The value, inserting `f()` first when there is none.
  template <class F>
  constexpr T& get_or_insert_with(F&& f) {
    // `f` runs to its end before `emplace` starts; if it throws, the Option is still nothing.
    if (!some_) emplace(::std::forward<F>(f)());
    return value_;
  }

  // The result is always wrapped: an `f` that itself returns an Option yields a nested one. Use
  // `and_then` to avoid that.
  template <class F>
  constexpr auto map(F&& f) const& -> Option<::std::invoke_result_t<F, const T&>> {
    if (some_) return ::std::forward<F>(f)(value_);
    return None;
  }
  template <class F>
  constexpr auto map(F&& f) && -> Option<::std::invoke_result_t<F, T&&>> {
    if (some_) return ::std::forward<F>(f)(::std::move(value_));
    return None;
  }
  // `f` must return a type that can be made from `None`, normally an Option, and its result is
  // passed on unwrapped.
  template <class F>
  constexpr auto and_then(F&& f) && -> ::std::invoke_result_t<F, T&&> {
    if (some_) return ::std::forward<F>(f)(::std::move(value_));
    return None;
  }
  template <class F>
  constexpr Option filter(F&& f) && {
    // The predicate sees the value as const. When it refuses, the value is not moved and stays in
    // the source until that is dropped.
    if (some_ && ::std::forward<F>(f)(static_cast<const T&>(value_))) return ::std::move(*this);
    return None;
  }

  friend constexpr bool operator==(const Option& a, const Option& b)
    requires requires(const T& x) { x == x; }
  {
    if (a.some_ != b.some_) return false;
    // Reached with equal flags, so two empty Options are equal without reading `value_`, which
    // doesn't exist then.
    return !a.some_ || a.value_ == b.value_;
  }
  friend constexpr bool operator==(const Option& a, NoneType) noexcept { return !a.some_; }

};

// A nullable reference: one pointer, null for nothing.
template <class T>
class Option<T&> {
 public:
  using value_type = T&;
  constexpr Option() noexcept : p_(nullptr) {}
  constexpr Option(NoneType) noexcept : p_(nullptr) {}
  // Stores the address only; the referent must outlive this Option.
  constexpr Option(T& r) noexcept : p_(&r) {}
  // Allows the conversions pointers allow, such as `Option<T&>` to `Option<const T&>`, but not the
  // reverse.
  template <class U>
    requires ::std::convertible_to<U*, T*>
  constexpr Option(const Option<U&>& o) noexcept : p_(o.as_ptr()) {}
  static constexpr Option from_ptr(T* p) noexcept {
    Option o;
    o.p_ = p;
    return o;
  }

  constexpr bool is_some() const noexcept { return p_ != nullptr; }
  constexpr bool is_none() const noexcept { return p_ == nullptr; }
  constexpr explicit operator bool() const noexcept { return p_ != nullptr; }
  // A const Option still gives a mutable `T&`: constness covers the pointer, not the referent.
  constexpr T& unwrap(const Location& loc = Location::caller()) const {
    if (!p_) detail::unwrap_none(loc);
    return *p_;
  }
  constexpr T& expect(str::Str msg, const Location& loc = Location::caller()) const {
    if (!p_) expect_failed(msg, loc);
    return *p_;
  }
  constexpr T& unwrap_unchecked() const noexcept { return *p_; }
  constexpr T& operator*() const noexcept { return *p_; }
  constexpr T* operator->() const noexcept { return p_; }
  constexpr T* as_ptr() const noexcept { return p_; }
  // A copy of the referent, or nothing.
  constexpr Option<::std::remove_const_t<T>> cloned() const {
    if (p_) return *p_;
    return None;
  }
  template <class F>
  constexpr auto map(F&& f) const -> Option<::std::invoke_result_t<F, T&>> {
    if (p_) return ::std::forward<F>(f)(*p_);
    return None;
  }
  friend constexpr bool operator==(const Option& a, NoneType) noexcept { return a.p_ == nullptr; }
  friend constexpr bool operator==(const Option& a, const Option& b)
    requires requires(const T& x) { x == x; }
  {
    // With a null on either side they are equal only if both are null. Otherwise the referents are
    // compared, so two different objects with equal values are equal.
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  T* p_;
};

// Defined down here because building the result needs the `Option<T&>` specialization, which must
// be declared before it is first instantiated.
template <class T>
constexpr Option<T&> Option<T>::as_mut() noexcept {
  return some_ ? Option<T&>(value_) : Option<T&>();
}
template <class T>
constexpr Option<const T&> Option<T>::as_ref() const noexcept {
  return some_ ? Option<const T&>(value_) : Option<const T&>();
}

// Some(value): an `Option` holding `value` (a reference for `Some(std::ref(x))`-like uses is
// spelled `Option<T&>(x)`).
template <class T>
constexpr Option<::std::decay_t<T>> Some(T&& v) {
  // Decays its argument: an lvalue is copied, and a string literal gives an Option of `const
  // char*`, not of an array.
  return Option<::std::decay_t<T>>(::std::forward<T>(v));
}

}  // namespace keel::core::option
