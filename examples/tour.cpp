// A tour of keel: each section shows one capability, in the order they were built.
#include <string_view>

#include "keel/keel.hpp"

using namespace keel::prelude;

int run() {
  println("== keel tour ==");

  // Text, formatting and owned strings.
  String s = "hello";
  s.push_str(", world");
  s.push(U'!');
  println("{} ({} bytes, capacity {})", s, s.len(), s.capacity());
  println("[{:>8}] [{:<6}] [{:^7}] [{:+05}] [{:#x}] [{:#010b}]", "right", "left", "mid", 42, 255, 5);
  ::std::string_view view = s;
  println("as std::string_view: {} chars", view.size());

  // Growable buffers.
  Vec<int> v = {3, 1, 4, 1, 5};
  v.push(9);
  int sum = 0;
  for (int x : v) sum += x;
  println("vec of {} ints, sum {}, last {}", v.len(), sum, v.last().unwrap());

  // Boxes and counted references.
  Box<int> b = Box<int>::make(41);
  Arc<String> shared = Arc<String>::make("shared text");
  Arc<String> again = shared;
  println("box {} ; arc '{}' has {} owners", *b + 1, *shared, again.strong_count());

  // Borrowed-or-owned text.
  Cow c = Str("copy ");
  c += Str("on write");
  println("cow: '{}' (owned: {})", c, c.is_owned());

  // C strings.
  auto cs = CString::make("for the C library").unwrap();
  println("CString {:?} is {} bytes with its NUL", cs, cs.as_bytes_with_nul().len());
  auto bad = CString::make(Slice<const u8>(reinterpret_cast<const u8*>("a\0b"), 3));
  if (bad.is_err()) println("error: {}", bad.unwrap_err());

  // UTF-8 from outside.
  const u8 bytes[] = {'a', 'b', 0xFF, 'c'};
  println("lossy: {}", String::from_utf8_lossy(Slice<const u8>(bytes)));

  // Standard streams: a whole line per print, standard error unbuffered.
  print("no newline yet, ");
  println("then the rest of the line");
  eprintln("to standard error: {}", "unbuffered");

  // The program's environment.
  auto args = keel::std::env::args();
  println("{} argument(s), temp dir {:?}", args.len(), keel::std::env::temp_dir());
  return 0;
}

KEEL_MAIN(run)
