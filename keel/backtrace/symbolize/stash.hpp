// An arena for buffers a parsed image needs beyond its mapped file (inflated compressed
// sections): every buffer lives as long as the stash, which lives as long as its mapping.
// Compressed sections are registered here when the image is parsed and inflated only when
// their bytes are first read (`Section`).
#pragma once

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/backtrace/symbolize/section.hpp"

namespace keel::std::backtrace_keel::symbolize {

class Stash {
 public:
  // A zeroed buffer of `n` bytes (allocation failure is the allocation-error handler's).
  u8* allocate(usize n) {
    buffers_.push(::keel::alloc::vec::Vec<u8>::from_elem(0, n));
    return buffers_.last()->data();
  }
  // An uninitialised buffer of `n` bytes, or null when it cannot be had (sizes stated by a
  // file are not trusted to fit in memory).
  u8* try_allocate(usize n) {
    ::keel::alloc::vec::Vec<u8> v;
    if (n == 0 || v.try_reserve_exact(n).is_err()) return nullptr;
    v.set_len(n);
    u8* p = v.data();
    buffers_.push(::std::move(v));
    return p;
  }

  // A compressed section to inflate on first use; the same section (by its compressed bytes)
  // registered again is the same one. Allocates the record.
  Section defer(reader::Bytes name, reader::Bytes raw, u64 size, u32 kind) {
    for (auto& d : deferred_)
      if (d->raw.p == raw.p && d->raw.n == raw.n && d->size == size && d->kind == kind) return Section(d.get());
    auto d = ::keel::alloc::boxed::Box<Deferred>::make(Deferred{name, raw, size, kind, false, {}, nullptr, Arena::NO_SLOT, {}});
    d->arena = arena_.get();  // none in a stash moved from
    if (d->arena) d->at = d->arena->place(size);
    deferred_.push(::std::move(d));
    return Section(deferred_.last()->get());
  }

  // For tests and measurements: calls `f(name, inflated)` for each compressed section
  // registered, `inflated` telling whether its bytes were asked for.
  template <class F>
  void each_deferred(F&& f) const {
    for (const auto& d : deferred_) f(d->name, d->tried);
  }
  // The bytes the stash holds (buffers and inflated sections; not the unused room of the shared
  // block).
  usize held_bytes() const noexcept {
    usize n = 0;
    for (const auto& b : buffers_) n += b.capacity();
    for (const auto& d : deferred_) n += d->buf.capacity() ? d->buf.capacity() : d->out.n;
    return n;
  }
  // For tests: the address of the shared block of inflated sections (null when none was made).
  const u8* arena_base() const noexcept { return arena_.get() ? arena_->base : nullptr; }

 private:
  // Boxed: the sections point to it, and the stash may move.
  ::keel::alloc::boxed::Box<Arena> arena_ = ::keel::alloc::boxed::Box<Arena>::make();
  ::keel::alloc::vec::Vec<::keel::alloc::vec::Vec<u8>> buffers_;
  ::keel::alloc::vec::Vec<::keel::alloc::boxed::Box<Deferred>> deferred_;
};

}  // namespace keel::std::backtrace_keel::symbolize
