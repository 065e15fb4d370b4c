// The byte-stream interfaces `Read`, `Write`, `BufRead` and `Seek`, their default algorithms,
// the borrowed read buffer, and the stream adapters.
//
// A C++ stream derives from the interface and provides only the required operations; every
// other operation has the default algorithm below and may be overridden with a faster one.
//
//   struct Counter final : io::Read {
//     io::Result<usize> read(Slice<u8> buf) override { ... }   // the only required operation
//   };
//   Counter c;
//   Vec<u8> all;
//   usize n = KEEL_TRY(c.read_to_end(all));
//
// Errors: every operation returns `io::Result`; the whole-buffer loops (`read_to_end`,
// `read_exact`, `read_until`, `write_all`, ...) retry `Interrupted` and nothing else, destroying
// the retried error. End of stream is `UnexpectedEof` only for the exact reads; a writer that
// accepts nothing is `WriteZero` for `write_all`. Text reads never leave invalid UTF-8 behind.
// Misuse panics: advancing I/O slices past their length, a cursor written past its capacity, a
// reader or a writer reporting more bytes than it was given (see `checked_read_count`).
#pragma once

#include <type_traits>
#include <utility>

#include "keel/alloc/string.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/slice/memchr.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/io.hpp"

namespace keel::std::io {

using ::keel::alloc::string::String;
using ::keel::alloc::vec::Vec;
using core::option::None;
using core::option::Option;
using core::result::Err;
using core::result::Ok;
using core::slice::Slice;
using core::str::Str;
using sys::unix::io::IoSlice;
using sys::unix::io::IoSliceMut;

class Read;
class BufRead;
class BorrowedCursor;

// Drops the leading areas that `n` bytes cover and advances the first one left by the rest.
// Panics with "advancing io slices beyond their length" when `n` exceeds the total.
KEEL_EXPORT void advance_slices(Slice<IoSlice>& slices, usize n);
KEEL_EXPORT void advance_slices(Slice<IoSliceMut>& slices, usize n);

// ---------------------------------------------------------------------------------------------
// Write

class KEEL_EXPORT Write {
 public:
  // A writer's drop may write (a buffered writer flushes), and a writer may panic: the drop of
  // every writer lets a panic through.
  virtual ~Write() noexcept(false) = default;
  // Required: writes some prefix of `buf` and returns its length.
  virtual Result<usize> write(Slice<const u8> buf) = 0;
  // Default: writes the first non-empty area.
  virtual Result<usize> write_vectored(Slice<const IoSlice> bufs);
  virtual bool is_write_vectored() const noexcept { return false; }
  // Required.
  virtual Result<void> flush() = 0;
  // Writes every byte: retries `Interrupted`; a write of 0 bytes is `WriteZero` "failed to
  // write whole buffer". An empty input makes no call.
  virtual Result<void> write_all(Slice<const u8> buf);
  // The same over several areas, which are advanced in place.
  virtual Result<void> write_all_vectored(Slice<IoSlice>& bufs);
  // Formats into this writer; a formatting failure without an I/O error is "formatter error".
  virtual Result<void> write_fmt(const core::fmt::Arguments& args);
  template <class... A>
  Result<void> write_fmt(core::fmt::format_string<A...> f, const A&... args) {
    return core::fmt::fs::with_arguments(
        f, [&](const core::fmt::Arguments& a) { return this->write_fmt(a); }, args...);
  }
  Write& by_ref() noexcept { return *this; }
};

// ---------------------------------------------------------------------------------------------
// BorrowedBuf and BorrowedCursor

// A borrowed byte area that may be partly uninitialised: `filled <= init <= capacity`.
class BorrowedBuf {
 public:
  // Over initialised bytes.
  BorrowedBuf(Slice<u8> s) noexcept : buf_(s.data()), capacity_(s.len()), filled_(0), init_(s.len()) {}
  // Over `cap` bytes of which none is initialised.
  static BorrowedBuf uninit(u8* p, usize cap) noexcept { return BorrowedBuf(p, cap, 0); }
  BorrowedBuf(const BorrowedBuf&) = delete;

  usize capacity() const noexcept { return capacity_; }
  usize len() const noexcept { return filled_; }
  usize init_len() const noexcept { return init_; }
  Slice<u8> filled() noexcept { return Slice<u8>(buf_, filled_); }
  Slice<const u8> filled() const noexcept { return Slice<const u8>(buf_, filled_); }
  inline BorrowedCursor unfilled() noexcept;
  // Forgets the data (the initialised bytes stay initialised).
  BorrowedBuf& clear() noexcept {
    filled_ = 0;
    return *this;
  }
  // Declares the first `n` bytes initialised (never lowers `init`); `n` past the capacity
  // panics as a reader reporting more bytes than it was given.
  inline BorrowedBuf& set_init(usize n);

  u8* buf_;
  usize capacity_;
  usize filled_;
  usize init_;

 private:
  BorrowedBuf(u8* p, usize cap, usize init) noexcept : buf_(p), capacity_(cap), filled_(0), init_(init) {}
};

namespace readbuf_detail {
// "assertion failed: self.capacity() >= buf.len()".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void append_overflow();
}  // namespace readbuf_detail

// A stream that reports more bytes than it was given is a fault of its implementation; every
// place that takes such a count checks it the same way, before using it, and panics with "a
// reader reported more bytes than it was given (read 9 into 8)" or "a writer reported more
// bytes than it was given (wrote 9 of 8)". Those are the only panics for it.
namespace count_detail {
using core::panic::location::Location;
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void read_count_overflow(usize n, usize given, const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void write_count_overflow(usize n, usize given, const Location& loc);
}  // namespace count_detail
// `n`, the count a reader reported for an area of `given` bytes; panics when it is larger.
inline usize checked_read_count(usize n, usize given,
                                const core::panic::location::Location& loc = core::panic::location::Location::caller()) {
  if (KEEL_UNLIKELY(n > given)) count_detail::read_count_overflow(n, given, loc);
  return n;
}
// `n`, the count a writer reported for `given` bytes; panics when it is larger.
inline usize checked_write_count(usize n, usize given,
                                 const core::panic::location::Location& loc = core::panic::location::Location::caller()) {
  if (KEEL_UNLIKELY(n > given)) count_detail::write_count_overflow(n, given, loc);
  return n;
}

inline BorrowedBuf& BorrowedBuf::set_init(usize n) {
  checked_read_count(n, capacity_);
  if (n > init_) init_ = n;
  return *this;
}

// The writable view of the unfilled part of a BorrowedBuf.
class KEEL_EXPORT BorrowedCursor final : public Write {
 public:
  explicit BorrowedCursor(BorrowedBuf& b) noexcept : buf_(&b), start_(b.filled_) {}
  BorrowedCursor(const BorrowedCursor&) = default;

  usize capacity() const noexcept { return buf_->capacity_ - buf_->filled_; }
  usize written() const noexcept { return buf_->filled_ - start_; }
  // The initialised but unfilled bytes.
  Slice<u8> init_mut() noexcept { return Slice<u8>(buf_->buf_ + buf_->filled_, buf_->init_ - buf_->filled_); }
  Slice<const u8> init_ref() const noexcept {
    return Slice<const u8>(buf_->buf_ + buf_->filled_, buf_->init_ - buf_->filled_);
  }
  // The whole unfilled part, initialised or not (write only).
  Slice<u8> uninit_mut() noexcept { return Slice<u8>(buf_->buf_ + buf_->filled_, capacity()); }
  u8* as_mut_ptr() noexcept { return buf_->buf_ + buf_->filled_; }
  // Zero-fills from `init` to the capacity.
  BorrowedCursor& ensure_init() noexcept {
    if (buf_->init_ < buf_->capacity_) __builtin_memset(buf_->buf_ + buf_->init_, 0, buf_->capacity_ - buf_->init_);
    buf_->init_ = buf_->capacity_;
    return *this;
  }
  // Marks `n` more bytes filled (they were written through the pointers above); panics when
  // that is more than the capacity (a reader reporting more bytes than it was given).
  BorrowedCursor& advance(usize n) {
    checked_read_count(n, capacity());
    buf_->filled_ += n;
    if (buf_->init_ < buf_->filled_) buf_->init_ = buf_->filled_;
    return *this;
  }
  // Declares `n` bytes past `filled` initialised; panics when that is past the capacity (as a
  // reader reporting more bytes than it was given).
  BorrowedCursor& set_init(usize n) {
    checked_read_count(n, capacity());
    usize i = buf_->filled_ + n;
    if (i > buf_->init_) buf_->init_ = i;
    return *this;
  }
  // Copies `bytes` in; panics when they do not fit.
  void append(Slice<const u8> bytes) {
    if (capacity() < bytes.len()) readbuf_detail::append_overflow();
    if (bytes.len()) __builtin_memcpy(as_mut_ptr(), bytes.data(), bytes.len());
    buf_->filled_ += bytes.len();
    if (buf_->init_ < buf_->filled_) buf_->init_ = buf_->filled_;
  }
  // A cursor over the same buffer starting at its current fill.
  BorrowedCursor reborrow() noexcept { return BorrowedCursor(*buf_); }

  // As a sink: copies all of `buf` (panics when it does not fit).
  Result<usize> write(Slice<const u8> buf) override {
    append(buf);
    return Ok(buf.len());
  }
  Result<void> flush() override { return Ok(); }

  BorrowedBuf* buf_;
  usize start_;
};

inline BorrowedCursor BorrowedBuf::unfilled() noexcept { return BorrowedCursor(*this); }

// ---------------------------------------------------------------------------------------------
// SeekFrom

struct SeekFrom {
  enum class Tag : u8 { Start, End, Current };
  Tag tag;
  union {
    u64 start;
    i64 offset;
  };
  static SeekFrom Start(u64 n) noexcept {
    SeekFrom s;
    s.tag = Tag::Start;
    s.start = n;
    return s;
  }
  static SeekFrom End(i64 n) noexcept {
    SeekFrom s;
    s.tag = Tag::End;
    s.offset = n;
    return s;
  }
  static SeekFrom Current(i64 n) noexcept {
    SeekFrom s;
    s.tag = Tag::Current;
    s.offset = n;
    return s;
  }
  friend bool operator==(const SeekFrom& a, const SeekFrom& b) noexcept {
    return a.tag == b.tag && (a.tag == Tag::Start ? a.start == b.start : a.offset == b.offset);
  }
};

// ---------------------------------------------------------------------------------------------
// Adapters (declared here, defined below)

template <class R>
class Bytes;
template <class A, class B, bool = ::std::is_base_of_v<BufRead, ::std::remove_cvref_t<A>> &&
                                   ::std::is_base_of_v<BufRead, ::std::remove_cvref_t<B>>>
class Chain;
template <class R, bool = ::std::is_base_of_v<BufRead, ::std::remove_cvref_t<R>>>
class Take;
template <class B>
class Split;
template <class B>
class Lines;

// ---------------------------------------------------------------------------------------------
// Read

class KEEL_EXPORT Read {
 public:
  virtual ~Read() noexcept(false) = default;  // as for writers: a reader may panic in its drop
  // Required: fills some prefix of `buf` and returns its length; 0 is the end of the stream (or
  // an empty `buf`).
  virtual Result<usize> read(Slice<u8> buf) = 0;
  // Default: reads into the first non-empty area.
  virtual Result<usize> read_vectored(Slice<IoSliceMut> bufs);
  virtual bool is_read_vectored() const noexcept { return false; }
  // Appends everything up to the end of the stream; returns the count appended.
  virtual Result<usize> read_to_end(Vec<u8>& buf);
  // The same into text; invalid UTF-8 leaves `buf` as it was and is `InvalidData`.
  virtual Result<usize> read_to_string(String& buf);
  // Fills all of `buf`, or `UnexpectedEof` "failed to fill whole buffer".
  virtual Result<void> read_exact(Slice<u8> buf);
  // Fills some of the cursor. Default: zero the unfilled part, `read` into it, advance.
  virtual Result<void> read_buf(BorrowedCursor cursor);
  // Fills the whole cursor, or `UnexpectedEof`.
  virtual Result<void> read_buf_exact(BorrowedCursor cursor);

  Read& by_ref() noexcept { return *this; }
  // Borrowing adapters (the free functions `io::bytes`, `io::chain`, `io::take` can own).
  inline Bytes<Read&> bytes() noexcept;
  template <class N>
  Chain<Read&, N, false> chain(N&& next);
  inline Take<Read&, false> take(u64 limit) noexcept;
};

// ---------------------------------------------------------------------------------------------
// BufRead

class KEEL_EXPORT BufRead : public Read {
 public:
  // Required: the buffered bytes, refilling from the source when none are left (empty at the
  // end of the stream).
  virtual Result<Slice<const u8>> fill_buf() = 0;
  // Required: marks `amt` buffered bytes as used.
  virtual void consume(usize amt) = 0;
  virtual Result<bool> has_data_left();
  // Appends up to and including `delim` (or to the end of the stream); returns the count.
  virtual Result<usize> read_until(u8 delim, Vec<u8>& buf);
  // One line with its newline, appended as text (see `read_to_string` for invalid UTF-8).
  virtual Result<usize> read_line(String& buf);

  inline Split<BufRead&> split(u8 delim) noexcept;
  inline Lines<BufRead&> lines() noexcept;
};

// ---------------------------------------------------------------------------------------------
// Seek

class KEEL_EXPORT Seek {
 public:
  virtual ~Seek() noexcept(false) = default;
  // Required: moves to `pos` and returns the new position from the start.
  virtual Result<u64> seek(SeekFrom pos) = 0;
  virtual Result<void> rewind();
  // The length of the stream (the position is restored).
  virtual Result<u64> stream_len();
  virtual Result<u64> stream_position();
};

// ---------------------------------------------------------------------------------------------
// The default algorithms

KEEL_EXPORT Result<usize> default_read_to_end(Read& r, Vec<u8>& buf);
KEEL_EXPORT Result<usize> default_read_to_string(Read& r, String& buf);
KEEL_EXPORT Result<void> default_read_exact(Read& r, Slice<u8> buf);
KEEL_EXPORT Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs);
KEEL_EXPORT Result<usize> default_write_vectored(Write& w, Slice<const IoSlice> bufs);
KEEL_EXPORT Result<void> default_read_buf(Read& r, BorrowedCursor cursor);
KEEL_EXPORT Result<void> default_read_buf_exact(Read& r, BorrowedCursor cursor);
KEEL_EXPORT Result<usize> read_until(BufRead& r, u8 delim, Vec<u8>& buf);

// Restores a byte buffer's length when destroyed, on every exit path.
struct Guard {
  Vec<u8>& buf;
  usize len;
  ~Guard() { buf.set_len(len); }
};

// Runs `fill` over the string's bytes, then keeps what it appended only if it is UTF-8; invalid
// bytes are removed and the result is `fill`'s error, or `InvalidData` if `fill` succeeded.
KEEL_EXPORT Result<usize> append_to_string_fn(String& buf, Result<usize> (*fill)(void*, Vec<u8>&), void* ctx);
template <class F>
Result<usize> append_to_string(String& buf, F&& fill) {
  return append_to_string_fn(
      buf, [](void* c, Vec<u8>& v) -> Result<usize> { return (*static_cast<::std::remove_reference_t<F>*>(c))(v); },
      static_cast<void*>(&fill));
}

// ---------------------------------------------------------------------------------------------
// Adapters

namespace detail {
template <class R>
::std::remove_reference_t<R>& deref(::std::remove_reference_t<R>& r) noexcept {
  return r;
}
}  // namespace detail

// The bytes of a reader, one at a time: `next()` gives a byte, an error, or nothing at the end.
template <class R>
class Bytes {
 public:
  explicit Bytes(R r) : inner_(::std::forward<R>(r)) {}
  Option<Result<u8>> next() {
    u8 byte;
    for (;;) {
      auto r = inner_.read(Slice<u8>(&byte, 1));
      if (r.is_ok()) {
        if (checked_read_count(*r, 1) == 0) return None;
        return Option<Result<u8>>(Result<u8>(Ok(byte)));
      }
      if (r.unwrap_err().kind() == ErrorKind::Interrupted) continue;
      return Option<Result<u8>>(Result<u8>(Err(::std::move(r).unwrap_err())));
    }
  }
  ::std::remove_reference_t<R>& get_mut() noexcept { return inner_; }

 private:
  R inner_;
};

namespace detail {
// The reading half of `Chain`, over `Read` or `BufRead` as its base.
template <class A, class B, class Base>
class ChainBase : public Base {
 public:
  ChainBase(A a, B b) : first_(::std::forward<A>(a)), second_(::std::forward<B>(b)) {}
  Result<usize> read(Slice<u8> buf) override {
    if (!done_first_) {
      usize n = KEEL_TRY(first_.read(buf));
      if (n == 0 && !buf.is_empty()) done_first_ = true;
      else return Ok(n);
    }
    return second_.read(buf);
  }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override {
    if (!done_first_) {
      usize n = KEEL_TRY(first_.read_vectored(bufs));
      bool empty = true;
      for (const IoSliceMut& s : bufs) empty = empty && s.is_empty();
      if (n == 0 && !empty) done_first_ = true;
      else return Ok(n);
    }
    return second_.read_vectored(bufs);
  }
  ::std::remove_reference_t<A>& first() noexcept { return first_; }
  ::std::remove_reference_t<B>& second() noexcept { return second_; }

 protected:
  A first_;
  B second_;
  bool done_first_ = false;
};

// The reading half of `Take`, over `Read` or `BufRead` as its base.
template <class R, class Base>
class TakeBase : public Base {
 public:
  TakeBase(R r, u64 limit) : inner_(::std::forward<R>(r)), limit_(limit) {}
  u64 limit() const noexcept { return limit_; }
  void set_limit(u64 limit) noexcept { limit_ = limit; }
  ::std::remove_reference_t<R>& get_mut() noexcept { return inner_; }
  Result<usize> read(Slice<u8> buf) override {
    if (limit_ == 0) return Ok(usize{0});
    usize max = buf.len() < limit_ ? buf.len() : static_cast<usize>(limit_);
    usize n = checked_read_count(KEEL_TRY(inner_.read(Slice<u8>(buf.data(), max))), max);
    limit_ -= n;
    return Ok(n);
  }

 protected:
  R inner_;
  u64 limit_;
};
}  // namespace detail

// The first reader to its end, then the second.
template <class A, class B>
class Chain<A, B, false> : public detail::ChainBase<A, B, Read> {
 public:
  using detail::ChainBase<A, B, Read>::ChainBase;
};

template <class A, class B>
class Chain<A, B, true> : public detail::ChainBase<A, B, BufRead> {
 public:
  using detail::ChainBase<A, B, BufRead>::ChainBase;
  Result<Slice<const u8>> fill_buf() override {
    if (!this->done_first_) {
      Slice<const u8> s = KEEL_TRY(this->first_.fill_buf());
      if (!s.is_empty()) return Ok(s);
      this->done_first_ = true;
    }
    return this->second_.fill_buf();
  }
  void consume(usize amt) override {
    if (!this->done_first_) this->first_.consume(amt);
    else this->second_.consume(amt);
  }
};

// At most `limit` bytes of a reader.
template <class R>
class Take<R, false> : public detail::TakeBase<R, Read> {
 public:
  using detail::TakeBase<R, Read>::TakeBase;
};

template <class R>
class Take<R, true> : public detail::TakeBase<R, BufRead> {
 public:
  using detail::TakeBase<R, BufRead>::TakeBase;
  Result<Slice<const u8>> fill_buf() override {
    if (this->limit_ == 0) return Ok(Slice<const u8>());
    Slice<const u8> s = KEEL_TRY(this->inner_.fill_buf());
    usize cap = s.len() < this->limit_ ? s.len() : static_cast<usize>(this->limit_);
    return Ok(Slice<const u8>(s.data(), cap));
  }
  void consume(usize amt) override {
    if (amt > this->limit_) amt = static_cast<usize>(this->limit_);
    this->limit_ -= amt;
    this->inner_.consume(amt);
  }
};

// The pieces of a buffered reader between `delim` bytes (the delimiter removed).
template <class B>
class Split {
 public:
  Split(B b, u8 delim) : inner_(::std::forward<B>(b)), delim_(delim) {}
  Option<Result<Vec<u8>>> next() {
    Vec<u8> buf;
    auto r = inner_.read_until(delim_, buf);
    if (r.is_err()) return Option<Result<Vec<u8>>>(Result<Vec<u8>>(Err(::std::move(r).unwrap_err())));
    if (*r == 0) return None;
    if (buf.len() && buf[buf.len() - 1] == delim_) buf.set_len(buf.len() - 1);
    return Option<Result<Vec<u8>>>(Result<Vec<u8>>(Ok(::std::move(buf))));
  }

 private:
  B inner_;
  u8 delim_;
};

// The lines of a buffered reader, without "\n" or "\r\n".
template <class B>
class Lines {
 public:
  explicit Lines(B b) : inner_(::std::forward<B>(b)) {}
  Option<Result<String>> next() {
    String buf;
    auto r = inner_.read_line(buf);
    if (r.is_err()) return Option<Result<String>>(Result<String>(Err(::std::move(r).unwrap_err())));
    if (*r == 0) return None;
    Vec<u8>& v = buf.as_mut_vec();
    if (v.len() && v[v.len() - 1] == '\n') {
      v.set_len(v.len() - 1);
      if (v.len() && v[v.len() - 1] == '\r') v.set_len(v.len() - 1);
    }
    return Option<Result<String>>(Result<String>(Ok(::std::move(buf))));
  }

 private:
  B inner_;
};

inline Bytes<Read&> Read::bytes() noexcept { return Bytes<Read&>(*this); }
template <class N>
Chain<Read&, N, false> Read::chain(N&& next) {
  return Chain<Read&, N, false>(*this, ::std::forward<N>(next));
}
inline Take<Read&, false> Read::take(u64 limit) noexcept { return Take<Read&, false>(*this, limit); }
inline Split<BufRead&> BufRead::split(u8 delim) noexcept { return Split<BufRead&>(*this, delim); }
inline Lines<BufRead&> BufRead::lines() noexcept { return Lines<BufRead&>(*this); }

// Owning (for an rvalue) or borrowing (for an lvalue) forms of the adapters.
template <class R>
Bytes<R> bytes(R&& r) {
  return Bytes<R>(::std::forward<R>(r));
}
template <class A, class B>
Chain<A, B> chain(A&& a, B&& b) {
  return Chain<A, B>(::std::forward<A>(a), ::std::forward<B>(b));
}
template <class R>
Take<R> take(R&& r, u64 limit) {
  return Take<R>(::std::forward<R>(r), limit);
}
template <class B>
Split<B> split(B&& b, u8 delim) {
  return Split<B>(::std::forward<B>(b), delim);
}
template <class B>
Lines<B> lines(B&& b) {
  return Lines<B>(::std::forward<B>(b));
}

}  // namespace keel::std::io

namespace keel::core::fmt {
template <> struct Debug<::keel::std::io::BorrowedBuf> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::BorrowedBuf& b, Formatter& f);
};
template <> struct Debug<::keel::std::io::BorrowedCursor> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::BorrowedCursor& c, Formatter& f);
};
template <> struct Debug<::keel::std::io::SeekFrom> {
  KEEL_EXPORT static Result fmt(const ::keel::std::io::SeekFrom& s, Formatter& f);
};
}  // namespace keel::core::fmt

#include "keel/std/io/copy.hpp"
#include "keel/std/io/cursor.hpp"
#include "keel/std/io/impls.hpp"
#include "keel/std/io/util.hpp"
