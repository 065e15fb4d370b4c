/*
 * Drives the reading, writing, copying and buffering algorithms with small in-memory streams that
 * misbehave on purpose: they give short counts, fail with Interrupted, end in an error, or report
 * more bytes than they were given. A test picks a stream, runs one algorithm over it, then checks
 * the returned count or error, the bytes that arrived and sometimes the stream's own call counter.
 * The later tests turn to false counts and expect a panic with a fixed message, caught and turned
 * into text by a helper. That table-driven test installs a silent panic hook first and takes it
 * off at its end, so its steps must stay in that order.
 */
#include "keel/std/io/mod.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "keel/alloc/fmt.hpp"

#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"
#include "keel/std/io/buffered/mod.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
using namespace keel::prelude;
namespace alloc = keel::alloc;
namespace core = keel::core;
namespace io = keel::std::io;
using io::Error;
using io::ErrorKind;

namespace {
::std::string s(Slice<const u8> b) { return ::std::string(reinterpret_cast<const char*>(b.data()), b.len()); }
// The result only borrows the string's storage. Passing a temporary works when the view is used
// within the same full expression; a view kept longer, as in an IoSlice array, needs a named
// string behind it.
Slice<const u8> bytes(const ::std::string& x) { return Slice<const u8>(reinterpret_cast<const u8*>(x.data()), x.size()); }

// A reader over a string that hands out at most `step` bytes per call and, when `interrupt` is
// set, fails with Interrupted on every other call; it counts its calls and the largest request.
class Trickle final : public io::Read {
 public:
  Trickle(::std::string data, usize step, bool interrupt) : data_(::std::move(data)), step_(step), interrupt_(interrupt) {}
  io::Result<usize> read(Slice<u8> buf) override {
    ++calls;
    if (buf.len() > largest) largest = buf.len();
    // The flag flips before it is tested, so the first call already fails and every data read
    // costs two calls. A failed call leaves `pos_` alone, and a retry therefore loses no bytes.
    if (interrupt_ && (flip_ = !flip_)) return Err(Error::make(ErrorKind::Interrupted, "again"));
    // Once `pos_` reaches the end the minimum is 0, and Ok(0) is how a reader signals end of
    // input. An empty `buf` gives 0 as well.
    usize n = ::std::min({step_, buf.len(), data_.size() - pos_});
    ::std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return Ok(n);
  }
  usize calls = 0, largest = 0;

 private:
  ::std::string data_;
  usize step_, pos_ = 0;
  bool interrupt_, flip_ = false;
};

// A reader that fails with the given error after handing out its data.
class FailAfter final : public io::Read {
 public:
  FailAfter(::std::string data, ErrorKind k) : data_(::std::move(data)), kind_(k) {}
  io::Result<usize> read(Slice<u8> buf) override {
    // Data is handed out in the first call only. If `buf` is shorter than the data, the tail is
    // dropped and the next call fails, so the data must fit the first request.
    if (done_) return Err(Error(kind_));
    done_ = true;
    usize n = ::std::min(buf.len(), data_.size());
    ::std::memcpy(buf.data(), data_.data(), n);
    return Ok(n);
  }

 private:
  ::std::string data_;
  ErrorKind kind_;
  bool done_ = false;
};

// A writer that accepts `step` bytes per call (0: nothing), interrupting every other call.
class Pinhole final : public io::Write {
 public:
  Pinhole(usize step, bool interrupt) : step_(step), interrupt_(interrupt) {}
  io::Result<usize> write(Slice<const u8> buf) override {
    ++calls;
    // As in Trickle, the first call is the interrupted one. It is counted in `calls` but adds
    // nothing to `out`, so a writer loop that retries produces no duplicate bytes.
    if (interrupt_ && (flip_ = !flip_)) return Err(Error(ErrorKind::Interrupted));
    // With a step of 0 this is Ok(0) even for a non-empty buffer, which write_all must treat as a
    // failure instead of looping forever.
    usize n = ::std::min(step_, buf.len());
    out.append(reinterpret_cast<const char*>(buf.data()), n);
    return Ok(n);
  }
  io::Result<void> flush() override { return Ok(); }
  ::std::string out;
  usize calls = 0;

 private:
  usize step_;
  bool interrupt_, flip_ = false;
};

// Fails each write with a real OS error code, so a test can tell whether that code survives the
// layers above it.
class Broken final : public io::Write {
 public:
  io::Result<usize> write(Slice<const u8>) override { return Err(Error::from_raw_os_error(EPIPE)); }
  io::Result<void> flush() override { return Ok(); }
};
}  // namespace

// The first read fills the 100 spare bytes and leaves the vector full but the end of input still
// unseen. The second read has to go somewhere other than the vector, because growing it just to
// learn that nothing is left would change the capacity.
TEST(Read, ReadToEndExactFitProbesWithoutGrowing) {
  ::std::string data(100, 'x');
  Trickle r(data, 1000, false);
  Vec<u8> v = Vec<u8>::with_capacity(100);
  EXPECT_EQ(*r.read_to_end(v), 100u);
  EXPECT_EQ(v.capacity(), 100u);
  EXPECT_EQ(r.calls, 2u);  // one data read and the probe
  EXPECT_EQ(s(v), data);
}

// Three bytes of input still give a capacity of 32. The reader would accept a request of up to
// 1000 bytes, so `largest` shows what the algorithm itself asked for.
TEST(Read, ReadToEndEmptyBufferStartsWith32) {
  Trickle r("abc", 1000, false);
  Vec<u8> v;
  EXPECT_EQ(*r.read_to_end(v), 3u);
  EXPECT_EQ(v.capacity(), 32u);
  EXPECT_EQ(r.largest, 32u);
}

TEST(Read, OneByteAndInterruptedReaders) {
  ::std::string data = "line one\nline two\nlast";
  // The same checks run without and with interruptions, since the result must not differ:
  // Interrupted means try again and must not reach the caller. With a step of 1, the 22 bytes of
  // `data` take 22 successful reads, each preceded by a failed one in the second round.
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt);
    {
      Trickle r(data, 1, interrupt);
      Vec<u8> v;
      EXPECT_EQ(*r.read_to_end(v), data.size());
      EXPECT_EQ(s(v), data);
    }
    {
      Trickle r(data, 1, interrupt);
      u8 buf[8];
      // Eight one-byte reads must be joined here, and the ninth byte, the newline, must stay
      // unread in the stream.
      ASSERT_TRUE(r.read_exact(Slice<u8>(buf, 8)).is_ok());
      EXPECT_EQ(s(Slice<const u8>(buf, 8)), "line one");
    }
    {
      Trickle r(data, 1, interrupt);
      String str;
      EXPECT_EQ(*r.read_to_string(str), data.size());
      EXPECT_EQ(str.as_str(), Str(data));
    }
    {
      Pinhole w(1, interrupt);
      ASSERT_TRUE(w.write_all(bytes(data)).is_ok());
      EXPECT_EQ(w.out, data);
    }
  }
}

TEST(Read, ReadExact) {
  Trickle r("abc", 10, false);
  EXPECT_TRUE(r.read_exact(Slice<u8>()).is_ok());
  EXPECT_EQ(r.calls, 0u);  // an empty area makes no read
  u8 buf[5] = {};
  // Five bytes are wanted and three exist: the first read gives 3, the next gives 0, and that
  // early end becomes UnexpectedEof rather than a short success.
  auto e = r.read_exact(Slice<u8>(buf, 5));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(::keel::alloc::fmt::format("{}", e.unwrap_err()), "failed to fill whole buffer");
  EXPECT_EQ(s(Slice<const u8>(buf, 3)), "abc");  // the bytes read stay
}

// A String must hold valid UTF-8 even when reading fails. The three blocks share `str`, so each
// also checks what the one before it left behind.
TEST(Read, ReadToStringKeepsTextValid) {
  String str("keep");
  {
    // The leading "ok " is valid on its own, yet it is not kept: the new bytes are accepted or
    // discarded as a whole, and the earlier "keep" is untouched.
    io::SliceReader r(Str("ok \xff\xfe bad"));
    auto e = r.read_to_string(str);
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.unwrap_err().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(::keel::alloc::fmt::format("{}", e.unwrap_err()), "stream did not contain valid UTF-8");
    EXPECT_EQ(str.as_str(), Str("keep"));
  }
  {
    // Valid bytes followed by an error: the error is returned and the bytes stay.
    FailAfter r(" more", ErrorKind::ConnectionReset);
    auto e = r.read_to_string(str);
    EXPECT_EQ(e.unwrap_err().kind(), ErrorKind::ConnectionReset);
    EXPECT_EQ(str.as_str(), Str("keep more"));
  }
  {
    // Invalid bytes followed by an error: the error, and nothing new stays.
    FailAfter r("\xc3", ErrorKind::ConnectionReset);
    auto e = r.read_to_string(str);
    EXPECT_EQ(e.unwrap_err().kind(), ErrorKind::ConnectionReset);
    EXPECT_EQ(str.as_str(), Str("keep more"));
  }
}

TEST(BufRead, ReadUntilLinesSplit) {
  io::SliceReader r(Str("a,bb,,ccc"));
  Vec<u8> v;
  // `v` is never cleared, because read_until appends. The first call takes "a," (2 bytes), the
  // second the remaining "bb,,ccc" (7), and the third returns 0 at the end of input.
  EXPECT_EQ(*r.read_until(',', v), 2u);
  EXPECT_EQ(s(v), "a,");  // the delimiter stays
  EXPECT_EQ(*r.read_until('#', v), 7u);  // no delimiter: the rest
  EXPECT_EQ(*r.read_until(',', v), 0u);

  io::SliceReader r2(Str("x,,yz"));
  ::std::vector<::std::string> parts;
  // Unlike read_until, split drops the delimiter. Two adjacent commas yield an empty piece between
  // them, so an empty piece does not mean the end; only an empty option does.
  auto sp = r2.split(',');
  while (auto p = sp.next()) parts.push_back(s((*p).unwrap()));
  EXPECT_EQ(parts, (::std::vector<::std::string>{"x", "", "yz"}));

  io::SliceReader r3(Str("one\r\ntwo\n\nthree"));
  ::std::vector<::std::string> lines;
  // Both "\n" and "\r\n" are stripped from a line. The blank line is kept as an empty string, and
  // the last line counts although no newline follows it.
  auto ls = r3.lines();
  while (auto l = ls.next()) lines.push_back(::std::string(Str((*l).unwrap()).data(), Str((*l).unwrap()).len()));
  EXPECT_EQ(lines, (::std::vector<::std::string>{"one", "two", "", "three"}));
}

TEST(Adapters, BytesChainTake) {
  io::SliceReader a(Str("ab")), b(Str("cd"));
  // The end of `a` must not end the chain: the Ok(0) from the first reader moves reading on to the
  // second, giving 2 + 2 = 4 bytes.
  auto ch = io::chain(a, b);
  Vec<u8> v;
  EXPECT_EQ(*ch.read_to_end(v), 4u);
  EXPECT_EQ(s(v), "abcd");

  io::SliceReader c(Str("hello"));
  // The limit of 3 stops the adapter, not the source. `c` must be left exactly after "hel", since
  // reading ahead would lose bytes that the caller still expects to find there.
  auto t = io::take(c, 3);
  String out;
  EXPECT_EQ(*t.read_to_string(out), 3u);
  EXPECT_EQ(out.as_str(), Str("hel"));
  EXPECT_EQ(s(c.remaining()), "lo");

  // Every other read fails with Interrupted, so the iterator has to retry by itself; an error
  // passed on would make the unwrap in the loop panic.
  Trickle tr("xyz", 1, true);
  auto by = tr.bytes();
  ::std::string got;
  while (auto x = by.next()) got.push_back(static_cast<char>((*x).unwrap()));
  EXPECT_EQ(got, "xyz");
}

TEST(Write, WriteZeroAndErrors) {
  Pinhole none(0, false);
  auto e = none.write_all(bytes("abc"));
  EXPECT_EQ(e.unwrap_err().kind(), ErrorKind::WriteZero);
  EXPECT_EQ(::keel::alloc::fmt::format("{}", e.unwrap_err()), "failed to write whole buffer");
  // Empty input succeeds even on a writer that accepts nothing, because there is nothing left to
  // write. The later count of 1 proves that no call was made for it.
  EXPECT_TRUE(none.write_all(Slice<const u8>()).is_ok());

  io::IoSlice empties[3];
  Slice<io::IoSlice> sl(empties, 3);
  EXPECT_TRUE(none.write_all_vectored(sl).is_ok());  // only empty areas: no call
  EXPECT_EQ(none.calls, 1u);

  Broken b;
  // Formatting writes through the stream, so a failed write also surfaces as a formatting failure.
  // The stored I/O error has to take precedence or the EPIPE code would be lost.
  auto f = b.write_fmt("{} and {}", 1, 2);
  EXPECT_EQ(f.unwrap_err().raw_os_error(), Some(EPIPE));  // the writer's error, not "formatter error"
}

namespace {
// The unnamed namespace closes before the specialisation below, because a template can be
// specialised only from a namespace that encloses it.
struct Failing {};
}  // namespace
template <> struct keel::core::fmt::Display<Failing> {
  static Result fmt(const Failing&, Formatter&) { return Err(Error{}); }
};

TEST(Write, WriteFmtFormatterError) {
  Vec<u8> v;
  io::VecWriter w(v);
  // The `:>3` pads "ab" on the left to a width of three, hence the extra space in the expected
  // text.
  ASSERT_TRUE(w.write_fmt("x={} y={:>3}", 5, "ab").is_ok());
  EXPECT_EQ(s(v), "x=5 y= ab");
  // Here the writer itself has not failed, so there is no I/O error to return and the generic one
  // is used instead.
  auto e = w.write_fmt("{}", Failing{});
  EXPECT_EQ(e.unwrap_err().kind(), ErrorKind::Uncategorized);
  EXPECT_EQ(::keel::alloc::fmt::format("{}", e.unwrap_err()), "formatter error");
}

TEST(IoSlices, AdvanceSlices) {
  u8 a[3], b[2], c[4];
  io::IoSlice arr[3] = {Slice<const u8>(a, 3), Slice<const u8>(b, 2), Slice<const u8>(c, 4)};
  Slice<io::IoSlice> sl(arr, 3);
  // The areas hold 3, 2 and 4 bytes. Advancing by 4 drops the first area whole and one byte of the
  // second, leaving 1 + 4 = 5 bytes. `sl` itself is narrowed and the entry in `arr` is changed in
  // place.
  io::advance_slices(sl, 4);
  ASSERT_EQ(sl.len(), 2u);
  EXPECT_EQ(sl[0].as_slice().data(), b + 1);
  EXPECT_EQ(sl[0].len(), 1u);
  io::advance_slices(sl, 5);  // exactly the rest
  EXPECT_TRUE(sl.is_empty());

  io::IoSlice arr2[1] = {Slice<const u8>(a, 3)};
  Slice<io::IoSlice> sl2(arr2, 1);
  // One byte more than the 3 available must panic rather than stop at the end. The list and the
  // single slice make their own check, each with its own message.
  KEEL_EXPECT_PANIC(io::advance_slices(sl2, 4), "advancing io slices beyond their length");
  KEEL_EXPECT_PANIC(arr2[0].advance(4), "advancing IoSlice beyond its length");
  // Fixes the size at compile time: 16 bytes is a pointer plus a length on a 64-bit target.
  static_assert(sizeof(io::IoSlice) == 16 && sizeof(io::IoSliceMut) == 16);
}

TEST(Write, WriteAllVectoredCompletesShortWrites) {
  ::std::string x = "hello", y = " ", z = "world";
  io::IoSlice arr[3] = {bytes(x), bytes(y), bytes(z)};
  Slice<io::IoSlice> sl(arr, 3);
  // Two bytes per call cannot cover "hello" at once, so the slices must be advanced into the
  // middle of an area between calls. The first call is interrupted and must be retried.
  Pinhole w(2, true);
  ASSERT_TRUE(w.write_all_vectored(sl).is_ok());
  EXPECT_EQ(w.out, "hello world");
}

TEST(ReadBuf, CursorAndBorrowedBuf) {
  u8 storage[8];
  io::BorrowedBuf bb = io::BorrowedBuf::uninit(storage, 8);
  {
    auto cur = bb.unfilled();
    cur.append(bytes("abc"));
    // Counts what was appended through this cursor, while `bb.len()` below counts the whole
    // buffer: 3 + 2 = 5.
    EXPECT_EQ(cur.written(), 3u);
    EXPECT_TRUE(cur.write_all(bytes("de")).is_ok());
  }
  EXPECT_EQ(bb.len(), 5u);
  EXPECT_EQ(bb.init_len(), 5u);
  EXPECT_EQ(::keel::alloc::fmt::format("{:?}", bb), "BorrowedBuf { init: 5, filled: 5, capacity: 8 }");
  auto cur = bb.unfilled();
  // Three of the eight bytes are free and four are offered. The expected text is a pattern, so its
  // parentheses are escaped.
  KEEL_EXPECT_PANIC(cur.append(bytes("wxyz")), "assertion failed: self.capacity\\(\\) >= buf.len\\(\\)");
  // Raises the initialised count to the capacity without touching the filled count. The two marks
  // are separate: filled may not exceed initialised, and initialised may not exceed capacity.
  cur.ensure_init();
  EXPECT_EQ(bb.init_len(), 8u);

  // Repeat fills a whole cursor.
  u8 big[100];
  io::BorrowedBuf rb = io::BorrowedBuf::uninit(big, 100);
  auto rep = io::repeat('z');
  ASSERT_TRUE(rep.read_buf(rb.unfilled()).is_ok());
  EXPECT_EQ(rb.len(), 100u);
  EXPECT_EQ(s(rb.filled()), ::std::string(100, 'z'));
}

TEST(Util, EmptySinkRepeatCursorCopy) {
  auto e = io::empty();
  // The position of an empty stream stays 0 whatever is asked, even for an offset before the
  // start, which the Cursor further down rejects.
  EXPECT_EQ(*e.seek(io::SeekFrom::Start(99)), 0u);
  EXPECT_EQ(*e.seek(io::SeekFrom::End(-5)), 0u);
  EXPECT_EQ(*e.stream_len(), 0u);
  EXPECT_EQ(::keel::alloc::fmt::format("{:?}", e), "Empty { .. }");
  EXPECT_EQ(::keel::alloc::fmt::format("{:?}", io::sink()), "Sink { .. }");
  EXPECT_EQ(::keel::alloc::fmt::format("{:?}", io::SeekFrom::Current(-3)), "Current(-3)");

  io::Cursor<Vec<u8>> c;
  ASSERT_TRUE(c.write_all(bytes("hello world")).is_ok());
  // Writing at position 6 overwrites the 5 bytes of "world" and extends the vector by one for the
  // "!", so 11 bytes become 12.
  EXPECT_EQ(*c.seek(io::SeekFrom::Start(6)), 6u);
  ASSERT_TRUE(c.write_all(bytes("there!")).is_ok());
  ASSERT_TRUE(c.rewind().is_ok());
  String out;
  EXPECT_EQ(*c.read_to_string(out), 12u);
  EXPECT_EQ(out.as_str(), Str("hello there!"));
  // The position is 12 after the read, and 12 - 100 would be negative. The seek fails instead of
  // stopping at 0.
  EXPECT_EQ(c.seek(io::SeekFrom::Current(-100)).unwrap_err().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(*c.stream_len(), 12u);

  ::std::string data(100000, 'q');
  io::SliceReader src(bytes(data));
  Vec<u8> dst;
  io::VecWriter w(dst);
  EXPECT_EQ(*io::copy(src, w), data.size());
  EXPECT_EQ(s(dst), data);
  // Copying has to join chunks of four bytes and retry after each interruption; the 29 bytes must
  // arrive once each and in order.
  Trickle tr("copied through a stack buffer", 4, true);
  Vec<u8> dst2;
  io::VecWriter w2(dst2);
  EXPECT_EQ(*io::copy(tr, w2), 29u);
  EXPECT_EQ(s(dst2), "copied through a stack buffer");
}

namespace {
// A reader that claims more bytes than the area it was given.
class Liar final : public io::Read {
 public:
  io::Result<usize> read(Slice<u8> buf) override { return Ok(buf.len() + 1); }
};
}  // namespace

TEST(Read, ReaderReportingTooMuchPanics) {
  Liar l;
  Vec<u8> v;
  KEEL_EXPECT_PANIC((void)l.read_to_end(v), "a reader reported more bytes than it was given");
}

namespace {
// Streams that report `extra` more bytes than they were given, from call `honest` on (the first
// calls are truthful, so that the lie can meet every step of an algorithm).
struct Overreporting {
  usize extra = 1;
  usize honest = 0;
  usize calls = 0;
  // The call counter goes up whether the answer is true or false. With {1, 1} and 16 bytes given,
  // the first call returns 16 and the second, if given 16 again, returns 17.
  usize count(usize given) { return calls++ < honest ? given : given + extra; }
};
// The area really is filled, within its bounds; only the count is false. What happens next
// therefore depends on the caller's check alone.
class LyingReader final : public io::Read {
 public:
  explicit LyingReader(Overreporting o) : o_(o) {}
  io::Result<usize> read(Slice<u8> buf) override {
    ::std::memset(buf.data(), 'r', buf.len());
    return Ok(o_.count(buf.len()));
  }
  Overreporting o_;
};
// A reader whose own `read_buf` moves the fill mark past the cursor's capacity.
class LyingBufReader final : public io::Read {
 public:
  io::Result<usize> read(Slice<u8> buf) override { return Ok(buf.len()); }
  // Writes the buffer's fields directly, since the point is to reach a state with `filled_` past
  // `capacity_`. The plain `read` above is truthful, so a panic shows that the algorithm went
  // through `read_buf`.
  io::Result<void> read_buf(io::BorrowedCursor c) override {
    c.ensure_init();
    c.buf_->filled_ = c.buf_->capacity_ + 3;
    return Ok();
  }
};
class LyingWriter final : public io::Write {
 public:
  explicit LyingWriter(Overreporting o, bool vectored = false) : o_(o), vectored_(vectored) {}
  io::Result<usize> write(Slice<const u8> buf) override { return Ok(o_.count(buf.len())); }
  // The false count is based on the sum of the areas, so it exceeds the whole request and not just
  // the first area.
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override {
    usize total = 0;
    for (const io::IoSlice& b : bufs) total += b.len();
    return Ok(o_.count(total));
  }
  bool is_write_vectored() const noexcept override { return vectored_; }
  io::Result<void> flush() override { return Ok(); }
  Overreporting o_;
  bool vectored_;
};

::std::string panic_text(auto&& f) {
  // Yields the panic's message, or a marker in angle brackets if there was no panic or its payload
  // is not text. A marker matches neither expected message, so the comparison fails and shows it.
  auto r = keel::std::panic::catch_unwind(f);
  if (r.is_ok()) return "<no panic>";
  auto t = keel::std::panic::payload_str(r.unwrap_err());
  return t.is_some() ? ::std::string(*t) : "<not text>";
}
}  // namespace

// Every algorithm that takes a count from a reader or a writer checks it before using it: one
// panic with one message, never a slice past the buffer (AddressSanitizer guards the rest).
TEST(ReadWrite, StreamsReportingMoreBytesThanGivenPanic) {
  // Keeps the expected panics from being reported. The test uses EXPECT and not ASSERT, so a
  // failed check does not return before the hook is taken off again at the end.
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  const ::std::string R = "a reader reported more bytes than it was given";
  const ::std::string W = "a writer reported more bytes than it was given";
  using io::buffered::BufReader;
  using io::buffered::BufWriter;
  using io::buffered::LineWriter;
  const ::std::string text = "one\ntwo\nthree";
  struct Case {
    const char* what;
    ::std::string want;  // the start of the message
    ::std::function<void()> run;
  };
  // The lambdas hold `text` by reference, so it must outlive the table. Each builds its own
  // streams when run, so call counts start from zero in every case.
  const Case cases[] = {
      {"write_all", W, [&] { (void)LyingWriter({1}).write_all(bytes(text)); }},
      {"write_all after a truthful partial", W, [&] { (void)LyingWriter({5, 0}).write_all(bytes("x")); }},
      {"write_all_vectored", W,
       [&] {
         // Two parts of 13 bytes make 26, and the writer claims 28. The flag announces vectored
         // support.
         LyingWriter w({2}, true);
         io::IoSlice parts[2] = {io::IoSlice(bytes(text)), io::IoSlice(bytes(text))};
         Slice<io::IoSlice> sl(parts, 2);
         (void)w.write_all_vectored(sl);
       }},
      {"read_exact", R,
       [&] {
         u8 area[8];
         (void)LyingReader({1}).read_exact(Slice<u8>(area, 8));
       }},
      {"read_to_end data pass", R,
       [&] {
         Vec<u8> v;
         (void)LyingReader({1}).read_to_end(v);
       }},
      {"read_to_end probe", R,
       [&] {
         // The first read is truthful and the second lies, so this fails if only the first count
         // is checked.
         Vec<u8> v = Vec<u8>::with_capacity(16);
         (void)LyingReader({1, 1}).read_to_end(v);
       }},
      {"read_to_string", R,
       [&] {
         String str;
         (void)LyingReader({1}).read_to_string(str);
       }},
      {"read_buf_exact through read_buf", R,
       [&] {
         u8 area[8];
         io::BorrowedBuf b(Slice<u8>(area, 8));
         (void)LyingBufReader().read_buf_exact(b.unfilled());
       }},
      {"read_to_end with a read_buf that marks too much initialised", R,
       [&] {
         struct InitLiar final : public io::Read {
           io::Result<usize> read(Slice<u8> buf) override { return Ok(buf.len()); }
           io::Result<void> read_buf(io::BorrowedCursor c) override {
             // Here `filled_` is plausible and only `init_` is out of range. It needs its own
             // check because read_to_end carries that count over to later passes.
             c.buf_->init_ = c.buf_->capacity_ + 64;
             c.buf_->filled_ = 1;
             return Ok();
           }
         } r;
         Vec<u8> v;
         (void)r.read_to_end(v);
       }},
      {"BorrowedBuf::set_init past the capacity", R,
       [&] {
         u8 area[4];
         io::BorrowedBuf b(Slice<u8>(area, 4));
         b.set_init(5);
       }},
      {"BorrowedCursor::set_init past the capacity", R,
       [&] {
         u8 area[4];
         io::BorrowedBuf b(Slice<u8>(area, 4));
         b.unfilled().set_init(5);
       }},
      {"take", R, [&] {
         u8 area[4];
         // The inner reader gets 4 bytes and claims 5. That is still below the limit of 10, so
         // comparing with the limit would not catch it; the area's length must be used.
         LyingReader inner({1});
         (void)io::take(inner, 10).read(Slice<u8>(area, 4));
       }},
      {"bytes", R, [&] {
         LyingReader inner({1});
         (void)io::bytes(inner).next();
       }},
      {"copy through the stack buffer", R, [&] {
         LyingBufReader inner;
         Vec<u8> out;
         io::VecWriter w(out);
         (void)io::copy(inner, w);
       }},
      {"BufReader::fill_buf", R, [&] {
         BufReader<LyingBufReader> br(16, LyingBufReader());
         (void)br.fill_buf();
       }},
      {"BufReader::read_exact", R, [&] {
         BufReader<LyingReader> br(4, LyingReader({3}));
         u8 area[10];
         (void)br.read_exact(Slice<u8>(area, 10));
       }},
      {"BufWriter::flush", W, [&] {
         // The three bytes fit in the buffer of 64, so the writer is first called by the flush,
         // where it claims 10 of 3.
         BufWriter<LyingWriter> bw(64, LyingWriter({7}));
         (void)bw.write_all(bytes("abc"));
         (void)bw.flush();
       }},
      {"BufWriter::write_all bypass", W, [&] {
         // The 13 bytes exceed the buffer of 4 and go to the writer directly, a path with its own
         // count to check.
         BufWriter<LyingWriter> bw(4, LyingWriter({1}));
         (void)bw.write_all(bytes(text));
       }},
      {"LineWriter::write", W, [&] {
         LineWriter<LyingWriter> lw(LyingWriter({3}));
         (void)lw.write(bytes(text));
       }},
      {"LineWriter::write_vectored", W, [&] {
         LineWriter<LyingWriter> lw(LyingWriter({3}, true));
         static const ::std::string line = "a\n", tail = "tail";
         io::IoSlice parts[2] = {io::IoSlice(bytes(line)), io::IoSlice(bytes(tail))};
         (void)lw.write_vectored(Slice<const io::IoSlice>(parts, 2));
       }},
      {"LineWriter::write_all", W, [&] {
         LineWriter<LyingWriter> lw(LyingWriter({3}));
         (void)lw.write_all(bytes(text));
       }},
      {"write_fmt", W, [&] { (void)LyingWriter({1}).write_fmt("{}-{}", 1, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::std::string got = panic_text(c.run);
    // Only the start is compared, because the message goes on with the two counts. In the check
    // below, 3 bytes given plus 5 extra read as "wrote 8 of 3".
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
  }
  // The message names both counts.
  EXPECT_EQ(panic_text([&] { (void)LyingWriter({5}).write_all(bytes("abc")); }),
            W + " (wrote 8 of 3)");
  // A BufWriter whose writer over-reported during a flush keeps its flag set, as after a panic
  // of the writer: it does not write again when dropped.
  {
    BufWriter<LyingWriter> bw(64, LyingWriter({7}));
    (void)bw.write_all(bytes("abc"));
    EXPECT_EQ(panic_text([&] { (void)bw.flush(); }).substr(0, W.size()), W);
    EXPECT_TRUE(bw.panicked());
    // The single call is the one made by the flush, so write_all had only buffered its bytes.
    EXPECT_EQ(bw.get_ref().o_.calls, 1u);
  }
  (void)keel::std::panicking::take_hook();
}

TEST(IoSlices, DebugForms) {
  u8 a[3] = {1, 20, 255};
  io::IoSliceMut m(Slice<u8>(a, 3));
  EXPECT_EQ(::keel::alloc::fmt::format("{:?}", m), "[1, 20, 255]");
  u8 storage[4];
  io::BorrowedBuf bb = io::BorrowedBuf::uninit(storage, 4);
  auto cur = bb.unfilled();
  cur.append(Slice<const u8>(a, 1));
  // A cursor made now remembers the fill mark at its creation, so `start` is 1 and not 0.
  EXPECT_EQ(::keel::alloc::fmt::format("{:?}", bb.unfilled()),
            "BorrowedCursor { buf: BorrowedBuf { init: 1, filled: 1, capacity: 4 }, start: 1 }");
}

namespace {
// A reader with the default read_buf behaviour that records how much of each cursor it was
// handed already initialised, then fills `step` bytes.
class InitProbe final : public io::Read {
 public:
  io::Result<usize> read(Slice<u8> buf) override {
    usize n = ::std::min<usize>(10, buf.len());
    if (left_ < n) n = left_;
    ::std::memset(buf.data(), 'i', n);
    left_ -= n;
    return Ok(n);
  }
  io::Result<void> read_buf(io::BorrowedCursor cursor) override {
    // Must come before the default runs, since that initialises the rest of the cursor and would
    // hide what was handed over.
    seen_init.push_back(cursor.init_ref().len());
    return io::default_read_buf(*this, cursor);
  }
  ::std::vector<usize> seen_init;

 private:
  // At ten bytes per call this gives three data passes and a fourth that returns 0, hence the four
  // recorded entries.
  usize left_ = 30;
};
}  // namespace

TEST(Read, ReadToEndCarriesInitializedCount) {
  InitProbe r;
  Vec<u8> v = Vec<u8>::with_capacity(100);
  EXPECT_EQ(*r.read_to_end(v), 30u);
  // The first pass zeroes the 100 spare bytes and fills 10; later passes are handed the
  // zeroed-but-unfilled rest, so nothing is zeroed twice.
  EXPECT_EQ(r.seen_init, (::std::vector<usize>{0, 90, 80, 70}));
  // Only 30 of the 100 bytes are used, so the end of input is found with room to spare and the
  // vector has no reason to grow.
  EXPECT_EQ(v.capacity(), 100u);
}
