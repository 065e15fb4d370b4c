// Standard stream probes, one per mode (argv[1]); what the probe itself reports goes to
// descriptor 2 unless said otherwise.
//   threads N            8 threads each println N long lines at once
//   partial_return       print "a", println "b", print "tail" (no newline), return from the entry
//   partial_exit         print "tail" then process::exit(3)
//   partial_abort        println "line", print "lost", then process::abort
//   closed_stdout        closes descriptor 1, prints, writes; reports the write's count
//   devfull              descriptor 1 on /dev/full, then println (panics)
//   epipe                descriptor 1 a pipe whose reader is gone, then println (panics)
//   eprint               eprint pieces, then eprintln
//   capture              output capture on the main thread while another thread prints
//   capture_unused       set_output_capture(None) in a process that never captured
//   stdin_lines          read_line once, then lines() for the rest; echoes [line] per line
//   stdin_closed         closes descriptor 0, reads
//   lock_reentry         holds stdout().lock() and prints through println
//   cleanup_locked       print "x", a thread keeps the stdout lock; the entry returns
//   nested               println of a value whose Display prints to stdout
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/io/stdio.hpp"

namespace io = keel::std::io;
using keel::Str;
using keel::u8;
using keel::usize;

namespace {
int g_argc;
char** g_argv;

void report(const std::string& s) { (void)!::write(2, s.data(), s.size()); }

struct Reentrant {};
}  // namespace

template <> struct keel::core::fmt::Debug<Reentrant> {
  static Result fmt(const Reentrant&, Formatter& f) { return f.write_str(Str("R")); }
};
template <> struct keel::core::fmt::Display<Reentrant> {
  static Result fmt(const Reentrant&, Formatter& f) {
    keel::print("inner");
    return f.write_str(Str("outer"));
  }
};

static int run() {
  std::string mode = g_argc > 1 ? g_argv[1] : "";
  if (mode == "threads") {
    int n = std::stoi(g_argv[2]);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([t, n] {
        for (int i = 0; i < n; ++i)
          keel::println("thread {} line {} {:->200} {}", t, i, "|", "end");
      });
    for (auto& t : ts) t.join();
  } else if (mode == "partial_return") {
    keel::print("a");
    keel::println("b");
    keel::print("tail");
    report("returning\n");
  } else if (mode == "partial_exit") {
    keel::print("tail");
    keel::std::process::exit(3);
  } else if (mode == "partial_abort") {
    keel::println("line");
    keel::print("lost");
    keel::std::process::abort();
  } else if (mode == "closed_stdout") {
    ::close(1);
    keel::println("into the void {}", 1);
    keel::print("no newline");
    auto r = io::stdout().write(keel::Slice<const u8>(reinterpret_cast<const u8*>("12345"), 5));
    auto f = io::stdout().flush();
    report(std::string(keel::format("write {} flush {}\n", *r, f.is_ok()).as_str()));
  } else if (mode == "devfull") {
    int fd = ::open("/dev/full", O_WRONLY);
    ::dup2(fd, 1);
    keel::println("does not fit");
    report("not reached\n");
  } else if (mode == "epipe") {
    int p[2];
    if (::pipe(p) != 0) return 2;
    ::close(p[0]);
    ::dup2(p[1], 1);
    keel::println("nobody reads this");
    report("not reached\n");
  } else if (mode == "eprint") {
    keel::eprint("e{}", 1);
    keel::eprint("-");
    keel::eprintln("e{}", 2);
  } else if (mode == "capture") {
    auto sink = io::stdio::LocalStream::make();
    auto prev = io::set_output_capture(keel::Some(sink));
    report(std::string(keel::format("prev none {}\n", prev.is_none()).as_str()));
    keel::println("captured {}", 1);
    keel::print("captured 2");
    std::thread([] { keel::println("free thread"); }).join();
    auto back = io::set_output_capture(keel::None);
    keel::println("after");
    report(std::string("back some ") + (back.is_some() ? "true" : "false") + "\n");
    auto g = sink->lock().unwrap();
    report("sink [" + std::string(reinterpret_cast<const char*>(g->data()), g->len()) + "]\n");
  } else if (mode == "capture_unused") {
    auto prev = io::set_output_capture(keel::None);
    report(std::string("none ") + (prev.is_none() ? "true" : "false") + " used " +
           (io::stdio::OUTPUT_CAPTURE_USED.load() ? "true" : "false") + "\n");
  } else if (mode == "stdin_lines") {
    keel::String first;
    auto n = io::stdin().read_line(first);
    report("first " + std::to_string(*n) + " [" + std::string(first.as_str()) + "]\n");
    auto lines = io::stdin().lines();
    while (auto l = lines.next()) report("[" + std::string(l->unwrap().as_str()) + "]\n");
  } else if (mode == "stdin_closed") {
    ::close(0);
    u8 b[16];
    auto r = io::stdin().read(keel::Slice<u8>(b, 16));
    keel::Vec<u8> all;
    auto e = io::stdin().read_to_end(all);
    report("read " + std::to_string(*r) + " to_end " + std::to_string(*e) + " len " + std::to_string(all.len()) + "\n");
  } else if (mode == "lock_reentry") {
    auto lock = io::stdout().lock();
    keel::println("printed while locked");
    (void)lock.write_all(keel::Str("by the lock\n").as_bytes());
  } else if (mode == "cleanup_locked") {
    keel::print("x");
    std::atomic<bool> held{false};
    std::thread([&] {
      auto lock = io::stdout().lock();
      held = true;
      std::this_thread::sleep_for(std::chrono::seconds(30));
    }).detach();
    while (!held) std::this_thread::yield();
    report("returning\n");
  } else if (mode == "nested") {
    keel::println("{}", Reentrant{});
  } else {
    report("unknown mode\n");
    return 2;
  }
  return 0;
}

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  return keel::std::rt::lang_start(run, argc, argv);
}
