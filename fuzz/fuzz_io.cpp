// Readers and writers that return short counts, Interrupted, errors and over-long counts, under
// the library's read and write algorithms and its buffered wrappers. Without an over-long count
// every algorithm delivers exactly the stream's bytes in order (a prefix of them after an
// error); an over-long count always ends in the one panic for it (or, where a wrapper passes
// the count through unchanged, reaches the caller as it was) and never in a slice past a buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/support.hpp"
#include "keel/std/io/buffered/mod.hpp"
#include "keel/std/io/mod.hpp"

namespace {

namespace io = keel::std::io;
using keel::alloc::string::String;
using keel::alloc::vec::Vec;
using keel::core::slice::Slice;
using keel::core::result::Err;
using keel::core::result::Ok;

const std::string READ_LIE = "a reader reported more bytes than it was given";
const std::string WRITE_LIE = "a writer reported more bytes than it was given";

// What each call of a stream does, from the input: a short count, Interrupted, an error, zero,
// or (when allowed) a count larger than the area.
struct Script {
  std::vector<uint8_t> steps;
  usize at = 0;
  bool errors = false, lies = false, honest = false;
  bool lied = false;
  // A count for an area of `given` bytes with `avail` left in the stream, or -1 Interrupted,
  // -2 an error.
  usize calls = 0;
  long next(usize given, usize avail) {
    // A stream that is always Interrupted keeps the loops that retry it going for ever: after
    // a few thousand calls it tells the truth.
    if (++calls > 4000) honest = true;
    if (honest || steps.empty()) return static_cast<long>(given < avail ? given : avail);
    uint8_t b = steps[at++ % steps.size()];
    switch (b % 8) {
      case 0: return -1;
      case 1:
        if (errors) return -2;
        break;
      case 2:
        if (lies && given) {
          lied = true;
          return static_cast<long>(given + 1 + b / 8);
        }
        break;
      default: break;
    }
    usize want = 1 + b / 8;
    usize n = want < given ? want : given;
    return static_cast<long>(n < avail ? n : avail);
  }
};

class Reader final : public io::Read {
 public:
  Reader(const std::string* data, Script* s) : data_(data), s_(s) {}
  io::Result<usize> read(Slice<keel::u8> buf) override {
    long n = s_->next(buf.len(), data_->size() - pos_);
    if (n == -1) return Err(io::Error(io::ErrorKind::Interrupted));
    if (n == -2) return Err(io::Error(io::ErrorKind::Other));
    usize real = static_cast<usize>(n) < data_->size() - pos_ ? static_cast<usize>(n) : data_->size() - pos_;
    if (real > buf.len()) real = buf.len();
    __builtin_memcpy(buf.data(), data_->data() + pos_, real);
    pos_ += real;
    return Ok(static_cast<usize>(n));
  }
  usize pos_ = 0;

 private:
  const std::string* data_;
  Script* s_;
};

class Writer final : public io::Write {
 public:
  Writer(std::string* out, Script* s, bool vectored) : out_(out), s_(s), vectored_(vectored) {}
  io::Result<usize> write(Slice<const keel::u8> buf) override {
    long n = s_->next(buf.len(), buf.len());
    if (n == -1) return Err(io::Error(io::ErrorKind::Interrupted));
    if (n == -2) return Err(io::Error(io::ErrorKind::Other));
    usize real = static_cast<usize>(n) < buf.len() ? static_cast<usize>(n) : buf.len();
    out_->append(reinterpret_cast<const char*>(buf.data()), real);
    return Ok(static_cast<usize>(n));
  }
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override {
    usize total = 0;
    for (const io::IoSlice& b : bufs) total += b.len();
    long n = s_->next(total, total);
    if (n == -1) return Err(io::Error(io::ErrorKind::Interrupted));
    if (n == -2) return Err(io::Error(io::ErrorKind::Other));
    usize left = static_cast<usize>(n) < total ? static_cast<usize>(n) : total;
    for (const io::IoSlice& b : bufs) {
      usize k = b.len() < left ? b.len() : left;
      out_->append(static_cast<const char*>(b.iov_base), k);
      left -= k;
    }
    return Ok(static_cast<usize>(n));
  }
  bool is_write_vectored() const noexcept override { return vectored_; }
  io::Result<void> flush() override { return Ok(); }

 private:
  std::string* out_;
  Script* s_;
  bool vectored_;
};

bool is_prefix(const std::string& p, const std::string& whole) { return whole.compare(0, p.size(), p) == 0; }

void reading(FuzzedDataProvider& in, Script& script, const std::string& data) {
  uint8_t op = in.ConsumeIntegral<uint8_t>();
  usize cap = in.ConsumeIntegralInRange<usize>(0, 300);
  std::string got;
  bool failed = false;  // an error came back: `got` is a prefix
  Reader r(&data, &script);
  std::string panic = fuzz::panic_text([&] {
    auto take = [&](Slice<const keel::u8> b) { got.append(reinterpret_cast<const char*>(b.data()), b.len()); };
    switch (op % 6) {
      case 0: {
        Vec<keel::u8> v = Vec<keel::u8>::with_capacity(cap);
        auto res = r.read_to_end(v);
        take(v.as_slice());
        failed = res.is_err();
        break;
      }
      case 1: {
        std::vector<keel::u8> area(cap);
        auto res = r.read_exact(Slice<keel::u8>(area.data(), area.size()));
        // On an error the area holds what was read so far: a prefix of the stream.
        got.assign(reinterpret_cast<const char*>(area.data()), area.size());
        failed = res.is_err();
        if (res.is_ok()) {
          FUZZ_CHECK(cap <= data.size());
        } else {
          got.clear();
        }
        break;
      }
      case 2: {
        io::buffered::BufReader<Reader> br(cap + 1, r);
        for (;;) {
          Vec<keel::u8> line;
          auto res = br.read_until('\n', line);
          take(line.as_slice());
          if (res.is_err()) {
            if (res.unwrap_err().kind() == io::ErrorKind::Interrupted) continue;
            failed = true;
            break;
          }
          if (*res == 0) break;
          FUZZ_CHECK(*res == line.len());
        }
        break;
      }
      case 3: {
        Vec<keel::u8> out;
        io::VecWriter w(out);
        auto res = io::copy(r, w);
        take(out.as_slice());
        failed = res.is_err();
        if (res.is_ok()) FUZZ_CHECK(*res == out.len());
        break;
      }
      case 4: {
        io::buffered::BufReader<Reader> br(cap + 1, r);
        Vec<keel::u8> v;
        for (;;) {
          keel::u8 area[37];
          auto res = br.read(Slice<keel::u8>(area, 1 + op % 37));
          if (res.is_err()) {
            if (res.unwrap_err().kind() == io::ErrorKind::Interrupted) continue;
            failed = true;
            break;
          }
          usize n = io::checked_read_count(*res, 1 + op % 37);
          if (n == 0) break;
          got.append(reinterpret_cast<const char*>(area), n);
        }
        break;
      }
      default: {
        String s;
        auto res = r.read_to_string(s);
        got.assign(s.as_str().as_ptr() ? reinterpret_cast<const char*>(s.as_str().as_ptr()) : "", s.len());
        failed = true;  // valid text is kept only up to an error; check the prefix
        if (res.is_ok()) failed = false;
        break;
      }
    }
  });
  if (!panic.empty()) {
    FUZZ_CHECK(script.lied);
    FUZZ_CHECK(panic.compare(0, READ_LIE.size(), READ_LIE) == 0);
    return;
  }
  if (script.lied) return;  // a lie that did not reach a count the algorithm used
  if (failed) {
    FUZZ_CHECK(is_prefix(got, data));
  } else if (op % 6 != 1) {
    FUZZ_CHECK(got == data);
  } else {
    FUZZ_CHECK(got == data.substr(0, cap));
  }
}

void writing(FuzzedDataProvider& in, Script& script, std::string data) {
  uint8_t op = in.ConsumeIntegral<uint8_t>();
  usize cap = in.ConsumeIntegralInRange<usize>(0, 64);
  bool vectored = op & 0x10;
  // The bytes the caller was told were taken, in order; and what reached the writer.
  std::string taken, out;
  std::string panic;
  {
    Writer w(&out, &script, vectored);
    io::buffered::BufWriter<Writer> bw(cap, Writer(&out, &script, vectored));
    io::buffered::LineWriter<Writer> lw(cap, Writer(&out, &script, vectored));
    io::Write& target = op % 3 == 0 ? static_cast<io::Write&>(w) : op % 3 == 1 ? static_cast<io::Write&>(bw) : lw;
    auto buffered = [&]() -> std::string {
      Slice<const keel::u8> b = op % 3 == 1 ? bw.buffer() : op % 3 == 2 ? lw.buf_writer().buffer() : Slice<const keel::u8>();
      return std::string(reinterpret_cast<const char*>(b.data()), b.len());
    };
    usize at = 0;
    panic = fuzz::panic_text([&] {
      while (at < data.size()) {
        usize n = in.ConsumeIntegralInRange<usize>(1, 40);
        if (n > data.size() - at) n = data.size() - at;
        Slice<const keel::u8> piece(reinterpret_cast<const keel::u8*>(data.data()) + at, n);
        uint8_t how = in.ConsumeIntegral<uint8_t>() % 4;
        if (how == 0 && !script.errors) {
          auto r = target.write_all(piece);
          FUZZ_CHECK(r.is_ok());
          taken.append(data, at, n);
          at += n;
        } else if (how == 1) {
          auto r = target.flush();
          FUZZ_CHECK(r.is_ok() || script.errors);
        } else if (how == 2 && vectored) {
          io::IoSlice parts[2] = {io::IoSlice(Slice<const keel::u8>(piece.data(), n / 2)),
                                  io::IoSlice(Slice<const keel::u8>(piece.data() + n / 2, n - n / 2))};
          auto r = target.write_vectored(Slice<const io::IoSlice>(parts, 2));
          if (r.is_ok()) {
            if (*r > n) {
              FUZZ_CHECK(script.lied);  // passed through unchanged from the writer
              return;
            }
            taken.append(data, at, *r);
            at += *r;
          }
        } else {
          auto r = target.write(piece);
          if (r.is_ok()) {
            if (*r > n) {
              FUZZ_CHECK(script.lied);
              return;
            }
            taken.append(data, at, *r);
            at += *r;
          }
        }
        if (!script.lied) FUZZ_CHECK(out + buffered() == taken);
      }
    });
    if (panic.empty() && !script.lied) {
      script.honest = true;
      FUZZ_CHECK(target.flush().is_ok());
      FUZZ_CHECK(out == taken);
    }
    // The wrappers flush when dropped: the writer tells the truth from here on.
    script.honest = true;
  }
  if (!panic.empty()) {
    FUZZ_CHECK(script.lied);
    FUZZ_CHECK(panic.compare(0, WRITE_LIE.size(), WRITE_LIE) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_panics();
  FuzzedDataProvider in(data, size);
  uint8_t mode = in.ConsumeIntegral<uint8_t>();
  Script script;
  script.errors = mode & 2;
  script.lies = mode & 4;
  script.steps = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<usize>(0, 64));
  std::string stream = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<usize>(0, 2000));
  if (mode & 8)
    for (char& c : stream)
      if (static_cast<unsigned char>(c) % 5 == 0) c = '\n';
  if (mode & 1) writing(in, script, stream);
  else reading(in, script, stream);
  return 0;
}
