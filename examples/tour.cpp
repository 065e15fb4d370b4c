// A tour of keel: each section shows one capability, in the order they were built.
#include <string_view>

#include "keel/keel.hpp"
#include "keel/std/backtrace.hpp"
#include "keel/std/collections/hash/fast.hpp"
#include "keel/std/net/mod.hpp"
#include "keel/std_detect/detect/mod.hpp"

using namespace keel::prelude;

namespace {
// A record of your own: specialise Debug once, get {:?} and {:#?}.
struct Order {
  int id;
  Str item;
  Vec<int> sizes;
};
KEEL_THREAD_LOCAL(int, TOUR_COUNTER, 0);
}  // namespace

template <>
struct keel::fmt::Debug<Order> {
  static keel::fmt::Result fmt(const Order& o, keel::Formatter& f) {
    return f.debug_struct("Order").field("id", o.id).field("item", o.item).field("sizes", o.sizes).finish();
  }
};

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

  // Text: searching, splitting, characters, lossy views of raw bytes.
  Str config = "name = keel ; kind=runtime ;  lang = C++20";
  for (Str field : config.split(';')) {
    if (auto kv = field.split_once('=')) println("  {:>5} -> {}", kv->first.trim(), kv->second.trim());
  }
  Str word = "h\u00e9llo, w\u00f6rld";
  println("'{}': {} bytes, {} chars, \"w\u00f6\" at byte {}, contains \"llo\": {}", word, word.len(), word.char_count(),
          word.find("w\u00f6").unwrap(), word.contains("llo"));
  for (Str l : Str("one\r\ntwo\n\nthree\n").lines()) println("  line [{}]", l);
  println("raw bytes as text: {:?}", keel::Utf8Chunks(Slice<const u8>(bytes)).debug());

  // Unicode: whole-text case mapping (full mappings, the final sigma) and character escapes.
  println("{} | {} | {}", to_uppercase("stra\u00dfe"), to_lowercase("\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3"),
          to_lowercase("\u03a3"));
  println("{:?} {:?} {:?}", U'\u00e9', U'\u0301', Str("tab\there\u00a0"));

  // Debug forms: a record of your own, compact and pretty.
  Order order{7, "boots", {40, 41}};
  println("{:?}", order);
  println("{:#?}", order);

  // Numbers: shortest and exact float printing, float and integer parsing.
  println("{} {:?} {:?} {:.3} {:e} {:.2e} {:+08.2}", 0.1 + 0.2, 1e16, 1.0f / 3, 2.0 / 3, 1234.5, 1234.5, -1.5);
  auto pi = parse<double>("3.14159265358979323846264338327950288");
  println("parsed {:?}; bad float: {}", pi.unwrap(), parse<double>("1.2.3").unwrap_err());
  println("0xff = {}; {}", from_str_radix<u32>("ff", 16).unwrap(), parse<u8>("256").unwrap_err());

  // Repetition by doubling, boxed slices and boxed error values.
  String ab = keel::alloc::str::repeat("ab", 5);
  println("repeat: {} (capacity {})", ab, ab.capacity());
  Vec<int> nums = {1, 2, 3};
  nums.reserve(10);
  Box<int[]> fixed = nums.into_boxed_slice();
  println("boxed slice of {} ints", fixed.len());
  keel::alloc::boxed::ErrorBox err = keel::alloc::boxed::error_from(String("disk full"));
  println("boxed error: {}", err.as_ref());

  // Ordered and hashed maps, sorting, keyed hashing.
  BTreeMap<String, int> ages;
  ages.insert("carol", 41);
  ages.insert("alice", 33);
  ages.insert("bob", 27);
  ages.entry("dave").or_insert(19);
  println("btree: {:?}, first {}", ages, ages.first().unwrap().first);
  HashMap<u64, u64> squares;
  for (u64 i = 1; i <= 1000; ++i) squares.insert(i, i * i);
  println("hashmap: {} entries, 12^2 = {}, has 1001: {}", squares.len(), *squares.get(12), squares.contains_key(1001));
  Vec<int> xs = {5, 3, 9, 1, 7};
  sort(xs);
  println("sorted: {:?}", xs);
  auto sip = keel::core::hash::sip::SipHasher24::new_with_keys(0x0706050403020100, 0x0f0e0d0c0b0a0908);
  println("siphash-2-4 of nothing: {:#x}", sip.finish());

  // Byte streams: one-word errors, the read and write contracts, OS strings.
  {
    keel::io::SliceReader in(Str("first line\nsecond line\n"));
    String line;
    (void)in.read_line(line);
    println("read_line: {:?}", line);
    Vec<u8> out_bytes;
    keel::io::VecWriter out(out_bytes);
    (void)out.write_fmt("{} + {} = {}", 2, 2, 4);
    println("write_fmt appended {} bytes", out_bytes.len());
    println("{} | {:?}", keel::io::Error::from_raw_os_error(2), keel::io::Error(keel::io::ErrorKind::WouldBlock));
    println("io::Error is {} bytes, io::Result<void> {}, io::Result<usize> {}", sizeof(keel::io::Error),
            sizeof(keel::io::Result<void>), sizeof(keel::io::Result<usize>));
    OsString name = OsString::from(String("name"));
    name.push(OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>("\xff"), 1)));
    println("OS string shown {} and debugged {:?}", name, name);
  }

  // Time, threads, thread-locals and locks.
  {
    auto started = keel::time::Instant::now();
    keel::sync::Mutex<u64> total(0);
    keel::thread::scope([&](keel::thread::Scope& scope) {
      for (u64 i = 1; i <= 4; ++i) scope.spawn([&, i] { *total.lock().unwrap() += i * 10; });
    });
    auto worker = keel::thread::Builder().name("worker").spawn([] {
      TOUR_COUNTER.with([](int& c) { c += 1; });
      return String(keel::thread::current().name().unwrap());
    });
    String who = std::move(worker).unwrap().join().unwrap();
    static keel::sync::Once once;
    int inits = 0;
    for (int i = 0; i < 3; ++i) once.call_once([&] { ++inits; });
    println("scoped threads summed {}; '{}' ran; once ran {} time(s); main's counter {}", *total.lock().unwrap(), who,
            inits, TOUR_COUNTER.with([](int& c) { return c; }));
    println("took {:.1?}; a day is {:?}; {:?}", started.elapsed(), Duration::from_secs(86400),
            keel::time::SystemTime::now().duration_since(keel::time::UNIX_EPOCH).is_ok());
  }

  // Channels: many senders, one receiver; the receiver's loop ends when every sender is gone.
  {
    auto [tx, rx] = keel::sync::mpsc::channel<String>();
    for (int i = 0; i < 3; ++i)
      (void)keel::thread::spawn([tx = tx, i] { (void)tx.send(keel::format("hello from sender {}", i)); });
    { auto last = std::move(tx); }  // only the threads' copies are left
    Vec<String> got;
    for (String& m : rx) got.push(std::move(m));
    sort(got);
    auto [btx, brx] = keel::sync::mpsc::sync_channel<int>(0);  // bound 0: each send waits for its receive
    auto echo = keel::thread::spawn([btx = std::move(btx)] { (void)btx.send(42); });
    int handed = brx.recv().unwrap();
    (void)std::move(echo).join();  // its sender is gone with it
    auto nothing = brx.recv_timeout(Duration::from_millis(10));
    println("received {:?}; handed over {}; then: {}", got, handed, nothing.unwrap_err());
  }

  // Panics unwind: caught at a boundary, the destructors of the frames between run.
  {
    keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});  // no report
    int cleaned = 0;
    auto caught = catch_unwind([&] {
      struct Guard {
        int& n;
        ~Guard() { ++n; }
      } g{cleaned};
      keel::panic("tour {}", 7);
    });
    (void)keel::std::panicking::take_hook();
    println("caught a panic with payload {:?}; destructors run: {}", *payload_str(caught.unwrap_err()), cleaned);
    auto joined = keel::thread::spawn([] { keel::panic("in a thread"); }).join();
    println("a panicking thread's join: {}", joined.is_err() ? "Err(payload)" : "Ok");
  }

  // Networking: addresses parse and print; a loopback round trip through a thread of keel's own.
  {
    auto addr = keel::std::net::SocketAddr::from_str("[::ffff:127.0.0.1]:8080").unwrap();
    println("parsed {} ({}); 1:0:0:2:0:0:3:4 shows as {}", addr, addr.is_ipv6() ? "IPv6" : "IPv4",
            keel::std::net::Ipv6Addr(1, 0, 0, 2, 0, 0, 3, 4));
    auto listener = keel::std::net::TcpListener::bind("127.0.0.1:0").unwrap();
    auto local = listener.local_addr().unwrap();
    auto echo = keel::thread::spawn([&listener] {
      auto conn = listener.accept().unwrap();
      u8 buf[64];
      usize n = conn.stream.read(Slice<u8>(buf, sizeof buf)).unwrap();
      conn.stream.write_all(Slice<const u8>(buf, n)).unwrap();
    });
    auto client = keel::std::net::TcpStream::connect(local).unwrap();
    client.write_all(Str("ping over loopback").as_bytes()).unwrap();
    String back;
    client.shutdown(keel::std::sys::unix::net::Shutdown::Write).unwrap();
    (void)::std::move(echo).join();
    client.read_to_string(back).unwrap();
    println("echoed by {}: {:?}", local.ip(), back);
  }

  // Standard streams: a whole line per print, standard error unbuffered.
  print("no newline yet, ");
  println("then the rest of the line");
  eprintln("to standard error: {}", "unbuffered");

  // The program's environment.
  auto args = keel::std::env::args();
  println("{} argument(s), temp dir {:?}", args.len(), keel::std::env::temp_dir());

  // Files, directories and paths: make a small tree, walk it, remove it.
  {
    namespace fs = keel::std::fs;
    using keel::std::path::Path;
    using keel::std::path::PathBuf;
    auto stamp = keel::std::time::SystemTime::now().duration_since(keel::std::time::UNIX_EPOCH).unwrap().subsec_nanos();
    PathBuf root = keel::std::env::temp_dir().join(keel::format("keel-tour-{}", stamp).as_str());
    fs::create_dir_all(root.join("src/net")).unwrap();
    fs::write(root.join("src/main.kl"), Str("fn main() {}\n")).unwrap();
    fs::write(root.join("src/net/tcp.kl"), Str("// sockets\n")).unwrap();
    fs::write(root.join("README"), Str("a tour\n")).unwrap();
    // Depth first, each directory's entries sorted by name.
    struct Walk {
      static void dir(Path p, int depth) {
        Vec<PathBuf> entries;
        for (auto entry : fs::read_dir(p).unwrap()) entries.push(entry.unwrap().path());
        sort(entries);
        for (const PathBuf& e : entries) {
          auto meta = fs::symlink_metadata(e).unwrap();
          String indent;
          for (int i = 0; i < depth; ++i) indent.push_str("  ");
          println("{}{} {}", indent, e.file_name().unwrap(),
                  meta.is_dir() ? String("(dir)") : keel::format("{} bytes", meta.len()));
          if (meta.is_dir()) dir(e, depth + 1);
        }
      }
    };
    println("walking {}:", root.display());
    Walk::dir(root, 1);
    Path tcp = "src/net/tcp.kl";
    println("{:?}: parent {:?}, stem {:?}, extension {:?}", tcp, tcp.parent().unwrap(), tcp.file_stem().unwrap(),
            tcp.extension().unwrap());
    fs::remove_dir_all(root).unwrap();
    println("removed: {}", !root.as_path().exists());
  }

  // Child processes: run a real program and capture what it writes; arguments never pass
  // through a shell; feed a child through a pipe.
  {
    using keel::std::process::Command;
    using keel::std::process::Stdio;
    auto out = Command("sh").args({"-c", "echo \"hello from $0, pid $$\"; echo oops >&2; exit 3", "sh"}).output().unwrap();
    println("{}; stdout {:?}; stderr {:?}", out.status, keel::core::str::from_utf8(out.stdout).unwrap(),
            keel::core::str::from_utf8(out.stderr).unwrap());
    auto echo = Command("echo").arg("$(not a shell) *").output().unwrap();
    println("echo saw: {}", keel::core::str::from_utf8(echo.stdout).unwrap().trim_end());
    auto child = Command("tr").args({"a-z", "A-Z"}).stdin(Stdio::piped()).stdout(Stdio::piped()).spawn().unwrap();
    child.stdin->write_all(Str("shout this").as_bytes()).unwrap();
    auto shouted = std::move(child).wait_with_output().unwrap();
    println("tr: {:?} ({})", keel::core::str::from_utf8(shouted.stdout).unwrap(), shouted.status);
    println("this process is {}, a missing program gives: {}", keel::std::process::id(),
            Command("no-such-program-here").status().unwrap_err());
  }

  // Processor features, tested at run time (the vector forms of UTF-8 validation, byte and
  // substring search are chosen from them), and the fast hasher for keys no adversary picks.
  {
    usize detected = 0, total = 0;
    for (auto [name, on] : keel::std_detect::detect::features()) {
      ++total;
      detected += on;
    }
    println("processor: {} of {} features; sse4.2 {}, avx2 {}, avx512f {}", detected, total,
            KEEL_IS_X86_FEATURE_DETECTED(sse4_2), KEEL_IS_X86_FEATURE_DETECTED(avx2),
            KEEL_IS_X86_FEATURE_DETECTED(avx512f));
    HashMap<u64, Str, keel::std::collections::hash::FastState> ids;
    for (u64 id : {7, 42, 1000000}) ids.insert(id, id == 42 ? Str("answer") : Str("other"));
    println("fast-hashed map: {} ids, 42 is {}", ids.len(), *ids.get(42));
  }

  // Backtraces: this stack, resolved from the program's own debugging information.
  {
    auto bt = keel::std::backtrace::Backtrace::force_capture();
    String text = keel::format("{}", bt);
    Str lines = text.as_str();
    println("captured {} frames; this function's:", bt.frames().len());
    Str previous;
    for (Str line : lines.lines()) {
      if (line.contains("tour.cpp")) {
        println("{}\n{}", previous, line);
        break;
      }
      previous = line;
    }
  }
  return 0;
}

KEEL_MAIN(run)
