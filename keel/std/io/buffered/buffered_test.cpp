#include "keel/std/io/buffered/mod.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/fd.hpp"
#include "keel/testing/testing.hpp"

using namespace keel::prelude;
namespace io = keel::std::io;
using io::BufReader;
using io::BufWriter;
using io::Error;
using io::ErrorKind;
using io::LineWriter;

namespace {
::std::string s(Slice<const u8> b) { return ::std::string(reinterpret_cast<const char*>(b.data()), b.len()); }
Slice<const u8> bytes(const char* x) { return Slice<const u8>(reinterpret_cast<const u8*>(x), ::std::strlen(x)); }
Slice<const u8> bytes(const ::std::string& x) { return Slice<const u8>(reinterpret_cast<const u8*>(x.data()), x.size()); }

// What a recording writer saw and how it behaves; shared so that it outlives moves of the writer.
struct Log {
  ::std::vector<::std::string> calls;  // the bytes of each accepted call, in order
  usize accept = SIZE_MAX;             // at most this many bytes per call (0: accepts nothing)
  int fail_calls = 0;                  // the next N calls fail with `fail_kind`
  ErrorKind fail_kind = ErrorKind::BrokenPipe;
  usize fail_at = SIZE_MAX;            // a call made when `calls` has this many entries fails
  bool vectored = false;
  int flushes = 0;
  ::std::string all() const {
    ::std::string r;
    for (auto& c : calls) r += c;
    return r;
  }
};

class Rec final : public io::Write {
 public:
  explicit Rec(::std::shared_ptr<Log> log) : log_(::std::move(log)) {}
  io::Result<usize> write(Slice<const u8> b) override {
    if (log_->fail_calls > 0 || log_->calls.size() == log_->fail_at) {
      if (log_->fail_calls > 0) --log_->fail_calls;
      return Err(Error(log_->fail_kind));
    }
    usize n = b.len() < log_->accept ? b.len() : log_->accept;
    if (n) log_->calls.push_back(s(Slice<const u8>(b.data(), n)));
    return Ok(n);
  }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override {
    if (!log_->vectored) return io::default_write_vectored(*this, bufs);
    if (log_->fail_calls > 0) {
      --log_->fail_calls;
      return Err(Error(log_->fail_kind));
    }
    ::std::string joined;
    for (auto& b : bufs) {
      usize room = log_->accept - joined.size();
      joined += s(Slice<const u8>(b.as_slice().data(), b.len() < room ? b.len() : room));
      if (joined.size() >= log_->accept) break;
    }
    usize n = joined.size() < log_->accept ? joined.size() : log_->accept;
    if (n) log_->calls.push_back(joined.substr(0, n));
    return Ok(n);
  }
  bool is_write_vectored() const noexcept override { return log_->vectored; }
  io::Result<void> flush() override {
    ++log_->flushes;
    return Ok();
  }
  ::std::shared_ptr<Log> log_;
};

::std::shared_ptr<Log> fresh() { return ::std::make_shared<Log>(); }
}  // namespace

namespace keel::core::fmt {
template <> struct Debug<Rec> {
  static Result fmt(const Rec&, Formatter& f) { return f.write_str(Str("Rec")); }
};
}  // namespace keel::core::fmt

// ---------------------------------------------------------------------------------------------
// The line policy, step by step, as a table of operations and the inner calls they produce.

TEST(LineWriterShim, PolicyCases) {
  enum Op { W, WA, FLUSH, ACCEPT, FAIL };
  struct Step {
    Op op;
    const char* data;
    long want;                   // write's count (or -1 for an error, -2 for no check)
    ::std::vector<::std::string> calls_after;  // all inner calls so far
    const char* buffered_after;
  };
  struct Case {
    const char* name;
    usize capacity;
    ::std::vector<Step> steps;
  };
  const ::std::vector<Case> cases = {
      {"a\\nb then c then lone newline by write",
       1024,
       {{W, "a\nb", 3, {"a\n"}, "b"},
        {W, "c", 1, {"a\n"}, "bc"},
        {W, "\n", 1, {"a\n", "bc", "\n"}, ""}}},
      {"lone newline by write_all joins the buffer",
       1024,
       {{W, "a\nb", 3, {"a\n"}, "b"}, {W, "c", 1, {"a\n"}, "bc"}, {WA, "\n", -2, {"a\n", "bc\n"}, ""}}},
      {"write_all with nothing buffered passes lines and buffers the tail",
       1024,
       {{WA, "x\ny\nz", -2, {"x\ny\n"}, "z"}, {WA, "w", -2, {"x\ny\n"}, "zw"}}},
      {"capacity 0 passes lines and reports only the line part",
       0,
       {{W, "ab\ncd", 3, {"ab\n"}, ""}, {W, "ef", 2, {"ab\n", "ef"}, ""}, {WA, "g\nh", -2, {"ab\n", "ef", "g\n", "h"}, ""}}},
      {"partial line write buffers only the rest of the lines",
       1024,
       {{ACCEPT, "", 4, {}, ""}, {W, "abcdef\ngh", 7, {"abcd"}, "ef\n"}}},
      {"partial write beyond capacity keeps up to the last newline that fits",
       4,
       {{ACCEPT, "", 1, {}, ""}, {W, "ab\ncd\nef\n", 3, {"a"}, "b\n"}}},
      {"a completed line left buffered is flushed before more text",
       1024,
       {{ACCEPT, "", 2, {}, ""}, {W, "abc\n", 4, {"ab"}, "c\n"}, {ACCEPT, "", 1L << 40, {}, ""},
        {W, "z", 1, {"ab", "c\n"}, "z"}}},
      {"a completed line left buffered is flushed before a short piece by write_all",
       1024,
       {{ACCEPT, "", 2, {}, ""}, {W, "abc\n", 4, {"ab"}, "c\n"}, {ACCEPT, "", 1L << 40, {}, ""},
        {WA, "z", -2, {"ab", "c\n"}, "z"}, {WA, "0123456789abcdef", -2, {"ab", "c\n"}, "z0123456789abcdef"},
        {WA, "gh\n", -2, {"ab", "c\n", "z0123456789abcdefgh\n"}, ""}}},
      {"failed flush leaves x\\n buffered, then a write without newline flushes it",
       1024,
       {{ACCEPT, "", 0, {}, ""}, {W, "x\n", 0, {}, ""}, {ACCEPT, "", 1L << 40, {}, ""}, {W, "x", 1, {}, "x"},
        {FAIL, "", 1, {}, "x"}, {W, "\n", -1, {}, "x"}, {WA, "\n", -2, {"x\n"}, ""}}},
      {"an inner write of 0 for the lines returns 0 and buffers nothing",
       1024,
       {{ACCEPT, "", 0, {}, ""}, {W, "q\nr", 0, {}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = fresh();
    LineWriter<Rec> lw(c.capacity, Rec(log));
    for (usize i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      SCOPED_TRACE(i);
      switch (st.op) {
        case ACCEPT: log->accept = static_cast<usize>(st.want); continue;
        case FAIL: log->fail_calls = static_cast<int>(st.want); continue;
        case FLUSH: ASSERT_TRUE(lw.flush().is_ok()); break;
        case W: {
          auto r = lw.write(bytes(st.data));
          if (st.want == -1) EXPECT_TRUE(r.is_err());
          else if (st.want >= 0) {
            ASSERT_TRUE(r.is_ok());
            EXPECT_EQ(*r, static_cast<usize>(st.want));
          }
          break;
        }
        case WA: EXPECT_TRUE(lw.write_all(bytes(st.data)).is_ok()); break;
      }
      EXPECT_EQ(log->calls, st.calls_after);
      EXPECT_EQ(s(lw.buf_writer().buffer()), st.buffered_after);
    }
  }
}

// The reverse newline search, inline for short pieces and memrchr for longer ones, against a
// plain scan: every length up to 40, a newline at each position, none, and two.
TEST(LineWriterShim, LastNewlineAtEveryPosition) {
  using keel::std::io::buffered::linewritershim::last_newline;
  for (usize len = 0; len <= 40; ++len) {
    for (usize a = 0; a <= len; ++a) {
      for (usize b : {a, len}) {
        SCOPED_TRACE("len=" + std::to_string(len) + " at " + std::to_string(a) + "," + std::to_string(b));
        std::vector<u8> buf(len, 'x');
        if (a < len) buf[a] = '\n';
        if (b < len) buf[b] = '\n';
        Option<usize> want = None;
        for (usize i = 0; i < len; ++i)
          if (buf[i] == '\n') want = Some(i);
        auto got = last_newline(Slice<const u8>(buf.data(), len));
        ASSERT_EQ(got.is_some(), want.is_some());
        if (want.is_some()) ASSERT_EQ(*got, *want);
      }
    }
  }
}

// The word-at-a-time newline test of short pieces, against memchr: every length up to 16, a
// newline at each position or none, among bytes one bit away from a newline and the extremes.
TEST(LineWriterShim, ShortNewlineTestAtEveryPosition) {
  using keel::std::io::buffered::linewritershim::short_has_newline;
  for (u8 fill : {u8('x'), u8(0x0B), u8(0x8A), u8(0x09), u8(0x00), u8(0xFF), u8(0x0E)}) {
    for (usize len = 0; len <= 16; ++len) {
      for (usize at = 0; at <= len; ++at) {
        SCOPED_TRACE("fill=" + std::to_string(fill) + " len=" + std::to_string(len) + " at " + std::to_string(at));
        std::vector<u8> buf(len + 1, fill);  // one byte past the end, never read as part of it
        buf[len] = '\n';
        if (at < len) buf[at] = '\n';
        const bool want = len && std::memchr(buf.data(), '\n', len) != nullptr;
        ASSERT_EQ(short_has_newline(Slice<const u8>(buf.data(), len)), want);
      }
    }
  }
}

// The buffer's copy of short pieces, against memcpy: every length up to 40 at every offset of a
// word, nothing written outside the destination range.
TEST(BufWriter, CopyOfEveryShortLength) {
  using keel::std::io::buffered::bufwriter::copy_bytes;
  for (usize len = 0; len <= 40; ++len) {
    for (usize off = 0; off < 8; ++off) {
      SCOPED_TRACE("len=" + std::to_string(len) + " off=" + std::to_string(off));
      std::vector<u8> src(len + 8), got(len + 24, 0xEE), want(len + 24, 0xEE);
      for (usize i = 0; i < src.size(); ++i) src[i] = static_cast<u8>(i * 37 + 1);
      copy_bytes(got.data() + 8 + off, src.data() + off, len);
      std::memcpy(want.data() + 8 + off, src.data() + off, len);
      ASSERT_EQ(got, want);
    }
  }
}

TEST(LineWriterShim, VectoredWrites) {
  auto log = fresh();
  log->vectored = true;
  LineWriter<Rec> lw(1024, Rec(log));
  ASSERT_TRUE(lw.write(bytes("pre")).is_ok());
  io::IoSlice parts[] = {io::IoSlice(bytes("a")), io::IoSlice(bytes("b\nc")), io::IoSlice(bytes("")),
                         io::IoSlice(bytes("d")), io::IoSlice(bytes("e"))};
  auto r = lw.write_vectored(Slice<const io::IoSlice>(parts, 5));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(*r, 6u);
  // The buffered "pre" went out first, then slices 0 to 1 in one call; the later ones buffered.
  EXPECT_EQ(log->calls, (::std::vector<::std::string>{"pre", "ab\nc"}));
  EXPECT_EQ(s(lw.buf_writer().buffer()), "de");
  // No newline anywhere: buffered.
  io::IoSlice more[] = {io::IoSlice(bytes("f")), io::IoSlice(bytes("g"))};
  EXPECT_EQ(*lw.write_vectored(Slice<const io::IoSlice>(more, 2)), 2u);
  EXPECT_EQ(s(lw.buf_writer().buffer()), "defg");
  // A partial write of the lines is returned as is and buffers nothing more.
  log->accept = 2;
  io::IoSlice lines[] = {io::IoSlice(bytes("xyz\n")), io::IoSlice(bytes("t"))};
  // The flush of "defg" needs two calls of 2 bytes, then the lines get 2 of their 4.
  EXPECT_EQ(*lw.write_vectored(Slice<const io::IoSlice>(lines, 2)), 2u);
  EXPECT_EQ(s(lw.buf_writer().buffer()), "");
  EXPECT_EQ(log->calls.back(), "xy");
}

// ---------------------------------------------------------------------------------------------
// BufWriter

TEST(BufWriter, NeverGrowsAndLargeWritesBypass) {
  auto log = fresh();
  BufWriter<Rec> w(8, Rec(log));
  EXPECT_EQ(w.capacity(), 8u);
  EXPECT_EQ(*w.write(bytes("abc")), 3u);         // 3 < 8 spare: copied
  EXPECT_EQ(*w.write(bytes("defgh")), 5u);       // exactly the spare: write_cold copies, fills
  EXPECT_EQ(s(w.buffer()), "abcdefgh");
  EXPECT_TRUE(log->calls.empty());
  EXPECT_EQ(*w.write(bytes("ij")), 2u);          // more than the spare: flush first, then copy
  EXPECT_EQ(log->calls, (::std::vector<::std::string>{"abcdefgh"}));
  EXPECT_EQ(s(w.buffer()), "ij");
  EXPECT_EQ(*w.write(bytes("0123456789")), 10u); // at least the capacity: flush, then straight through
  EXPECT_EQ(log->calls, (::std::vector<::std::string>{"abcdefgh", "ij", "0123456789"}));
  EXPECT_TRUE(w.buffer().is_empty());
  EXPECT_EQ(w.capacity(), 8u);
  // write_all of a large block with an empty buffer: one inner write_all, nothing copied.
  ASSERT_TRUE(w.write_all(bytes("ABCDEFGHIJKL")).is_ok());
  EXPECT_EQ(log->calls.back(), "ABCDEFGHIJKL");
  EXPECT_EQ(w.capacity(), 8u);
}

TEST(BufWriter, VectoredTotals) {
  auto log = fresh();
  log->vectored = true;
  BufWriter<Rec> w(8, Rec(log));
  io::IoSlice small[] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("cd"))};
  EXPECT_EQ(*w.write_vectored(Slice<const io::IoSlice>(small, 2)), 4u);
  EXPECT_EQ(s(w.buffer()), "abcd");
  io::IoSlice big[] = {io::IoSlice(bytes("0123")), io::IoSlice(bytes("4567"))};
  EXPECT_EQ(*w.write_vectored(Slice<const io::IoSlice>(big, 2)), 8u);
  EXPECT_EQ(log->calls, (::std::vector<::std::string>{"abcd", "01234567"}));
  // A total that would overflow counts as the largest value: flushed, then passed through.
  ASSERT_TRUE(w.write(bytes("z")).is_ok());
  const char* p = "x";
  io::IoSlice huge[2];
  huge[0].iov_base = p;
  huge[0].iov_len = 1;
  huge[1].iov_base = p;
  huge[1].iov_len = SIZE_MAX;
  log->accept = 1;
  EXPECT_EQ(*w.write_vectored(Slice<const io::IoSlice>(huge, 2)), 1u);
  EXPECT_EQ(log->calls, (::std::vector<::std::string>{"abcd", "01234567", "z", "x"}));
}

TEST(BufWriter, FlushBufDrainsAndKeepsWhatWasNotAccepted) {
  {
    auto log = fresh();
    log->accept = 3;
    BufWriter<Rec> w(16, Rec(log));
    ASSERT_TRUE(w.write(bytes("abcdefgh")).is_ok());
    ASSERT_TRUE(w.flush().is_ok());
    EXPECT_EQ(log->calls, (::std::vector<::std::string>{"abc", "def", "gh"}));
    EXPECT_EQ(log->flushes, 1);
  }
  {
    auto log = fresh();
    log->accept = 0;
    BufWriter<Rec> w(16, Rec(log));
    ASSERT_TRUE(w.write(bytes("abcdefgh")).is_ok());
    auto r = w.flush();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), ErrorKind::WriteZero);
    EXPECT_EQ(keel::format("{}", r.unwrap_err()), "failed to write the buffered data");
    EXPECT_EQ(s(w.buffer()), "abcdefgh");
    log->accept = SIZE_MAX;  // so that the destructor's flush succeeds
  }
  {
    // Interrupted is retried; any other error stops with exactly the unaccepted bytes left.
    auto log = fresh();
    BufWriter<Rec> w(16, Rec(log));
    ASSERT_TRUE(w.write(bytes("abcdefgh")).is_ok());
    log->fail_calls = 1;
    log->fail_kind = ErrorKind::Interrupted;
    ASSERT_TRUE(w.flush().is_ok());
    EXPECT_EQ(log->all(), "abcdefgh");
    ASSERT_TRUE(w.write(bytes("ABCDEF")).is_ok());
    log->accept = 2;
    log->fail_kind = ErrorKind::BrokenPipe;
    log->fail_at = log->calls.size() + 1;  // the second call from now fails
    auto r = w.flush();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), ErrorKind::BrokenPipe);
    EXPECT_EQ(log->calls.back(), "AB");
    EXPECT_EQ(s(w.buffer()), "CDEF");  // exactly the bytes not accepted, in order
    log->fail_at = SIZE_MAX;
    log->accept = SIZE_MAX;
  }
}

TEST(BufWriter, IntoInnerWithFailingWriter) {
  auto log = fresh();
  BufWriter<Rec> w(16, Rec(log));
  ASSERT_TRUE(w.write(bytes("pending")).is_ok());
  log->fail_calls = 1;
  auto r = ::std::move(w).into_inner();
  ASSERT_TRUE(r.is_err());
  auto e = ::std::move(r).unwrap_err();
  EXPECT_EQ(e.error().kind(), ErrorKind::BrokenPipe);
  EXPECT_EQ(keel::format("{}", e), keel::format("{}", Error(ErrorKind::BrokenPipe)));
  EXPECT_EQ(keel::format("{:?}", e), "IntoInnerError(BufWriter { writer: Rec, buffer: 7/16 }, Kind(BrokenPipe))");
  BufWriter<Rec> back = ::std::move(e).into_inner();
  EXPECT_EQ(s(back.buffer()), "pending");
  auto ok = ::std::move(back).into_inner();  // the writer works now
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(log->calls, (::std::vector<::std::string>{"pending"}));
}

TEST(BufWriter, DropFlushesUnlessPanickedAndIntoParts) {
  auto log = fresh();
  {
    BufWriter<Rec> w(16, Rec(log));
    ASSERT_TRUE(w.write(bytes("bye")).is_ok());
  }
  EXPECT_EQ(log->calls, (::std::vector<::std::string>{"bye"}));
  // into_parts hands out the unwritten bytes without flushing.
  BufWriter<Rec> w(16, Rec(log));
  ASSERT_TRUE(w.write(bytes("kept")).is_ok());
  auto [inner, rest] = ::std::move(w).into_parts();
  ASSERT_TRUE(rest.is_ok());
  EXPECT_EQ(s(rest->as_slice()), "kept");
  EXPECT_EQ(log->calls.size(), 1u);
  EXPECT_EQ(keel::format("{}", keel::std::io::WriterPanicked(Vec<u8>())),
            "BufWriter inner writer panicked, what data remains unwritten is not known");
  Vec<u8> five = Vec<u8>::with_capacity(1024);
  five.extend_from_slice(bytes("12345"));
  EXPECT_EQ(keel::format("{:?}", keel::std::io::WriterPanicked(::std::move(five))), "WriterPanicked { buffer: 5/1024 }");
}

TEST(BufWriter, DebugForms) {
  auto log = fresh();
  BufWriter<Rec> w(16, Rec(log));
  ASSERT_TRUE(w.write(bytes("abc")).is_ok());
  EXPECT_EQ(keel::format("{:?}", w), "BufWriter { writer: Rec, buffer: 3/16 }");
  LineWriter<Rec> lw{Rec(log)};
  ASSERT_TRUE(lw.write(bytes("ab")).is_ok());
  EXPECT_EQ(keel::format("{:?}", lw), "LineWriter { writer: Rec, buffer: 2/1024 }");
}

// A writer that unwinds out of `write` (as a panic will) leaves `panicked` set: the bytes not
// passed on stay buffered, the destructor writes nothing, and `into_parts` says so.
TEST(BufWriter, WriterThatUnwindsLeavesPanickedSet) {
  struct Thrower final : io::Write {
    explicit Thrower(::std::shared_ptr<Log> l) : log(::std::move(l)) {}
    io::Result<usize> write(Slice<const u8> b) override {
      if (armed) throw 7;
      log->calls.push_back(s(b));
      return Ok(b.len());
    }
    io::Result<void> flush() override { return Ok(); }
    ::std::shared_ptr<Log> log;
    bool armed = true;
  };
  auto log = fresh();
  {
    BufWriter<Thrower> w(4, Thrower(log));
    ASSERT_TRUE(w.write(bytes("ab")).is_ok());
    EXPECT_THROW((void)w.write(bytes("longer than 4")), int);  // flush_buf's call unwinds
    EXPECT_TRUE(w.panicked());
    EXPECT_EQ(s(w.buffer()), "ab");
    w.get_mut().armed = false;
  }
  EXPECT_TRUE(log->calls.empty());  // not flushed when destroyed
  BufWriter<Thrower> w(4, Thrower(log));
  ASSERT_TRUE(w.write(bytes("xy")).is_ok());
  EXPECT_THROW((void)w.write(bytes("0123456789")), int);
  auto [inner, rest] = ::std::move(w).into_parts();
  ASSERT_TRUE(rest.is_err());
  EXPECT_EQ(keel::format("{:?}", rest.unwrap_err()), "WriterPanicked { buffer: 2/4 }");
  EXPECT_EQ(s(::std::move(rest).unwrap_err().into_inner().as_slice()), "xy");
}

TEST(BufWriter, SeekFlushesFirst) {
  keel::testing::TempDir dir;
  ::std::string path = dir.join("f");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct SeekFd final : io::Write, io::Seek {
    explicit SeekFd(keel::std::sys::unix::fd::FileDesc f) : fd(::std::move(f)) {}
    keel::std::sys::unix::fd::FileDesc fd;
    io::Result<usize> write(Slice<const u8> b) override { return fd.write(b); }
    io::Result<void> flush() override { return Ok(); }
    io::Result<u64> seek(io::SeekFrom p) override {
      off_t r = ::lseek(fd.as_raw_fd(), p.tag == io::SeekFrom::Tag::Start ? static_cast<off_t>(p.start) : p.offset,
                        p.tag == io::SeekFrom::Tag::Start ? SEEK_SET : p.tag == io::SeekFrom::Tag::End ? SEEK_END : SEEK_CUR);
      if (r < 0) return Err(Error::last_os_error());
      return Ok(static_cast<u64>(r));
    }
  };
  {
    BufWriter<SeekFd> w(64, SeekFd(keel::std::sys::unix::fd::FileDesc::from_raw_fd(fd)));
    ASSERT_TRUE(w.write(bytes("hello world")).is_ok());
    EXPECT_EQ(*w.stream_position(), 11u);
    EXPECT_EQ(*w.seek(io::SeekFrom::Start(6)), 6u);
    ASSERT_TRUE(w.write(bytes("WORLD")).is_ok());
  }
  ::std::ifstream in(path);
  ::std::string got;
  ::std::getline(in, got);
  EXPECT_EQ(got, "hello WORLD");
}

// ---------------------------------------------------------------------------------------------
// BufReader

namespace {
// A reader over a string that hands out at most `step` bytes per call and counts its calls.
class Src final : public io::Read, public io::Seek {
 public:
  Src(::std::string data, usize step) : data_(::std::move(data)), step_(step) {}
  io::Result<usize> read(Slice<u8> buf) override {
    ++calls;
    last_request = buf.len();
    usize n = ::std::min({step_, buf.len(), data_.size() - pos_});
    ::std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return Ok(n);
  }
  io::Result<u64> seek(io::SeekFrom p) override {
    i64 base = p.tag == io::SeekFrom::Tag::Start ? 0 : p.tag == io::SeekFrom::Tag::End ? i64(data_.size()) : i64(pos_);
    i64 to = p.tag == io::SeekFrom::Tag::Start ? i64(p.start) : base + p.offset;
    if (to < 0) return Err(Error(ErrorKind::InvalidInput));
    pos_ = static_cast<usize>(to);
    ++seeks;
    return Ok(static_cast<u64>(to));
  }
  usize calls = 0, last_request = 0, seeks = 0;

 private:
  ::std::string data_;
  usize step_, pos_ = 0;
};
}  // namespace

namespace keel::core::fmt {
template <> struct Debug<Src> {
  static Result fmt(const Src&, Formatter& f) { return f.write_str(Str("Src")); }
};
}  // namespace keel::core::fmt

TEST(BufReader, ReadServesFromBufferAndBypassesLargeReads) {
  BufReader<Src> r(8, Src("0123456789abcdefghij", 100));
  u8 small[3];
  EXPECT_EQ(*r.read(Slice<u8>(small, 3)), 3u);
  EXPECT_EQ(r.get_ref().calls, 1u);
  EXPECT_EQ(r.get_ref().last_request, 8u);  // the whole buffer was offered
  EXPECT_EQ(s(r.buffer()), "34567");
  EXPECT_EQ(keel::format("{:?}", r), "BufReader { reader: Src, buffer: 5/8 }");
  u8 big[8];
  EXPECT_EQ(*r.read(Slice<u8>(big, 8)), 5u);  // buffered data first, no call
  EXPECT_EQ(r.get_ref().calls, 1u);
  // Empty buffer and an area of exactly the capacity: straight from the source.
  EXPECT_EQ(*r.read(Slice<u8>(big, 8)), 8u);
  EXPECT_EQ(s(Slice<const u8>(big, 8)), "89abcdef");
  EXPECT_TRUE(r.buffer().is_empty());
  EXPECT_EQ(r.get_ref().calls, 2u);
}

TEST(BufReader, ReadLineAndLines) {
  ::std::string text = "first\nsecond line\r\n\nlast without newline";
  for (usize step : {1u, 3u, 100u}) {
    for (usize cap : {1u, 4u, 8192u}) {
      SCOPED_TRACE(::std::to_string(step) + "/" + ::std::to_string(cap));
      BufReader<Src> r(cap, Src(text, step));
      String line;
      EXPECT_EQ(*r.read_line(line), 6u);
      EXPECT_EQ(line, Str("first\n"));
      line.clear();
      EXPECT_EQ(*r.read_line(line), 13u);
      ::std::vector<::std::string> rest;
      auto it = io::lines(r);
      while (auto l = it.next()) rest.push_back(::std::string(l->unwrap().as_str()));
      EXPECT_EQ(rest, (::std::vector<::std::string>{"", "last without newline"}));
    }
  }
}

TEST(BufReader, ReadToStringInvalidUtf8) {
  ::std::string bad = "ok\xff";
  {
    BufReader<Src> r(4, Src(bad, 100));
    String out = "keep";
    auto res = r.read_to_string(out);
    ASSERT_TRUE(res.is_err());
    EXPECT_EQ(res.unwrap_err().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(out, Str("keep"));
  }
  {
    BufReader<Src> r(4, Src(bad, 100));
    String out;
    ASSERT_TRUE(r.read_to_string(out).is_err());
    EXPECT_TRUE(out.is_empty());
  }
  {
    BufReader<Src> r(4, Src("ab\ncdef", 100));
    String line;
    ASSERT_TRUE(r.read_line(line).is_ok());
    String out;
    EXPECT_EQ(*r.read_to_string(out), 4u);
    EXPECT_EQ(out, Str("cdef"));
  }
}

// The ASCII fast check in front of the full validation: a byte of 0x80 or above at any position
// of any length sends the text to the full check (a lone continuation byte fails it, "é" does not).
TEST(BufReader, Utf8CheckSeesEveryPosition) {
  using keel::std::io::buffered::bufreader::is_utf8;
  for (usize len = 0; len <= 80; ++len) {
    std::string ascii(len, 'a');
    ASSERT_TRUE(is_utf8(Slice<const u8>(reinterpret_cast<const u8*>(ascii.data()), len))) << len;
    for (usize at = 0; at < len; ++at) {
      SCOPED_TRACE("len=" + std::to_string(len) + " at=" + std::to_string(at));
      std::string bad = ascii;
      bad[at] = static_cast<char>(0x80);
      ASSERT_FALSE(is_utf8(Slice<const u8>(reinterpret_cast<const u8*>(bad.data()), len)));
      if (at + 1 < len) {
        std::string good = ascii;
        good[at] = static_cast<char>(0xc3);
        good[at + 1] = static_cast<char>(0xa9);
        ASSERT_TRUE(is_utf8(Slice<const u8>(reinterpret_cast<const u8*>(good.data()), len)));
      }
    }
  }
}

TEST(BufReader, ReadLineKeepsOnlyValidText) {
  // Lines longer than 32 bytes and shorter than 8 exercise every stride of the ASCII check.
  ::std::string long_ascii(40, 'a'), long_utf8 = ::std::string(33, 'b') + "\xc3\xa9";
  BufReader<Src> r(16, Src(long_ascii + "\n" + long_utf8 + "\nx\xff\n" + ::std::string(35, 'c') + "\xe2\x82\n", 5));
  String line;
  EXPECT_EQ(*r.read_line(line), 41u);
  EXPECT_EQ(*r.read_line(line), 36u);
  EXPECT_EQ(::std::string(line.as_str()), long_ascii + "\n" + long_utf8 + "\n");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto bad = r.read_line(line);
    ASSERT_TRUE(bad.is_err());
    EXPECT_EQ(bad.unwrap_err().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(line.len(), 41u + 36u);  // unchanged
  }
  EXPECT_EQ(*r.read_line(line), 0u);
}

TEST(BufReader, SeekAccountsForBufferedBytes) {
  BufReader<Src> r(8, Src("0123456789abcdefghij", 100));
  u8 two[2];
  ASSERT_TRUE(r.read_exact(Slice<u8>(two, 2)).is_ok());  // buffer holds 2..7
  EXPECT_EQ(*r.stream_position(), 2u);
  r.get_mut().seeks = 0;  // stream_position asked the source once
  // Within the buffer: no seek of the source, buffer kept.
  ASSERT_TRUE(r.seek_relative(3).is_ok());
  EXPECT_EQ(r.get_ref().seeks, 0u);
  EXPECT_EQ(s(r.buffer()), "567");
  ASSERT_TRUE(r.seek_relative(-4).is_ok());
  EXPECT_EQ(s(r.buffer()), "1234567");
  EXPECT_EQ(r.get_ref().seeks, 0u);
  // Outside: one seek, buffer discarded, logical position honoured.
  ASSERT_TRUE(r.seek_relative(10).is_ok());
  EXPECT_EQ(r.get_ref().seeks, 1u);
  EXPECT_TRUE(r.buffer().is_empty());
  ASSERT_TRUE(r.read_exact(Slice<u8>(two, 2)).is_ok());
  EXPECT_EQ(s(Slice<const u8>(two, 2)), "bc");
  EXPECT_EQ(*r.seek(io::SeekFrom::Current(-1)), 12u);
  ASSERT_TRUE(r.read_exact(Slice<u8>(two, 2)).is_ok());
  EXPECT_EQ(s(Slice<const u8>(two, 2)), "cd");
  EXPECT_EQ(*r.seek(io::SeekFrom::End(-1)), 19u);
  ASSERT_TRUE(r.read_exact(Slice<u8>(two, 1)).is_ok());
  EXPECT_EQ(two[0], 'j');
}
