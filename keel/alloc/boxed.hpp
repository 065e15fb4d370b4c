// `Box<T>`: one owning pointer to a heap value. `Box<T[]>` owns a slice (pointer, length),
// `BoxStr` owns text, `Box<Dyn<I>>` owns a value behind interface I (pointer, table).
//
//   Box<int> b = Box<int>::make(5);
//   Box<Dyn<Error>> e = Box<Dyn<Error>>::make(MyError{});
//
// A zero-sized value (an empty class) is never allocated: its pointer is dangling and freeing
// skips the allocator. Allocation failure goes to `handle_alloc_error`.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "keel/alloc/alloc.hpp"
#include "keel/core/mem.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/dyn.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::alloc::boxed {

using core::alloc::Layout;

namespace detail {
template <class T>
T* alloc_one() {
  if constexpr (::std::is_empty_v<T>) {
    return reinterpret_cast<T*>(alignof(T));
  } else {
    void* p = __keel_alloc(sizeof(T), alignof(T));
    if (!p) alloc::handle_alloc_error(Layout::of<T>());
    return static_cast<T*>(p);
  }
}
inline void free_block(void* p, usize size, usize align) noexcept {
  if (size != 0) __keel_dealloc(p, size, align);
}
// Frees a block when it goes out of scope, unless disarmed: the block of a value whose
// constructor or destructor panics is freed all the same.
struct BlockGuard {
  void* p;
  usize size;
  usize align;
  ~BlockGuard() {
    if (p) free_block(p, size, align);
  }
};
template <class T>
BlockGuard guard_one(T* p) noexcept {
  return BlockGuard{p, ::std::is_empty_v<T> ? 0 : sizeof(T), alignof(T)};
}
}  // namespace detail

template <class T>
class Box {
 public:
  // A panicking constructor frees the block before the panic leaves.
  template <class... A>
  static Box make(A&&... a) {
    T* p = detail::alloc_one<T>();
    detail::BlockGuard g = detail::guard_one(p);
    core::mem::construct_at<T>(static_cast<void*>(p), ::std::forward<A>(a)...);
    g.p = nullptr;
    return Box(p);
  }
  // Takes over a pointer from `into_raw`.
  static Box from_raw(T* p) noexcept { return Box(p); }
  Box(const Box& o) requires ::std::is_copy_constructible_v<T> : Box(make(*o.p_)) {}
  Box(Box&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Box& operator=(Box&& o) noexcept(core::mem::nothrow_drop<T>) {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Box() noexcept(core::mem::nothrow_drop<T>) { reset(); }

  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  T* get() const noexcept { return p_; }
  T* into_raw() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // Moves the value out and frees the block.
  T into_inner() && {
    T v(::std::move(*p_));
    reset();
    return v;
  }

 private:
  explicit Box(T* p) noexcept : p_(p) {}
  // The block is freed even when the drop panics.
  void reset() noexcept(core::mem::nothrow_drop<T>) {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      detail::BlockGuard g = detail::guard_one(p);
      p->~T();
    }
  }
  T* p_;
};

template <class T>
class Box<T[]> {
 public:
  Box() noexcept : p_(reinterpret_cast<T*>(alignof(T))), len_(0) {}
  // Takes over a block of exactly `len` initialised elements.
  static Box from_raw_parts(T* p, usize len) noexcept { return Box(p, len); }
  Box(Box&& o) noexcept : p_(o.p_), len_(o.len_) {
    o.p_ = reinterpret_cast<T*>(alignof(T));
    o.len_ = 0;
  }
  Box& operator=(Box&& o) noexcept(core::mem::nothrow_drop<T>) {
    if (this != &o) {
      reset();
      p_ = o.p_;
      len_ = o.len_;
      o.p_ = reinterpret_cast<T*>(alignof(T));
      o.len_ = 0;
    }
    return *this;
  }
  ~Box() noexcept(core::mem::nothrow_drop<T>) { reset(); }

  usize len() const noexcept { return len_; }
  T* data() const noexcept { return p_; }
  T* begin() const noexcept { return p_; }
  T* end() const noexcept { return p_ + len_; }
  // Panics out of range, naming the line of the indexing expression.
  T& operator[](core::panic::location::Located<usize> i) const { return core::slice::Slice<T>(p_, len_)[i]; }
  core::slice::Slice<T> as_slice() const noexcept { return core::slice::Slice<T>(p_, len_); }
  operator core::slice::Slice<const T>() const noexcept { return core::slice::Slice<const T>(p_, len_); }
  struct RawParts {
    T* ptr;
    usize len;
  };
  RawParts into_raw() noexcept {
    RawParts r{p_, len_};
    p_ = reinterpret_cast<T*>(alignof(T));
    len_ = 0;
    return r;
  }

 private:
  Box(T* p, usize len) noexcept : p_(p), len_(len) {}
  // Every element is dropped and the block freed, also when a drop panics.
  void reset() noexcept(core::mem::nothrow_drop<T>) {
    T* p = p_;
    usize n = len_;
    p_ = reinterpret_cast<T*>(alignof(T));
    len_ = 0;
    detail::BlockGuard g{p, n && !::std::is_empty_v<T> ? n * sizeof(T) : 0, alignof(T)};
    core::mem::drop_in_place(p, n);
  }
  T* p_;
  usize len_;
};

// Owned text: a boxed byte slice that holds UTF-8.
class BoxStr {
 public:
  BoxStr() noexcept = default;
  static BoxStr from_utf8_unchecked(Box<u8[]> bytes) noexcept {
    BoxStr s;
    s.bytes_ = ::std::move(bytes);
    return s;
  }
  usize len() const noexcept { return bytes_.len(); }
  core::str::Str as_str() const noexcept {
    return core::str::Str::from_utf8_unchecked(bytes_.data(), bytes_.len());
  }
  operator core::str::Str() const noexcept { return as_str(); }
  Box<u8[]> into_boxed_bytes() && noexcept { return ::std::move(bytes_); }

 private:
  Box<u8[]> bytes_;
};

// An owned value behind interface I: a data pointer and the type's table.
template <class I>
class Box<core::dyn::Dyn<I>> {
 public:
  using VTable = core::dyn::VTable<I>;

  template <class T, class... A>
  static Box make(A&&... a) {
    T* p = detail::alloc_one<T>();
    detail::BlockGuard g = detail::guard_one(p);
    core::mem::construct_at<T>(static_cast<void*>(p), ::std::forward<A>(a)...);
    g.p = nullptr;
    return Box(p, &core::dyn::VTABLE_OF<I, T>);
  }
  template <class T>
    requires(!::std::same_as<::std::remove_cvref_t<T>, Box>)
  static Box from_value(T&& v) {
    using U = ::std::remove_cvref_t<T>;
    return make<U>(::std::forward<T>(v));
  }
  // Takes over a concrete box.
  template <class T>
  static Box from_box(Box<T>&& b) noexcept {
    return Box(b.into_raw(), &core::dyn::VTABLE_OF<I, T>);
  }
  static Box from_raw(void* data, const VTable* vt) noexcept { return Box(data, vt); }
  Box(Box&& o) noexcept : data_(o.data_), vt_(o.vt_) { o.data_ = nullptr; }
  // The value's drop may panic (it is the concrete type's own), so these let a panic through.
  Box& operator=(Box&& o) noexcept(false) {
    if (this != &o) {
      reset();
      data_ = o.data_;
      vt_ = o.vt_;
      o.data_ = nullptr;
    }
    return *this;
  }
  ~Box() noexcept(false) { reset(); }

  void* data() const noexcept { return data_; }
  const VTable& vtable() const noexcept { return *vt_; }
  const typename I::Slots& slots() const noexcept { return vt_->slots; }
  core::dyn::DynRef<I> as_ref() const noexcept { return core::dyn::DynRef<I>{data_, vt_}; }
  // Gives up ownership of the data pointer (the table stays readable through `vtable()`).
  void* into_raw() noexcept {
    void* p = data_;
    data_ = nullptr;
    return p;
  }

 private:
  Box(void* d, const VTable* vt) noexcept : data_(d), vt_(vt) {}
  void reset() {
    if (data_) {
      void* p = data_;
      data_ = nullptr;
      detail::BlockGuard g{p, vt_->header.size, vt_->header.align};
      vt_->header.drop_in_place(p);
    }
  }
  void* data_;
  const VTable* vt_;
};

}  // namespace keel::alloc::boxed

namespace keel::alloc::vec {
// Shrinks to fit (freeing the block when empty), then hands the block over: the boxed slice's
// length equals the vector's. A failed shrink goes to `handle_alloc_error`.
template <class T>
boxed::Box<T[]> Vec<T>::into_boxed_slice() {
  shrink_to_fit();
  RawParts p = into_raw_parts();
  return boxed::Box<T[]>::from_raw_parts(p.ptr, p.len);
}
}  // namespace keel::alloc::vec
