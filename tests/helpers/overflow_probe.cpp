// Stack-overflow probes, one per mode (argv[1]):
//   worker      unbounded recursion on a spawned thread named "worker"
//   unnamed     the same on a spawned thread without a name
//   main        unbounded recursion on the main thread
//   null        a write through a null pointer on the main thread
//   far         a fault on a spawned thread well away from its guard page
//   own         installs its own SIGSEGV and SIGBUS handler before start-up; prints whether it was kept and
//               whether threads got alternate stacks, then faults: the own handler exits 3
//   altstack    prints the alternate stacks of the main and of a spawned thread, and their guard
//               ranges; a spawned thread's alternate stack is gone once the thread has ended
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/stack_overflow.hpp"
#include "keel/std/sys_common/thread_info.hpp"

namespace {

const char* g_mode = "";

// Deep enough frames that the recursion cannot be turned into a loop.
[[gnu::noinline]] int recurse(volatile int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  return recurse(depth + 1) + pad[0];
}

void own_handler(int) {
  const char msg[] = "own handler\n";
  (void)!write(2, msg, sizeof msg - 1);
  _exit(3);
}

void print_altstack(const char* who) {
  stack_t st;
  sigaltstack(nullptr, &st);
  if (st.ss_flags & SS_DISABLE)
    fprintf(stderr, "%s altstack none\n", who);
  else
    fprintf(stderr, "%s altstack %zu\n", who, st.ss_size);
}

void print_guard(const char* who) {
  auto g = keel::std::sys_common::thread_info::stack_guard();
  if (g.is_none()) {
    fprintf(stderr, "%s guard none\n", who);
    return;
  }
  // The guard must lie just below the stack the thread runs on.
  volatile char here = 0;
  unsigned long sp = reinterpret_cast<unsigned long>(&here);
  fprintf(stderr, "%s guard below stack %s, size %lu\n", who, g->end <= sp ? "yes" : "no", g->end - g->start);
}

int run() {
  using keel::std::thread::Builder;
  if (!strcmp(g_mode, "worker")) {
    auto h = Builder().name("worker").spawn([] { return recurse(0); }).unwrap();
    (void)std::move(h).join();
    return 0;
  }
  if (!strcmp(g_mode, "unnamed")) {
    auto h = Builder().spawn([] { return recurse(0); }).unwrap();
    (void)std::move(h).join();
    return 0;
  }
  if (!strcmp(g_mode, "main")) return recurse(0);
  if (!strcmp(g_mode, "null")) {
    volatile int* p = nullptr;
    *p = 1;
    return 0;
  }
  if (!strcmp(g_mode, "far")) {
    auto h = Builder().name("worker").spawn([] {
      // A page of its own made inaccessible: a fault there is no overflow.
      void* m = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(m) = 1;
    }).unwrap();
    (void)std::move(h).join();
    return 0;
  }
  if (!strcmp(g_mode, "own")) {
    struct sigaction sa;
    sigaction(SIGSEGV, nullptr, &sa);
    fprintf(stderr, "segv handler %s\n", sa.sa_handler == &own_handler ? "kept" : "replaced");
    sigaction(SIGBUS, nullptr, &sa);
    fprintf(stderr, "bus handler %s\n", sa.sa_handler == &own_handler ? "kept" : "replaced");
    print_altstack("main");
    auto h = Builder().name("worker").spawn([] {
      print_altstack("worker");
      volatile int* p = nullptr;
      *p = 1;
    }).unwrap();
    (void)std::move(h).join();
    return 0;
  }
  if (!strcmp(g_mode, "altstack")) {
    print_altstack("main");
    print_guard("main");
    void* worker_stack = nullptr;
    auto h = Builder().name("worker").spawn([&] {
      print_altstack("worker");
      print_guard("worker");
      stack_t st;
      sigaltstack(nullptr, &st);
      worker_stack = st.ss_sp;
    }).unwrap();
    (void)std::move(h).join();
    // The worker's alternate stack was unmapped when it ended (its guard page with it).
    unsigned char vec;
    void* page = reinterpret_cast<void*>(reinterpret_cast<unsigned long>(worker_stack) & ~4095ul);
    fprintf(stderr, "worker altstack %s\n", mincore(page, 1, &vec) == -1 && errno == ENOMEM ? "unmapped" : "mapped");
    return 0;
  }
  fprintf(stderr, "unknown mode\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "";
  if (!strcmp(g_mode, "own")) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = &own_handler;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
  }
  return keel::std::rt::lang_start(run, argc, argv);
}
