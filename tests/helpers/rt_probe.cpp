// Start-up frame probes, one per mode (argv[1]); results go to standard error.
//   ret_neg1             lang_start_internal with an entry returning -1; prints the result
//   closed_stdout FILE   (run with descriptor 1 closed) opens FILE, prints its descriptor and
//                        where descriptor 1 points, writes to descriptor 1
//   exit_race            a worker calls process::exit(7) while the entry returns 0
//   sigpipe MODE PRE     sets SIGPIPE to PRE (ign|dfl) before start-up, runs with MODE; prints
//                        the disposition seen inside the entry
//   signal_fails         start-up with a failing `signal`
//   devnull_fails        (run with descriptor 1 closed) start-up with a failing `open`
//   fcntl_einval         (run with descriptor 1 closed) `fcntl` fails with EINVAL: nothing is
//                        reopened; prints whether descriptor 1 is still closed
//   trace                prints start-up's system calls in order, then "entry"
//   names                prints the thread names seen inside the entry
//   panic                the entry panics
//   abort                process::abort from the entry
//   exit CODE            process::exit(CODE) from the entry
//   cleanup_once         eight threads call rt::cleanup at once with "pending" buffered; prints
//                        the writes to descriptor 1 each caller had seen when it returned, and
//                        the total after one more call
//   cleanup_panics       the entry poisons the shutdown (a cleanup that panics inside a write to
//                        standard output) and returns 0; the shutdown's own cleanup then panics
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys_common/thread_info.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::std::rt::EntryRef;

namespace {

const char* disposition() {
  struct sigaction sa;
  sigaction(SIGPIPE, nullptr, &sa);
  if (sa.sa_handler == SIG_IGN) return "ign";
  if (sa.sa_handler == SIG_DFL) return "dfl";
  return "other";
}

int start(int argc, char** argv, keel::u8 mode, int (*entry)()) {
  auto fn = [entry]() -> keel::i32 { return entry(); };
  return static_cast<int>(keel::std::rt::lang_start_internal(
      EntryRef::of(fn), argc, reinterpret_cast<const keel::u8* const*>(argv), mode));
}

int failing_open(const char*, int, ...) {
  errno = ENOENT;
  return -1;
}

int einval_fcntl(int, int, ...) {
  errno = EINVAL;
  return -1;
}

// Start-up's system calls, in order, written to stderr as they happen.
void note(const char* text) { (void)!write(2, text, strlen(text)); }
int traced_fcntl(int fd, int cmd, ...) {
  char buf[64];
  snprintf(buf, sizeof buf, "fcntl %d %s\n", fd, cmd == F_GETFD ? "F_GETFD" : "?");
  note(buf);
  return fcntl(fd, cmd);
}
int traced_open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = va_arg(ap, int);
  va_end(ap);
  char buf[128];
  snprintf(buf, sizeof buf, "open %s %s %d\n", path, flags == O_RDWR ? "O_RDWR" : "?", mode);
  note(buf);
  return open(path, flags, mode);
}

const char* g_file;
pthread_barrier_t g_barrier;

// Writes to descriptor 1 through the seam: counted, and slow, so that racing callers overlap.
std::atomic<int> g_stdout_writes{0};
ssize_t slow_counting_write(int fd, const void* p, size_t n) {
  if (fd == 1) {
    usleep(100000);
    ssize_t r = write(fd, p, n);
    ++g_stdout_writes;
    return r;
  }
  return write(fd, p, n);
}

// A write to standard output that runs the shutdown from inside the write: the cell is borrowed.
ssize_t reentering_write(int fd, const void* p, size_t n) {
  if (fd == 1) {
    libc::calls().write = &write;
    keel::std::rt::cleanup();
  }
  return write(fd, p, n);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (!strcmp(mode, "ret_neg1")) {
    auto fn = []() -> keel::i32 { return -1; };
    keel::isize r = keel::std::rt::lang_start_internal(EntryRef::of(fn), argc,
                                                       reinterpret_cast<const keel::u8* const*>(argv), 2);
    fprintf(stderr, "%lld\n", static_cast<long long>(r));
    return 0;
  }
  if (!strcmp(mode, "closed_stdout")) {
    g_file = argv[2];
    return start(argc, argv, 2, [] {
      int fd = open(g_file, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
      char target[256] = {0};
      ssize_t n = readlink("/proc/self/fd/1", target, sizeof target - 1);
      if (n < 0) strcpy(target, "?");
      (void)!write(1, "to stdout\n", 10);
      fprintf(stderr, "file fd %d\nfd 1 -> %s\n", fd, target);
      close(fd);
      return 0;
    });
  }
  if (!strcmp(mode, "exit_race")) {
    pthread_barrier_init(&g_barrier, nullptr, 2);
    return start(argc, argv, 2, [] {
      pthread_t t;
      pthread_create(
          &t, nullptr,
          [](void*) -> void* {
            pthread_barrier_wait(&g_barrier);
            keel::std::process::exit(7);
          },
          nullptr);
      pthread_barrier_wait(&g_barrier);
      return 0;
    });
  }
  if (!strcmp(mode, "sigpipe")) {
    keel::u8 m = static_cast<keel::u8>(atoi(argv[2]));
    signal(SIGPIPE, !strcmp(argv[3], "ign") ? SIG_IGN : SIG_DFL);
    return start(argc, argv, m, [] {
      fprintf(stderr, "%s\n", disposition());
      return 0;
    });
  }
  if (!strcmp(mode, "signal_fails")) {
    libc::calls().signal = [](int, void (*)(int)) -> void (*)(int) { return SIG_ERR; };
    return start(argc, argv, 2, [] { return 0; });
  }
  if (!strcmp(mode, "devnull_fails")) {
    libc::calls().open = &failing_open;
    return start(argc, argv, 2, [] { return 0; });
  }
  if (!strcmp(mode, "fcntl_einval")) {
    libc::calls().fcntl = &einval_fcntl;
    return start(argc, argv, 2, [] {
      fprintf(stderr, "fd 1 %s\n", fcntl(1, F_GETFD) == -1 && errno == EBADF ? "closed" : "open");
      return 0;
    });
  }
  if (!strcmp(mode, "trace")) {
    libc::calls().fcntl = &traced_fcntl;
    libc::calls().open = &traced_open;
    libc::calls().signal = [](int sig, void (*h)(int)) -> void (*)(int) {
      note(sig == SIGPIPE && h == SIG_IGN ? "signal SIGPIPE SIG_IGN\n" : "signal ?\n");
      return signal(sig, h);
    };
    libc::calls().pthread_setname_np = [](pthread_t t, const char* name) -> int {
      note(t == pthread_self() ? "setname " : "setname other ");
      note(name);
      note("\n");
      return pthread_setname_np(t, name);
    };
    return start(argc, argv, 2, [] {
      note("entry\n");
      return 0;
    });
  }
  if (!strcmp(mode, "names")) {
    return start(argc, argv, 2, [] {
      auto t = keel::std::sys_common::thread_info::current_thread();
      char sys[32] = {0};
      pthread_getname_np(pthread_self(), sys, sizeof sys);
      auto name = t.is_some() ? t->name() : keel::None;
      fprintf(stderr, "record %.*s id %llu\nsystem %s\n", name.is_some() ? static_cast<int>(name->len()) : 6,
              name.is_some() ? name->data() : "<none>",
              t.is_some() ? static_cast<unsigned long long>(t->id().as_u64()) : 0ull, sys);
      return 0;
    });
  }
  if (!strcmp(mode, "panic")) {
    return start(argc, argv, 2, []() -> int { keel::panic("boom {}", 42); });
  }
  if (!strcmp(mode, "abort")) {
    return start(argc, argv, 2, []() -> int {
      fputs("buffered", stdout);
      keel::std::process::abort();
    });
  }
  if (!strcmp(mode, "exit")) {
    static int code = atoi(argv[2]);
    return start(argc, argv, 2, []() -> int { keel::std::process::exit(code); });
  }
  if (!strcmp(mode, "bad_sigpipe")) {
    return start(argc, argv, static_cast<keel::u8>(atoi(argv[2])), [] { return 0; });
  }
  if (!strcmp(mode, "cleanup_once")) {
    keel::print("pending");
    libc::calls().write = &slow_counting_write;
    pthread_barrier_init(&g_barrier, nullptr, 8);
    std::atomic<int> seen[8];
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([i, &seen] {
        pthread_barrier_wait(&g_barrier);
        keel::std::rt::cleanup();
        seen[i] = g_stdout_writes.load();
      });
    for (auto& t : ts) t.join();
    keel::std::rt::cleanup();
    fprintf(stderr, "\nseen");
    for (auto& v : seen) fprintf(stderr, " %d", v.load());
    fprintf(stderr, "\ntotal %d\n", g_stdout_writes.load());
    return 0;
  }
  if (!strcmp(mode, "cleanup_panics")) {
    return start(argc, argv, 2, [] {
      libc::calls().write = &reentering_write;
      auto r = keel::std::panic::catch_unwind([] { keel::println("x"); });
      fprintf(stderr, "entry caught %s\n", r.is_err() ? "a panic" : "nothing");
      return 0;
    });
  }
  fprintf(stderr, "unknown mode %s\n", mode);
  return 2;
}
