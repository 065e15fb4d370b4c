// Structured debug output: the five builders behind every composite `Debug` form.
//
//   template <> struct keel::core::fmt::Debug<Point> {
//     static fmt::Result fmt(const Point& p, fmt::Formatter& f) {
//       return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish();
//     }
//   };
//
// prints `Point { x: 1, y: 2 }`, and with `{:#?}` one field per line, indented four spaces per
// level of nesting:
//
//   Point {
//       x: 1,
//       y: 2,
//   }
//
// The indentation is inserted while streaming by `PadAdapter`, a sink wrapper that nested
// values are written through, so a nested value indents itself without knowing its depth.
// Nothing here allocates.
//
// Errors are sticky: once a write fails, every later call of the builder writes nothing, and
// `finish` reports `fmt::Error`. The map builder panics when its key/value protocol is broken
// (two keys in a row, a value without a key, `finish` after a lone key); the error check comes
// first, so a map that already failed never panics.
#pragma once

#include <type_traits>

#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt::builders {

using panic::location::Location;

// Whether the next write of a `PadAdapter` starts a line (and so gets indented).
struct PadAdapterState {
  bool at_line_start = true;
};

// A sink that writes "    " to `inner` before the first byte of every line.
class KEEL_EXPORT PadAdapter final : public Write {
 public:
  PadAdapter(Write& inner, PadAdapterState& state) noexcept : inner_(&inner), state_(&state) {}
  Result write_str(Str s) override;

 private:
  Write* inner_;
  PadAdapterState* state_;
};

// A record with named fields: `Name { a: 1, b: 2 }`.
class KEEL_EXPORT DebugStruct {
 public:
  // One field, formatted with `Debug`; returns the builder for chaining.
  DebugStruct& field(Str name, const void* value, FmtFn debug);
  DebugStruct& field(Str name, DebugRef value) { return field(name, value.value, value.fmt); }
  template <class T>
    requires(!::std::same_as<T, DebugRef>)
  DebugStruct& field(Str name, const T& value) {
    return field(name, static_cast<const void*>(&value), &debug_thunk<T>);
  }
  // Closes the record: " }" (compact) or "}" (pretty); a record without fields is its name.
  Result finish();
  // Closes the record with a marker that there are more fields: ", .. }" or an indented "..".
  Result finish_non_exhaustive();

  Formatter* fmt;
  bool error;
  bool any_fields;
};

// A tuple, named (`Some(1)`) or unnamed (`(1, 2)`, `(1,)`).
class KEEL_EXPORT DebugTuple {
 public:
  DebugTuple& field(const void* value, FmtFn debug);
  DebugTuple& field(DebugRef value) { return field(value.value, value.fmt); }
  template <class T>
    requires(!::std::same_as<T, DebugRef>)
  DebugTuple& field(const T& value) {
    return field(static_cast<const void*>(&value), &debug_thunk<T>);
  }
  Result finish();

  Formatter* fmt;
  usize count;
  bool error;
  bool nameless;
};

// The entries of a list or a set.
class KEEL_EXPORT DebugInner {
 public:
  void entry(const void* value, FmtFn debug);

  Formatter* fmt;
  bool error;
  bool any_fields;
};

namespace detail {
template <class R>
concept Iterable = ::std::is_array_v<R> || requires(const R& r) {
  r.begin();
  r.end();
};
}  // namespace detail

// `[1, 2]`.
class KEEL_EXPORT DebugList {
 public:
  DebugList& entry(const void* value, FmtFn debug) {
    inner.entry(value, debug);
    return *this;
  }
  DebugList& entry(DebugRef value) { return entry(value.value, value.fmt); }
  template <class T>
    requires(!::std::same_as<T, DebugRef>)
  DebugList& entry(const T& value) {
    return entry(static_cast<const void*>(&value), &debug_thunk<T>);
  }
  // `entry` for each element of a range, in order.
  template <detail::Iterable R>
  DebugList& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  // "]"; fails if any write failed.
  Result finish();

  DebugInner inner;
};

// `{1, 2}`.
class KEEL_EXPORT DebugSet {
 public:
  DebugSet& entry(const void* value, FmtFn debug) {
    inner.entry(value, debug);
    return *this;
  }
  DebugSet& entry(DebugRef value) { return entry(value.value, value.fmt); }
  template <class T>
    requires(!::std::same_as<T, DebugRef>)
  DebugSet& entry(const T& value) {
    return entry(static_cast<const void*>(&value), &debug_thunk<T>);
  }
  template <detail::Iterable R>
  DebugSet& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  // "}"; fails if any write failed.
  Result finish();

  DebugInner inner;
};

// `{"a": 1, "b": 2}`. Either `entry(k, v)`, or `key(k)` then `value(v)` for each entry.
class KEEL_EXPORT DebugMap {
 public:
  // Panics with "attempted to begin a new map entry without completing the previous one" when a
  // key is already pending.
  DebugMap& key(const void* key, FmtFn debug, const Location& loc = Location::caller());
  // Panics with "attempted to format a map value before its key" when no key is pending.
  DebugMap& value(const void* value, FmtFn debug, const Location& loc = Location::caller());
  DebugMap& entry(const void* key, FmtFn kdebug, const void* value, FmtFn vdebug,
                  const Location& loc = Location::caller()) {
    this->key(key, kdebug, loc);
    return this->value(value, vdebug, loc);
  }

  DebugMap& key(DebugRef k, const Location& loc = Location::caller()) { return key(k.value, k.fmt, loc); }
  DebugMap& value(DebugRef v, const Location& loc = Location::caller()) { return value(v.value, v.fmt, loc); }
  template <class K>
    requires(!::std::same_as<K, DebugRef>)
  DebugMap& key(const K& k, const Location& loc = Location::caller()) {
    return key(static_cast<const void*>(&k), &debug_thunk<K>, loc);
  }
  template <class V>
    requires(!::std::same_as<V, DebugRef>)
  DebugMap& value(const V& v, const Location& loc = Location::caller()) {
    return value(static_cast<const void*>(&v), &debug_thunk<V>, loc);
  }
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v, const Location& loc = Location::caller()) {
    key(k, loc);
    return value(v, loc);
  }
  // `entry` for each element of a range of pairs (anything a structured binding splits in two).
  template <detail::Iterable R>
  DebugMap& entries(const R& range, const Location& loc = Location::caller()) {
    for (const auto& e : range) {
      const auto& [k, v] = e;
      entry(k, v, loc);
    }
    return *this;
  }
  // "}". Fails if any write failed; otherwise panics with "attempted to finish a map with a
  // partial entry" when a key is pending.
  Result finish(const Location& loc = Location::caller());

  Formatter* fmt;
  bool error;
  bool any_fields;
  bool key_pending;
  PadAdapterState line_state;
};

}  // namespace keel::core::fmt::builders

// The debug forms of the core types, built on the builders above.
#include "keel/core/fmt/primitives.hpp"
#include "keel/core/fmt/debug_impls.hpp"
