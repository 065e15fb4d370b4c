// `Result<T, E>`: the value of an operation or its error. Must be looked at ([[nodiscard]]).
//
//   Result<int, ParseIntError> r = parse(...);
//   if (r.is_err()) return Err(r.unwrap_err());
//   int v = KEEL_TRY(parse(...));  // propagates the error out of the enclosing function
//
// Layout: a tag and the value or the error. `Result<void, E>` holds only the error; an error
// type with a spare "never" value specialises it to one word (`io::Error` does). `unwrap` and
// `expect` panic with the error's debug form; everything else is total and allocates nothing.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "keel/core/fmt/traits.hpp"
#include "keel/core/fwd.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/panicking.hpp"

namespace keel::core::result {

using panic::location::Location;

// `Ok` and `Err` wrap their argument in `OkValue` or `ErrValue`, and the converting constructors
// of `Result` move it into a union beside the tag `ok_`. The wrapper type chooses the side, so
// even a `Result<int, int>` is unambiguous. The accessors read the tag first and on the wrong side
// go through `detail::fail` or `fail_ok` to `unwrap_failed`; the `_unchecked` ones, `*` and `->`
// trust the caller. The storage bases own the held object and destroy the member the tag names, so
// tag and member must agree.
template <class T>
struct OkValue {
  T value;
};
template <>
struct OkValue<void> {};
template <class E>
struct ErrValue {
  E value;
};

// The decay makes the wrapper own its content: an lvalue is copied, an rvalue moved, and
// `Ok("abc")` holds a `const char*`, not an array.
template <class T>
constexpr OkValue<::std::decay_t<T>> Ok(T&& v) {
  return {::std::forward<T>(v)};
}
constexpr OkValue<void> Ok() { return {}; }
template <class E>
constexpr ErrValue<::std::decay_t<E>> Err(E&& e) {
  return {::std::forward<E>(e)};
}

namespace detail {
// Erases the type of `e` to an address and a formatting function. The reference stays valid while
// the message is built because the call does not return.
template <class E>
KEEL_NORETURN void fail(str::Str text, const E& e, const Location& loc) {
  // `if constexpr` keeps `debug_thunk<E>` from being instantiated for a type without a debug form,
  // so such types can still be unwrapped.
  if constexpr (fmt::HasDebug<E>) {
    unwrap_failed(text, &e, &fmt::debug_thunk<E>, loc);
  } else {
    unwrap_failed(text, &e, &fmt::opaque_thunk, loc);
  }
}
template <class T>
KEEL_NORETURN void fail_ok(str::Str text, const T& v, const Location& loc) {
  if constexpr (fmt::HasDebug<T>) {
    unwrap_failed(text, &v, &fmt::debug_thunk<T>, loc);
  } else {
    unwrap_failed(text, &v, &fmt::opaque_thunk, loc);
  }
}
}  // namespace detail

namespace detail {
// The flag and the value or error. When both are trivially copyable and destructible, every
// special member is trivial, so the result is trivially copyable and travels in registers (with
// every compiler); otherwise they copy, move and drop what is held.
template <class T, class E>
inline constexpr bool trivial_storage = ::std::is_trivially_copyable_v<T> && ::std::is_trivially_destructible_v<T> &&
                                        ::std::is_trivially_copyable_v<E> && ::std::is_trivially_destructible_v<E>;

// Primary form, for when the value or the error needs real copy, move or drop code. Exactly the
// member named by `ok_` is alive. Copy assignment is deleted, since move operations are declared;
// the trivial form below still has its implicit one.
template <class T, class E, bool = trivial_storage<T, E>>
struct ResultStorage {
  static constexpr bool NOTHROW_MOVE =
      ::std::is_nothrow_move_constructible_v<T> && ::std::is_nothrow_move_constructible_v<E>;
  static constexpr bool NOTHROW_DROP = mem::nothrow_drop<T> && mem::nothrow_drop<E>;

  bool ok_;
  union {
    T v_;
    E e_;
  };

  // Sets the tag only and starts no member's lifetime. The `Result` constructor using it builds
  // the member in place.
  explicit constexpr ResultStorage(bool ok) noexcept : ok_(ok) {}
  constexpr ResultStorage(const ResultStorage& o)
    requires(::std::is_copy_constructible_v<T> && ::std::is_copy_constructible_v<E>)
      : ok_(o.ok_) {
    if (ok_) ::new (static_cast<void*>(&v_)) T(o.v_);
    else ::new (static_cast<void*>(&e_)) E(o.e_);
  }
  // The source keeps its tag and a moved-from object, which its own destructor still destroys.
  constexpr ResultStorage(ResultStorage&& o) noexcept(NOTHROW_MOVE) : ok_(o.ok_) {
    if (ok_) ::new (static_cast<void*>(&v_)) T(::std::move(o.v_));
    else ::new (static_cast<void*>(&e_)) E(::std::move(o.e_));
  }
  // Destroys and rebuilds instead of assigning members, because the two sides may hold different
  // kinds, such as an error being replaced by a value. Without the self test, `destroy()` would
  // end the very object about to be moved from.
  constexpr ResultStorage& operator=(ResultStorage&& o) noexcept(NOTHROW_MOVE && NOTHROW_DROP) {
    if (this != &o) {
      destroy();
      ok_ = o.ok_;
      if (ok_) ::new (static_cast<void*>(&v_)) T(::std::move(o.v_));
      else ::new (static_cast<void*>(&e_)) E(::std::move(o.e_));
    }
    return *this;
  }
  // A value or error whose drop may panic (a `noexcept(false)` destructor) lets the panic through.
  constexpr ~ResultStorage() noexcept(NOTHROW_DROP) { destroy(); }
  // Leaves the tag as it was, so the caller must build a new member or let the storage end; a
  // second call would destroy the same object twice.
  constexpr void destroy() noexcept(NOTHROW_DROP) {
    if (ok_) v_.~T();
    else e_.~E();
  }
};

// Declares no copy, move or destructor, since even an empty user-written one would make the type
// non-trivial. With `T` = `i32` and `E` = `u8` the tag is at offset 0, the union at 4, and the
// whole takes 8 bytes.
template <class T, class E>
struct ResultStorage<T, E, true> {
  bool ok_;
  union {
    T v_;
    E e_;
  };
  explicit constexpr ResultStorage(bool ok) noexcept : ok_(ok) {}
  constexpr void destroy() noexcept {}
};

// Here `e_` is alive only while `ok_` is false; on success the union holds nothing, so each
// operation skips it.
template <class E, bool = ::std::is_trivially_copyable_v<E> && ::std::is_trivially_destructible_v<E>>
struct VoidResultStorage {
  bool ok_;
  union {
    E e_;
  };

  explicit constexpr VoidResultStorage(bool ok) noexcept : ok_(ok) {}
  constexpr VoidResultStorage(const VoidResultStorage& o) requires ::std::is_copy_constructible_v<E> : ok_(o.ok_) {
    if (!ok_) ::new (static_cast<void*>(&e_)) E(o.e_);
  }
  constexpr VoidResultStorage(VoidResultStorage&& o) noexcept(::std::is_nothrow_move_constructible_v<E>)
      : ok_(o.ok_) {
    if (!ok_) ::new (static_cast<void*>(&e_)) E(::std::move(o.e_));
  }
  // Going from success to success changes nothing; from error to success only destroys the old
  // error.
  constexpr VoidResultStorage& operator=(VoidResultStorage&& o) noexcept(
      ::std::is_nothrow_move_constructible_v<E> && mem::nothrow_drop<E>) {
    if (this != &o) {
      destroy();
      ok_ = o.ok_;
      if (!ok_) ::new (static_cast<void*>(&e_)) E(::std::move(o.e_));
    }
    return *this;
  }
  constexpr ~VoidResultStorage() noexcept(mem::nothrow_drop<E>) { destroy(); }
  constexpr void destroy() noexcept(mem::nothrow_drop<E>) {
    if (!ok_) e_.~E();
  }
};

template <class E>
struct VoidResultStorage<E, true> {
  bool ok_;
  union {
    E e_;
  };
  explicit constexpr VoidResultStorage(bool ok) noexcept : ok_(ok) {}
  constexpr void destroy() noexcept {}
};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result : private detail::ResultStorage<T, E> {
  using Storage = detail::ResultStorage<T, E>;
  using Storage::e_;
  using Storage::ok_;
  using Storage::v_;

 public:
  using value_type = T;
  using error_type = E;

  // Implicit, so `return Ok(5);` also works in a function returning `Result<i64, E>`: the `int` is
  // converted while `T` is built in place.
  template <class U>
    requires ::std::is_constructible_v<T, U&&>
  constexpr Result(OkValue<U>&& ok) : Storage(false) {
    ::new (static_cast<void*>(&v_)) T(::std::move(ok.value));
    ok_ = true;
  }
  template <class F>
    requires ::std::is_constructible_v<E, F&&>
  constexpr Result(ErrValue<F>&& err) : Storage(false) {
    ::new (static_cast<void*>(&e_)) E(::std::move(err.value));
  }

  constexpr bool is_ok() const noexcept { return ok_; }
  constexpr bool is_err() const noexcept { return !ok_; }
  // Tests success, not the value: a `Result<bool, E>` holding `false` converts to true.
  constexpr explicit operator bool() const noexcept { return ok_; }

  // Returns a reference into this result, valid only as long as it lives. The default argument is
  // evaluated at each call, and wrappers should pass their own `loc` on.
  constexpr T& unwrap(const Location& loc = Location::caller()) & {
    if (!ok_) detail::fail(str::Str("called `Result::unwrap()` on an `Err` value"), e_, loc);
    return v_;
  }
  constexpr const T& unwrap(const Location& loc = Location::caller()) const& {
    if (!ok_) detail::fail(str::Str("called `Result::unwrap()` on an `Err` value"), e_, loc);
    return v_;
  }
  // Returns by value, so nothing refers into a temporary that is about to die. A named result
  // needs `std::move` to get here.
  constexpr T unwrap(const Location& loc = Location::caller()) && {
    if (!ok_) detail::fail(str::Str("called `Result::unwrap()` on an `Err` value"), e_, loc);
    return ::std::move(v_);
  }
  constexpr T expect(str::Str msg, const Location& loc = Location::caller()) && {
    if (!ok_) detail::fail(msg, e_, loc);
    return ::std::move(v_);
  }
  constexpr E unwrap_err(const Location& loc = Location::caller()) && {
    if (ok_) detail::fail_ok(str::Str("called `Result::unwrap_err()` on an `Ok` value"), v_, loc);
    return ::std::move(e_);
  }
  constexpr const E& unwrap_err(const Location& loc = Location::caller()) const& {
    if (ok_) detail::fail_ok(str::Str("called `Result::unwrap_err()` on an `Ok` value"), v_, loc);
    return e_;
  }
  // `d` is constructed even when it is not needed, and a held error is dropped unseen.
  constexpr T unwrap_or(T d) && { return ok_ ? ::std::move(v_) : ::std::move(d); }
  // Precondition: `is_ok()`. The tag is not tested, and on an error this would refer to a member
  // that is not alive. `KEEL_TRY` calls it after its own `is_err` test.
  constexpr T& unwrap_unchecked() & noexcept { return v_; }
  constexpr T unwrap_unchecked() && noexcept { return ::std::move(v_); }
  constexpr E& unwrap_err_unchecked() & noexcept { return e_; }
  constexpr E unwrap_err_unchecked() && noexcept { return ::std::move(e_); }

  constexpr T& operator*() & noexcept { return v_; }
  constexpr const T& operator*() const& noexcept { return v_; }
  constexpr T* operator->() noexcept { return &v_; }
  constexpr const T* operator->() const noexcept { return &v_; }

  constexpr option::Option<T> ok() && {
    if (ok_) return ::std::move(v_);
    return option::None;
  }
  constexpr option::Option<E> err() && {
    if (!ok_) return ::std::move(e_);
    return option::None;
  }
  // `f` runs at most once, on the moved value, and must return something, as `Ok` cannot take a
  // void expression. An error passes through without calling it.
  template <class F>
  constexpr auto map(F&& f) && -> Result<::std::invoke_result_t<F, T&&>, E> {
    if (ok_) return Ok(::std::forward<F>(f)(::std::move(v_)));
    return Err(::std::move(e_));
  }
  template <class F>
  constexpr auto map_err(F&& f) && -> Result<T, ::std::invoke_result_t<F, E&&>> {
    if (ok_) return Ok(::std::move(v_));
    return Err(::std::forward<F>(f)(::std::move(e_)));
  }

};

// A result of nothing: success, or the error.
template <class E>
class [[nodiscard]] Result<void, E> : private detail::VoidResultStorage<E> {
  using Storage = detail::VoidResultStorage<E>;
  using Storage::e_;
  using Storage::ok_;

 public:
  using value_type = void;
  using error_type = E;

  constexpr Result(OkValue<void>) noexcept : Storage(true) {}
  template <class F>
    requires ::std::is_constructible_v<E, F&&>
  constexpr Result(ErrValue<F>&& err) : Storage(false) {
    ::new (static_cast<void*>(&e_)) E(::std::move(err.value));
  }

  constexpr bool is_ok() const noexcept { return ok_; }
  constexpr bool is_err() const noexcept { return !ok_; }
  constexpr explicit operator bool() const noexcept { return ok_; }
  constexpr void unwrap(const Location& loc = Location::caller()) const {
    if (!ok_) detail::fail(str::Str("called `Result::unwrap()` on an `Err` value"), e_, loc);
  }
  constexpr void expect(str::Str msg, const Location& loc = Location::caller()) const {
    if (!ok_) detail::fail(msg, e_, loc);
  }
  constexpr E unwrap_err(const Location& loc = Location::caller()) && {
    if (ok_) detail::fail_ok(str::Str("called `Result::unwrap_err()` on an `Ok` value"), Unit{}, loc);
    return ::std::move(e_);
  }
  constexpr const E& unwrap_err(const Location& loc = Location::caller()) const& {
    if (ok_) detail::fail_ok(str::Str("called `Result::unwrap_err()` on an `Ok` value"), Unit{}, loc);
    return e_;
  }
  // Does nothing, but lets `KEEL_TRY` end in the same call for both forms of `Result`.
  constexpr void unwrap_unchecked() const noexcept {}
  constexpr E& unwrap_err_unchecked() & noexcept { return e_; }
  constexpr E unwrap_err_unchecked() && noexcept { return ::std::move(e_); }
  constexpr option::Option<E> err() && {
    if (!ok_) return ::std::move(e_);
    return option::None;
  }
  // Success has no value to carry, so it is rebuilt with the empty `Ok()` under the new error
  // type; `f` sees only errors.
  template <class F>
  constexpr auto map_err(F&& f) && -> Result<void, ::std::invoke_result_t<F, E&&>> {
    if (ok_) return Ok();
    return Err(::std::forward<F>(f)(::std::move(e_)));
  }
};

}  // namespace keel::core::result

// Evaluates a `Result`; on an error returns it from the enclosing function, otherwise yields the
// value (nothing for `Result<void, E>`).
#define KEEL_TRY(...)                                                          \
  ({                                                                           \
    auto&& keel_try_r_ = (__VA_ARGS__);                                        \
    if (KEEL_UNLIKELY(keel_try_r_.is_err()))                                   \
      return ::keel::core::result::Err(static_cast<decltype(keel_try_r_)&&>(keel_try_r_).unwrap_err_unchecked()); \
    static_cast<decltype(keel_try_r_)&&>(keel_try_r_).unwrap_unchecked();     \
  })

#include "keel/core/fmt/mod.hpp"
