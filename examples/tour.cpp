// A tour of keel: each section shows one capability, in the order they were built.
#include <string_view>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/stdio.hpp"

using namespace keel::prelude;

namespace {
// Prints through the raw standard error for now; standard output printing arrives with the
// standard streams.
void say(Str s) { keel::std::sys::unix::stdio::write_stderr_raw(s.data(), s.len()); }
}  // namespace

int run() {
  say("== keel tour ==\n");

  // Text, formatting and owned strings.
  String s = "hello";
  s.push_str(", world");
  s.push(U'!');
  say(format("{} ({} bytes, capacity {})\n", s, s.len(), s.capacity()));
  say(format("[{:>8}] [{:<6}] [{:^7}] [{:+05}] [{:#x}] [{:#010b}]\n", "right", "left", "mid", 42, 255, 5));
  ::std::string_view view = s;
  say(format("as std::string_view: {} chars\n", view.size()));

  // Growable buffers.
  Vec<int> v = {3, 1, 4, 1, 5};
  v.push(9);
  int sum = 0;
  for (int x : v) sum += x;
  say(format("vec of {} ints, sum {}, last {}\n", v.len(), sum, v.last().unwrap()));

  // Boxes and counted references.
  Box<int> b = Box<int>::make(41);
  Arc<String> shared = Arc<String>::make("shared text");
  Arc<String> again = shared;
  say(format("box {} ; arc '{}' has {} owners\n", *b + 1, *shared, again.strong_count()));

  // Borrowed-or-owned text.
  Cow c = Str("copy ");
  c += Str("on write");
  say(format("cow: '{}' (owned: {})\n", c, c.is_owned()));

  // C strings.
  auto cs = CString::make("for the C library").unwrap();
  say(format("CString {:?} is {} bytes with its NUL\n", cs, cs.as_bytes_with_nul().len()));
  auto bad = CString::make(Slice<const u8>(reinterpret_cast<const u8*>("a\0b"), 3));
  if (bad.is_err()) say(format("error: {}\n", bad.unwrap_err()));

  // UTF-8 from outside.
  const u8 bytes[] = {'a', 'b', 0xFF, 'c'};
  say(format("lossy: {}\n", String::from_utf8_lossy(Slice<const u8>(bytes))));
  return 0;
}

KEEL_MAIN(run)
