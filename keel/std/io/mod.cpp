/*
 * Builds the whole-buffer, vectored, text and formatted operations out of the few calls a stream
 * must supply. The provided methods hand the stream itself to the algorithms here, which call back
 * through its virtual methods, so an overridden `read_buf` or `write_vectored` also serves the
 * loops built on it. Those loops carry on after short transfers, recording progress by shrinking a
 * slice or through a fill mark shared with the caller. Text reads append raw bytes first and keep
 * them only once they pass as UTF-8.
 */
#include "keel/std/io/mod.hpp"

#include "keel/core/str/converts.hpp"

namespace keel::std::io {

namespace cio = error::const_io_error;

namespace {
inline bool interrupted(const Error& e) noexcept { return e.kind() == ErrorKind::Interrupted; }

// With areas of 3, 4 and 5 bytes and `n` = 5, the first is dropped (3), 3 + 4 = 7 exceeds 5, and
// the second advances by 5 - 3 = 2, leaving 2 and 5 bytes.
template <class S>
void advance_slices_impl(Slice<S>& slices, usize n) {
  usize remove = 0, accumulated = 0;
  for (const S& s : slices) {
    // Equality does not stop the loop, so an area used up exactly is dropped, and so are empty
    // ones right after it. The first area left therefore still has at least one byte.
    if (accumulated + s.len() > n) break;
    accumulated += s.len();
    ++remove;
  }
  slices = Slice<S>(slices.data() + remove, slices.len() - remove);
  if (slices.is_empty()) {
    if (n != accumulated)
      core::panicking::panic(Str("advancing io slices beyond their length"), KEEL_LOC_HERE("library/std/src/io/mod"));
  } else {
    slices.data()[0].advance(n - accumulated);
  }
}
}  // namespace

void advance_slices(Slice<IoSlice>& slices, usize n) { advance_slices_impl(slices, n); }
void advance_slices(Slice<IoSliceMut>& slices, usize n) { advance_slices_impl(slices, n); }

namespace readbuf_detail {
void append_overflow() {
  core::panicking::panic(Str("assertion failed: self.capacity() >= buf.len()"),
                         KEEL_LOC_HERE("library/std/src/io/readbuf"));
}
}  // namespace readbuf_detail

namespace count_detail {
// `loc` comes from the default argument of `checked_read_count`, so the panic names the place that
// took the count and not this function.
void read_count_overflow(usize n, usize given, const Location& loc) {
  core::panicking::panic_at(loc, "a reader reported more bytes than it was given (read {} into {})", n, given);
}
void write_count_overflow(usize n, usize given, const Location& loc) {
  core::panicking::panic_at(loc, "a writer reported more bytes than it was given (wrote {} of {})", n, given);
}
}  // namespace count_detail

// ---------------------------------------------------------------------------------------------
// Default algorithms

Result<usize> default_read_to_end(Read& r, Vec<u8>& buf) {
  const usize start_len = buf.len();
  const usize start_cap = buf.capacity();
  // Bytes past the length that an earlier pass zeroed but did not fill.
  usize initialized = 0;
  for (;;) {
    if (buf.len() == buf.capacity()) buf.reserve(32);
    BorrowedBuf rb = BorrowedBuf::uninit(buf.data() + buf.len(), buf.capacity() - buf.len());
    // Carrying the zeroed count over spares `default_read_buf` from clearing the same bytes again
    // on every pass.
    rb.set_init(initialized);
    auto res = r.read_buf(rb.unfilled());
    if (res.is_err()) {
      if (interrupted(res.unwrap_err())) continue;
      return Err(::std::move(res).unwrap_err());
    }
    // An override of `read_buf` may set the marks itself, so both are checked before `set_len`
    // relies on them.
    checked_read_count(rb.len(), rb.capacity());
    checked_read_count(rb.init_len(), rb.capacity());
    if (rb.len() == 0) return Ok(buf.len() - start_len);
    // If a pass zeroes 32 bytes and fills 10, the next one starts with 22 already initialised. A
    // pass that fills the Vec gives 0, so no such claim is carried into a new allocation.
    initialized = rb.init_len() - rb.len();
    buf.set_len(buf.len() + rb.len());

    // A Vec of capacity 100 reading a 100-byte stream ends here without growing. Data found by the
    // probe pushes the length past `start_cap`, so this happens at most once.
    if (buf.len() == buf.capacity() && buf.capacity() == start_cap) {
      // The buffer may have been sized exactly: ask with a small stack buffer whether the stream
      // has ended before growing it.
      u8 probe[32] = {};
      for (;;) {
        auto p = r.read(Slice<u8>(probe, sizeof probe));
        if (p.is_ok()) {
          if (checked_read_count(*p, sizeof probe) == 0) return Ok(buf.len() - start_len);
          buf.extend_from_slice(Slice<const u8>(probe, *p));
          break;
        }
        if (interrupted(p.unwrap_err())) continue;
        return Err(::std::move(p).unwrap_err());
      }
    }
  }
}

Result<usize> append_to_string_fn(String& s, Result<usize> (*fill)(void*, Vec<u8>&), void* ctx) {
  Vec<u8>& v = s.as_mut_vec();
  // Until `g.len` is raised below, leaving this function cuts the string back to its old length.
  Guard g{v, v.len()};
  Result<usize> ret = fill(ctx, v);
  // Only the appended part is checked, and as a whole, so a character split between two reads is
  // still accepted.
  auto ok = core::str::from_utf8(Slice<const u8>(v.data() + g.len, v.len() - g.len));
  if (ok.is_err()) {
    if (ret.is_err()) return ret;
    return Err(Error(cio::INVALID_UTF8));
  }
  // Valid text is kept even when `fill` failed: if 3 good bytes were added to 5 before an error,
  // the string keeps 8 and the error is returned.
  g.len = v.len();
  return ret;
}

Result<usize> default_read_to_string(Read& r, String& buf) {
  return append_to_string(buf, [&](Vec<u8>& v) { return default_read_to_end(r, v); });
}

Result<void> default_read_exact(Read& r, Slice<u8> buf) {
  while (!buf.is_empty()) {
    auto n = r.read(buf);
    if (n.is_ok()) {
      // `buf` is not empty here, so a count of 0 can only mean the end of the stream.
      if (checked_read_count(*n, buf.len()) == 0) break;
      buf = Slice<u8>(buf.data() + *n, buf.len() - *n);
      continue;
    }
    if (interrupted(n.unwrap_err())) continue;
    return Err(::std::move(n).unwrap_err());
  }
  if (!buf.is_empty()) return Err(Error(cio::FAILED_TO_FILL));
  return Ok();
}

Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs) {
  for (const IoSliceMut& b : bufs)
    if (!b.is_empty()) return r.read(b.as_mut_slice());
  // With nothing to fill, the reader is still called once, so the result is its own answer to an
  // empty read.
  return r.read(Slice<u8>());
}

Result<usize> default_write_vectored(Write& w, Slice<const IoSlice> bufs) {
  for (const IoSlice& b : bufs)
    if (!b.is_empty()) return w.write(b.as_slice());
  return w.write(Slice<const u8>());
}

Result<void> default_read_buf(Read& r, BorrowedCursor cursor) {
  // `read` takes plain initialised bytes, so the unfilled part is zeroed first; `init_mut` then
  // spans all of it. The cursor is a copy, but it points at the caller's buffer, so the advance is
  // seen there.
  usize n = KEEL_TRY(r.read(cursor.ensure_init().init_mut()));
  cursor.advance(n);
  return Ok();
}

Result<void> default_read_buf_exact(Read& r, BorrowedCursor cursor) {
  while (cursor.capacity() > 0) {
    usize before = cursor.written();
    usize room = cursor.capacity();
    // The new cursor starts at the current fill, so its `written()` begins at 0. Bytes added
    // before an `Interrupted` count: 5 of 8 filled leaves 3 to ask for.
    auto res = r.read_buf(cursor.reborrow());
    // A `read_buf` of its own may move the fill mark directly: check it as a count.
    checked_read_count(cursor.written() - before, room);
    if (res.is_err()) {
      if (interrupted(res.unwrap_err())) continue;
      return res;
    }
    if (cursor.written() == before) return Err(Error(cio::FAILED_TO_FILL));
  }
  return Ok();
}

Result<usize> read_until(BufRead& r, u8 delim, Vec<u8>& buf) {
  usize read = 0;
  for (;;) {
    bool done;
    usize used;
    {
      auto avail = r.fill_buf();
      if (avail.is_err()) {
        if (interrupted(avail.unwrap_err())) continue;
        return Err(::std::move(avail).unwrap_err());
      }
      Slice<const u8> a = *avail;
      auto at = core::slice::memchr::memchr(delim, a);
      if (at.is_some()) {
        // For "ab\ncd" and a newline delimiter, `*at` is 2, so 3 bytes are appended and consumed
        // and "cd" stays buffered.
        buf.extend_from_slice(Slice<const u8>(a.data(), *at + 1));
        done = true;
        used = *at + 1;
      } else {
        buf.extend_from_slice(a);
        done = false;
        used = a.len();
      }
    }
    // Consuming comes after the copy because `a` is a view of the reader's own buffer.
    r.consume(used);
    read += used;
    if (done || used == 0) return Ok(read);
  }
}

// ---------------------------------------------------------------------------------------------
// Read, BufRead, Seek, Write: the provided operations

Result<usize> Read::read_vectored(Slice<IoSliceMut> bufs) { return default_read_vectored(*this, bufs); }
Result<usize> Read::read_to_end(Vec<u8>& buf) { return default_read_to_end(*this, buf); }
Result<usize> Read::read_to_string(String& buf) { return default_read_to_string(*this, buf); }
Result<void> Read::read_exact(Slice<u8> buf) { return default_read_exact(*this, buf); }
Result<void> Read::read_buf(BorrowedCursor cursor) { return default_read_buf(*this, cursor); }
Result<void> Read::read_buf_exact(BorrowedCursor cursor) { return default_read_buf_exact(*this, cursor); }

Result<bool> BufRead::has_data_left() {
  Slice<const u8> s = KEEL_TRY(fill_buf());
  return Ok(!s.is_empty());
}
Result<usize> BufRead::read_until(u8 delim, Vec<u8>& buf) { return io::read_until(*this, delim, buf); }
Result<usize> BufRead::read_line(String& buf) {
  // A newline byte is never part of a longer UTF-8 sequence, so stopping at one cannot split a
  // character.
  return append_to_string(buf, [&](Vec<u8>& v) { return io::read_until(*this, '\n', v); });
}

Result<void> Seek::rewind() {
  KEEL_TRY(seek(SeekFrom::Start(0)));
  return Ok();
}
Result<u64> Seek::stream_len() {
  u64 old = KEEL_TRY(seek(SeekFrom::Current(0)));
  u64 len = KEEL_TRY(seek(SeekFrom::End(0)));
  // The seek back is skipped when the stream already stood at its end.
  if (old != len) KEEL_TRY(seek(SeekFrom::Start(old)));
  return Ok(len);
}
Result<u64> Seek::stream_position() { return seek(SeekFrom::Current(0)); }

Result<usize> Write::write_vectored(Slice<const IoSlice> bufs) { return default_write_vectored(*this, bufs); }

Result<void> Write::write_all(Slice<const u8> buf) {
  while (!buf.is_empty()) {
    auto n = write(buf);
    if (n.is_ok()) {
      if (checked_write_count(*n, buf.len()) == 0) return Err(Error(cio::WRITE_ZERO));
      buf = Slice<const u8>(buf.data() + *n, buf.len() - *n);
      continue;
    }
    if (interrupted(n.unwrap_err())) continue;
    return Err(::std::move(n).unwrap_err());
  }
  return Ok();
}

Result<void> Write::write_all_vectored(Slice<IoSlice>& bufs) {
  // Leading empty areas are dropped first; otherwise a list of nothing but empty areas would write
  // 0 bytes and be reported as `WriteZero`.
  advance_slices(bufs, 0);
  while (!bufs.is_empty()) {
    auto n = write_vectored(Slice<const IoSlice>(bufs.data(), bufs.len()));
    if (n.is_ok()) {
      usize total = 0;
      // The sum sticks at the maximum, since a wrapped total could make a correct count look too
      // large.
      for (const IoSlice& s : bufs)
        if (__builtin_add_overflow(total, s.len(), &total)) total = USIZE_MAX;
      if (checked_write_count(*n, total) == 0) return Err(Error(cio::WRITE_ZERO));
      advance_slices(bufs, *n);
      continue;
    }
    if (interrupted(n.unwrap_err())) continue;
    return Err(::std::move(n).unwrap_err());
  }
  return Ok();
}

namespace {
// A text sink over a writer that keeps the first I/O error.
class Adapter final : public core::fmt::Write {
 public:
  explicit Adapter(io::Write& inner) noexcept : inner_(inner), error_(Ok()) {}
  core::fmt::Result write_str(Str s) override {
    auto r = inner_.write_all(s.as_bytes());
    if (r.is_ok()) return Ok();
    // `core::fmt::Error` is returned without the cause, so the I/O error is parked here for
    // `write_fmt` to pick up.
    error_ = ::std::move(r);
    return Err(core::fmt::Error{});
  }
  io::Write& inner_;
  Result<void> error_;
};
}  // namespace

Result<void> Write::write_fmt(const core::fmt::Arguments& args) {
  Adapter out(*this);
  if (core::fmt::write(out, args).is_err()) {
    // No stored error means the writer did not fail, so the failure came from the formatting
    // itself.
    if (out.error_.is_err()) return ::std::move(out.error_);
    return Err(Error(cio::FORMATTER_ERROR));
  }
  return Ok();
}

}  // namespace keel::std::io

namespace keel::core::fmt {
// Prints only the three counts, not the bytes, some of which may be uninitialised.
Result Debug<::keel::std::io::BorrowedBuf>::fmt(const ::keel::std::io::BorrowedBuf& b, Formatter& f) {
  return f.debug_struct(Str("BorrowedBuf"))
      .field(Str("init"), b.init_)
      .field(Str("filled"), b.filled_)
      .field(Str("capacity"), b.capacity_)
      .finish();
}
Result Debug<::keel::std::io::BorrowedCursor>::fmt(const ::keel::std::io::BorrowedCursor& c, Formatter& f) {
  return f.debug_struct(Str("BorrowedCursor")).field(Str("buf"), *c.buf_).field(Str("start"), c.start_).finish();
}
Result Debug<::keel::std::io::SeekFrom>::fmt(const ::keel::std::io::SeekFrom& s, Formatter& f) {
  using T = ::keel::std::io::SeekFrom::Tag;
  // The tag tells which union member was set: `start` for Start, the signed `offset` for the other
  // two.
  switch (s.tag) {
    case T::Start: return f.debug_tuple(Str("Start")).field(s.start).finish();
    case T::End: return f.debug_tuple(Str("End")).field(s.offset).finish();
    default: return f.debug_tuple(Str("Current")).field(s.offset).finish();
  }
}
}  // namespace keel::core::fmt
