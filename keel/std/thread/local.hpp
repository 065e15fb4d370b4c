// Thread-local storage.
//
// Three kinds, all on native thread-locals:
//  1. constant-initialised without clean-up: a plain `constinit thread_local` variable;
//  2. constant-initialised with clean-up: `ConstKey<T>` (value + one state byte);
//  3. lazily initialised: `LazyKey<T>` (optional value + destructor state).
// Kinds 2 and 3 register their clean-up with the thread's destructor list on first use and are
// destroyed at thread exit in registration order; after that they read as destroyed.
//
// The public handle is `LocalKey<T>`; declare one in one line:
//
//   KEEL_THREAD_LOCAL(int, COUNTER, 0);
//   COUNTER.with([](int& c) { ++c; });
//   COUNTER.try_with(...)  // Err(AccessError) during or after the thread's destruction
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "keel/core/fmt/mod.hpp"
#include "keel/std/sys/unix/thread_local_dtor.hpp"

namespace keel::std::thread {

using core::option::Option;
using core::panic::location::Location;

// The value of a thread-local was destroyed (or is being destroyed) on this thread.
struct AccessError {
  friend bool operator==(AccessError, AccessError) noexcept { return true; }
};

namespace local {

enum class DtorState : u8 { Unregistered = 0, Registered = 1, RunningOrHasRun = 2 };

// Kind 3: a lazily initialised value with clean-up at thread exit. The record is trivially
// destructible, so the C++ runtime registers nothing for it: only the destructor list does.
template <class T>
struct LazyKey {
  alignas(T) unsigned char storage[sizeof(T)];
  bool present;
  DtorState dtor_state;

  // The current thread's value, created with `init()` (or taken from `slot`) on first use;
  // nothing once destroyed.
  template <class Init>
  T* get(Option<T>* slot, Init&& init) {
    if (present) return value();
    return try_initialize(slot, ::std::forward<Init>(init));
  }

 private:
  T* value() noexcept { return ::std::launder(reinterpret_cast<T*>(storage)); }
  template <class Init>
  T* try_initialize(Option<T>* slot, Init&& init) {
    switch (dtor_state) {
      case DtorState::Unregistered:
        sys::unix::thread_local_dtor::register_dtor(this, &destroy_value);
        dtor_state = DtorState::Registered;
        break;
      case DtorState::Registered: break;
      case DtorState::RunningOrHasRun: return nullptr;
    }
    if (slot && slot->is_some()) {
      T v = slot->take().unwrap_unchecked();
      store(::std::move(v));
    } else {
      store(init());
    }
    return value();
  }
  void store(T&& v) {
    if (present) {
      // The old value is dropped after the new one is in place.
      T old(::std::move(*value()));
      value()->~T();
      ::new (static_cast<void*>(storage)) T(::std::move(v));
      return;
    }
    ::new (static_cast<void*>(storage)) T(::std::move(v));
    present = true;
  }
  static void destroy_value(void* p) {
    auto* key = static_cast<LazyKey*>(p);
    if (!key->present) {
      key->dtor_state = DtorState::RunningOrHasRun;
      return;
    }
    T taken(::std::move(*key->value()));
    key->value()->~T();
    key->present = false;
    key->dtor_state = DtorState::RunningOrHasRun;
    (void)taken;  // dropped here, after the state change
  }
};

// Kind 2: a value with clean-up whose initial value needs no code (built in place on first use).
// `state`: 0 unregistered, 1 registered, 2 running or run.
template <class T>
struct ConstKey {
  alignas(T) unsigned char storage[sizeof(T)];
  u8 state;

  template <class Init>
  T* get(Init&& init) {
    if (state == 0) {
      ::new (static_cast<void*>(storage)) T(init());
      sys::unix::thread_local_dtor::register_dtor(this, &destroy);
      state = 1;
    }
    return state == 1 ? ::std::launder(reinterpret_cast<T*>(storage)) : nullptr;
  }

 private:
  static void destroy(void* p) {
    auto* key = static_cast<ConstKey*>(p);
    key->state = 2;
    ::std::launder(reinterpret_cast<T*>(key->storage))->~T();
  }
};

}  // namespace local

KEEL_EXPORT KEEL_NORETURN KEEL_COLD void access_failed(const Location& loc);

// The handle of a thread-local: its accessor, which returns the current thread's value or null.
template <class T>
class LocalKey {
 public:
  using Accessor = T* (*)(Option<T>* init);
  constexpr explicit LocalKey(Accessor a) noexcept : inner_(a) {}

  template <class F>
  auto try_with(F&& f) const -> core::result::Result<::std::invoke_result_t<F, T&>, AccessError>
    requires(!::std::is_void_v<::std::invoke_result_t<F, T&>>)
  {
    T* p = inner_(nullptr);
    if (!p) return core::result::Err(AccessError{});
    return core::result::Ok(::std::forward<F>(f)(*p));
  }
  template <class F>
  core::result::Result<void, AccessError> try_with(F&& f) const
    requires ::std::is_void_v<::std::invoke_result_t<F, T&>>
  {
    T* p = inner_(nullptr);
    if (!p) return core::result::Err(AccessError{});
    ::std::forward<F>(f)(*p);
    return core::result::Ok();
  }
  // As `try_with`, panicking with "cannot access a Thread Local Storage value during or after
  // destruction" when the value is gone.
  template <class F>
  decltype(auto) with(F&& f, const Location& loc = Location::caller()) const {
    T* p = inner_(nullptr);
    if (!p) access_failed(loc);
    return ::std::forward<F>(f)(*p);
  }
  // Initialises this thread's value from `v` if it is not yet initialised.
  T* get_or_init_with(Option<T>* slot) const { return inner_(slot); }

 private:
  Accessor inner_;
};

}  // namespace keel::std::thread

namespace keel::core::fmt {
template <> struct Display<std::thread::AccessError> {
  static Result fmt(std::thread::AccessError, Formatter& f) { return f.pad(Str("already destroyed")); }
};
template <> struct Debug<std::thread::AccessError> {
  static Result fmt(std::thread::AccessError, Formatter& f) { return f.write_str(Str("AccessError")); }
};
}  // namespace keel::core::fmt

// Declares `NAME`, a `LocalKey<Type>` whose value on each thread starts as `init` (evaluated
// lazily on that thread's first access) and is destroyed at that thread's exit.
#define KEEL_THREAD_LOCAL(Type, NAME, ...)                                                     \
  const ::keel::std::thread::LocalKey<Type> NAME{[](::keel::core::option::Option<Type>* slot) -> Type* { \
    static constinit thread_local ::keel::std::thread::local::LazyKey<Type> key{};                         \
    return key.get(slot, [] { return Type(__VA_ARGS__); });                                    \
  }}
