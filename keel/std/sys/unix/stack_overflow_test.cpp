// The stack-overflow guard: the report and the signals of real processes that overflow or
// fault (tests/helpers/overflow_probe), and, in this process, the alternate stacks and the
// handler installation with failing system calls injected through the libc seam.
#include "keel/std/sys/unix/stack_overflow.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/stand_in.hpp"
#include "keel/std/sys/unix/thread.hpp"
#include "keel/std/thread/spawn.hpp"
#include "keel/testing/testing.hpp"

namespace so = keel::std::sys::unix::stack_overflow;
namespace libc = keel::std::sys::unix::libc;
namespace guard = keel::std::sys::unix::thread::guard;
using keel::testing::helper_path;
using keel::testing::run_process;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEEL_SANITIZER_HANDLES_SEGV 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEEL_SANITIZER_HANDLES_SEGV 1
#endif
#endif

namespace {

std::string panic_text(const keel::std::panic::Payload& p) {
  auto s = keel::std::panic::payload_str(p);
  return s.is_some() ? std::string(reinterpret_cast<const char*>(s->data()), s->len()) : "<not text>";
}

// A sanitizer's runtime may have given a thread an alternate stack of its own: the tests set it
// aside, and put it back afterwards.
stack_t set_aside_altstack() {
  stack_t theirs, off{};
  sigaltstack(nullptr, &theirs);
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  return theirs;
}
void restore_altstack(const stack_t& theirs) {
  if (!(theirs.ss_flags & SS_DISABLE)) sigaltstack(&theirs, nullptr);
}

// Runs `f` on a fresh thread (the C++ library's, not keel's) without an alternate stack and
// returns the text of its panic, or "" when it returned.
template <class F>
std::string on_plain_thread(F f) {
  std::string text;
  std::thread t([&] {
    stack_t theirs = set_aside_altstack();
    auto r = keel::std::panic::catch_unwind(f);
    if (r.is_err()) text = panic_text(r.unwrap_err());
    restore_altstack(theirs);
  });
  t.join();
  return text;
}

using keel::testing::open_descriptor_count;

// What the fakes saw.
struct Seen {
  int mmaps = 0, munmaps = 0, sigaltstacks_set = 0;
  void* mapped = nullptr;
  size_t mapped_len = 0;
  void* unmapped = nullptr;
  size_t unmapped_len = 0;
  stack_t last_set{};
};
Seen g_seen;
int g_fail_errno = 0;  // the errno the failing fake sets

void* counting_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
  ++g_seen.mmaps;
  void* p = mmap(a, n, prot, flags, fd, off);
  g_seen.mapped = p;
  g_seen.mapped_len = n;
  return p;
}
void* failing_mmap(void*, size_t, int, int, int, off_t) {
  ++g_seen.mmaps;
  errno = g_fail_errno;
  return MAP_FAILED;
}
int failing_mprotect(void*, size_t, int) {
  errno = g_fail_errno;
  return -1;
}
int counting_munmap(void* p, size_t n) {
  ++g_seen.munmaps;
  g_seen.unmapped = p;
  g_seen.unmapped_len = n;
  return munmap(p, n);
}
int recording_sigaltstack(const stack_t* ss, stack_t* old) {
  if (ss) {
    ++g_seen.sigaltstacks_set;
    g_seen.last_set = *ss;
  }
  return sigaltstack(ss, old);
}
int failing_set_sigaltstack(const stack_t* ss, stack_t* old) {
  if (ss) {
    errno = g_fail_errno;
    return -1;
  }
  return sigaltstack(ss, old);
}

// Every test starts with the handler "installed" (NEED_ALTSTACK set, as start-up does when it
// takes over a signal) and with counting mappings; the flag is put back afterwards.
class AltStack : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    saved_ = so::imp::NEED_ALTSTACK.load();
    so::imp::NEED_ALTSTACK = true;
  }
  void TearDown() override { so::imp::NEED_ALTSTACK = saved_; }
  libc::ScopedCall<decltype(libc::Calls::mmap)> mmap_{libc::calls().mmap, &counting_mmap};
  libc::ScopedCall<decltype(libc::Calls::munmap)> munmap_{libc::calls().munmap, &counting_munmap};
  bool saved_ = false;
};

}  // namespace

// Real processes: the overflow report on a spawned and on the main thread, and the faults that
// are no overflow keeping their signal.
TEST(StackOverflow, ProcessOutcomes) {
#ifdef KEEL_SANITIZER_HANDLES_SEGV
  GTEST_SKIP() << "the sanitizer's runtime handles SIGSEGV itself, so start-up leaves it alone";
#endif
  struct Case {
    const char* mode;
    int signal;
    int exit_code;
    const char* err;
  };
  const Case cases[] = {
      {"worker", SIGABRT, -1, "\nthread 'worker' has overflowed its stack\nfatal runtime error: stack overflow\n"},
      {"main", SIGABRT, -1, "\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n"},
      {"unnamed", SIGABRT, -1, "\nthread '<unknown>' has overflowed its stack\nfatal runtime error: stack overflow\n"},
      {"null", SIGSEGV, -1, ""},
      {"far", SIGSEGV, -1, ""},
      // A program's own handlers are kept, and then no thread gets an alternate stack.
      {"own", 0, 3,
       "segv handler kept\nbus handler kept\nmain altstack none\nworker altstack none\nown handler\n"},
      // The main thread's guard is the gap below its stack (256 pages); a spawned thread's is
      // the page under its stack. A spawned thread's alternate stack goes with the thread.
      {"altstack", 0, 0,
       "main altstack 131072\nmain guard below stack yes, size 1048576\nworker altstack 131072\n"
       "worker guard below stack yes, size 4096\nworker altstack unmapped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto r = run_process(helper_path("overflow_probe"), {c.mode});
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(AltStack, MadeWithAGuardPageAndReleased) {
  on_plain_thread([] {
    void* base = so::imp::make_handler();
    ASSERT_NE(base, nullptr);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // One mapping of a page plus 128 KiB; the usable stack starts a page in.
    EXPECT_EQ(g_seen.mmaps, 1);
    EXPECT_EQ(g_seen.mapped_len, page + 131072);
    EXPECT_EQ(base, static_cast<char*>(g_seen.mapped) + page);
    stack_t cur;
    sigaltstack(nullptr, &cur);
    EXPECT_EQ(cur.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(cur.ss_sp, base);
    EXPECT_EQ(cur.ss_size, 131072u);
    // A thread that already has one keeps it: no second mapping.
    EXPECT_EQ(so::imp::make_handler(), nullptr);
    EXPECT_EQ(g_seen.mmaps, 1);
    so::imp::drop_handler(base);
    sigaltstack(nullptr, &cur);
    EXPECT_NE(cur.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(g_seen.munmaps, 1);
    EXPECT_EQ(g_seen.unmapped, g_seen.mapped);
    EXPECT_EQ(g_seen.unmapped_len, page + 131072);
  });
}

TEST_F(AltStack, GuardPageIsInaccessible) {
  on_plain_thread([] {
    void* base = so::imp::make_handler();
    ASSERT_NE(base, nullptr);
    // The maps line of the page below the base says "---p".
    char want[32];
    snprintf(want, sizeof want, "%lx-%lx ---p", reinterpret_cast<unsigned long>(g_seen.mapped),
             reinterpret_cast<unsigned long>(base));
    FILE* f = fopen("/proc/self/maps", "re");
    std::string maps;
    char line[512];
    while (fgets(line, sizeof line, f)) maps += line;
    fclose(f);
    EXPECT_NE(maps.find(want), std::string::npos) << want;
    so::imp::drop_handler(base);
  });
}

TEST_F(AltStack, NothingWhenTheHandlerIsNotInstalled) {
  so::imp::NEED_ALTSTACK = false;
  on_plain_thread([] { EXPECT_EQ(so::imp::make_handler(), nullptr); });
  EXPECT_EQ(g_seen.mmaps, 0);
  so::imp::drop_handler(nullptr);  // a null handler value releases nothing
  EXPECT_EQ(g_seen.munmaps, 0);
}

TEST_F(AltStack, FailuresPanicWithTheOsError) {
  struct Case {
    bool mprotect;
    int err;
    const char* expected;
  };
  const Case cases[] = {
      {false, ENOMEM, "failed to allocate an alternative stack: Cannot allocate memory (os error 12)"},
      {false, EAGAIN, "failed to allocate an alternative stack: Resource temporarily unavailable (os error 11)"},
      {false, EINTR, "failed to allocate an alternative stack: Interrupted system call (os error 4)"},
      {false, EIO, "failed to allocate an alternative stack: Input/output error (os error 5)"},
      {true, ENOMEM, "failed to set up alternative stack guard page: Cannot allocate memory (os error 12)"},
      {true, EACCES, "failed to set up alternative stack guard page: Permission denied (os error 13)"},
      {true, EINTR, "failed to set up alternative stack guard page: Interrupted system call (os error 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    g_seen = Seen{};
    g_fail_errno = c.err;
    std::string text;
    if (c.mprotect) {
      libc::ScopedCall<decltype(libc::Calls::mprotect)> fail(libc::calls().mprotect, &failing_mprotect);
      text = on_plain_thread([] { (void)so::imp::make_handler(); });
      // The mapping that could not be protected is not kept.
      EXPECT_EQ(g_seen.munmaps, 1);
      EXPECT_EQ(g_seen.unmapped, g_seen.mapped);
    } else {
      libc::ScopedCall<decltype(libc::Calls::mmap)> fail(libc::calls().mmap, &failing_mmap);
      text = on_plain_thread([] { (void)so::imp::make_handler(); });
      EXPECT_EQ(g_seen.munmaps, 0);
    }
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(AltStack, AStackThatCannotBeInstalledIsUnmapped) {
  g_fail_errno = ENOMEM;
  libc::ScopedCall<decltype(libc::Calls::sigaltstack)> fail(libc::calls().sigaltstack, &failing_set_sigaltstack);
  on_plain_thread([] {
    EXPECT_EQ(so::imp::make_handler(), nullptr);
    stack_t cur;
    sigaltstack(nullptr, &cur);
    EXPECT_NE(cur.ss_flags & SS_DISABLE, 0);
  });
  EXPECT_EQ(g_seen.mmaps, 1);
  EXPECT_EQ(g_seen.munmaps, 1);
  EXPECT_EQ(g_seen.unmapped, g_seen.mapped);
}

TEST_F(AltStack, SpawnedThreadsGetOneAndReleaseIt) {
#ifdef KEEL_SANITIZER_HANDLES_SEGV
  GTEST_SKIP() << "the sanitizer's runtime gives every thread an alternate stack, which keel then leaves alone";
#endif
  libc::ScopedCall<decltype(libc::Calls::sigaltstack)> rec(libc::calls().sigaltstack, &recording_sigaltstack);
  size_t size = 0;
  auto h = keel::std::thread::spawn([&] {
    stack_t cur;
    sigaltstack(nullptr, &cur);
    size = (cur.ss_flags & SS_DISABLE) ? 0 : cur.ss_size;
  });
  (void)std::move(h).join();
  EXPECT_EQ(size, 131072u);
  EXPECT_EQ(g_seen.mmaps, 1);
  EXPECT_EQ(g_seen.munmaps, 1);
  EXPECT_EQ(g_seen.unmapped, g_seen.mapped);
  // Installed, then disabled with the documented size.
  EXPECT_EQ(g_seen.sigaltstacks_set, 2);
  EXPECT_EQ(g_seen.last_set.ss_flags, SS_DISABLE);
  EXPECT_EQ(g_seen.last_set.ss_size, 131072u);
}

namespace {
struct sigaction g_installed[65];
bool g_was_set[65];
int g_sigaction_errno = 0;
// Reports SIGSEGV as default and SIGBUS as handled by someone else; records what is installed
// instead of installing it.
int fake_sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  if (g_sigaction_errno) {
    errno = g_sigaction_errno;
    return -1;
  }
  if (old) {
    memset(old, 0, sizeof *old);
    old->sa_handler = sig == SIGBUS ? SIG_IGN : SIG_DFL;
  }
  if (act) {
    g_installed[sig] = *act;
    g_was_set[sig] = true;
  }
  return 0;
}
}  // namespace

TEST_F(AltStack, InitTakesOverOnlyDefaultActions) {
  for (int err : {0, EINTR, EINVAL}) {
    SCOPED_TRACE(err);
    g_seen = Seen{};
    memset(g_was_set, 0, sizeof g_was_set);
    g_sigaction_errno = err;
    so::imp::NEED_ALTSTACK = false;
    libc::ScopedCall<decltype(libc::Calls::sigaction)> fake(libc::calls().sigaction, &fake_sigaction);
    on_plain_thread([] {
      so::imp::init();
      // The calling thread got its alternate stack only if a signal was taken over.
      void* main = so::imp::MAIN_ALTSTACK.exchange(nullptr);
      EXPECT_EQ(main != nullptr, g_sigaction_errno == 0);
      so::imp::drop_handler(main);
    });
    if (err == 0) {
      ASSERT_TRUE(g_was_set[SIGSEGV]);
      EXPECT_FALSE(g_was_set[SIGBUS]);
      EXPECT_EQ(g_installed[SIGSEGV].sa_flags, SA_SIGINFO | SA_ONSTACK);
      EXPECT_EQ(g_installed[SIGSEGV].sa_sigaction, &so::imp::signal_handler);
      EXPECT_TRUE(sigisemptyset(&g_installed[SIGSEGV].sa_mask));
      EXPECT_TRUE(so::imp::NEED_ALTSTACK.load());
    } else {
      // An action that cannot be read is not replaced.
      EXPECT_FALSE(g_was_set[SIGSEGV]);
      EXPECT_FALSE(so::imp::NEED_ALTSTACK.load());
      EXPECT_EQ(g_seen.mmaps, 0);
    }
  }
  g_sigaction_errno = 0;
}

TEST_F(AltStack, FaultOutsideTheGuardRestoresTheDefaultAction) {
  memset(g_was_set, 0, sizeof g_was_set);
  libc::ScopedCall<decltype(libc::Calls::sigaction)> fake(libc::calls().sigaction, &fake_sigaction);
  siginfo_t info;
  memset(&info, 0, sizeof info);
  info.si_addr = nullptr;
  so::imp::signal_handler(SIGSEGV, &info, nullptr);
  ASSERT_TRUE(g_was_set[SIGSEGV]);
  EXPECT_EQ(g_installed[SIGSEGV].sa_handler, SIG_DFL);
}

TEST_F(AltStack, ShutdownReleasesTheMainAlternateStackOnlyOnItsOwnThread) {
  // Shutdown may run on a worker (process::exit there): it must not take the main thread's
  // alternate stack away from under it, nor disable the worker's own.
  void* saved = so::imp::MAIN_ALTSTACK.exchange(nullptr);
  std::atomic<int> step{0};
  std::thread owner([&] {
    stack_t theirs = set_aside_altstack();
    so::imp::MAIN_ALTSTACK = so::imp::make_handler();
    step = 1;
    while (step != 2) std::this_thread::yield();
    so::cleanup();  // on its own thread: released
    EXPECT_EQ(so::imp::MAIN_ALTSTACK.load(), nullptr);
    stack_t cur;
    sigaltstack(nullptr, &cur);
    EXPECT_NE(cur.ss_flags & SS_DISABLE, 0);
    restore_altstack(theirs);
  });
  while (step != 1) std::this_thread::yield();
  on_plain_thread([] {
    void* mine = so::imp::make_handler();
    void* main = so::imp::MAIN_ALTSTACK.load();
    so::cleanup();
    EXPECT_EQ(so::imp::MAIN_ALTSTACK.load(), main);
    EXPECT_EQ(g_seen.munmaps, 0);
    stack_t cur;
    sigaltstack(nullptr, &cur);
    EXPECT_EQ(cur.ss_sp, mine);  // the worker's own is untouched
    so::imp::drop_handler(mine);
  });
  step = 2;
  owner.join();
  EXPECT_EQ(g_seen.munmaps, 2);
  so::imp::MAIN_ALTSTACK = saved;
}

TEST(Guard, SpawnedThreadsRecordThePageUnderTheirStack) {
  auto h = keel::std::thread::spawn([] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* low;
    size_t size, guard_size;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_getguardsize(&attr, &guard_size);
    pthread_attr_destroy(&attr);
    auto g = keel::std::sys_common::thread_info::stack_guard();
    EXPECT_TRUE(g.is_some());
    if (g.is_none()) return;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(g->end, reinterpret_cast<size_t>(low));
    EXPECT_EQ(g->end - g->start, page);
    EXPECT_GE(guard_size, page);  // the thread library's own guard covers it
  });
  (void)std::move(h).join();
}

TEST(Guard, MainThreadInit) {
  // On the main thread the stack is located through /proc; no descriptor is left behind.
  int before = open_descriptor_count();
  auto g = guard::init();
  EXPECT_EQ(open_descriptor_count(), before);
  ASSERT_TRUE(g.is_some());
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(guard::PAGE_SIZE.load(), page);
  EXPECT_EQ(g->end - g->start, guard::STACK_GUARD_GAP_PAGES * page);
  EXPECT_EQ(g->end % page, 0u);
  // Below the stack the test runs on, and not further down than the stack's limit allows.
  volatile char here = 0;
  EXPECT_LT(g->end, reinterpret_cast<size_t>(&here));
  // The stand-in's view: top and size of the stack span the range's end.
  void* top = keel::std::sys::unix::stand_in::pthread_get_stackaddr_np(pthread_self());
  size_t size = keel::std::sys::unix::stand_in::pthread_get_stacksize_np(pthread_self());
  EXPECT_EQ(g->end, (reinterpret_cast<size_t>(top) - size + page - 1) & ~(page - 1));
}

TEST(Guard, FailuresOfTheStackQuery) {
  // A page size of 0 is an assertion failure; a stack the thread library cannot describe gives
  // no guard.
  size_t saved = guard::PAGE_SIZE.load();
  {
    libc::ScopedCall<decltype(libc::Calls::sysconf)> zero(libc::calls().sysconf, [](int) -> long { return 0; });
    auto r = keel::std::panic::catch_unwind([] { (void)guard::init(); });
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(panic_text(r.unwrap_err()), "assertion failed: page_size != 0");
  }
  guard::PAGE_SIZE = saved;
  for (int err : {EINTR, ENOMEM, EIO}) {
    SCOPED_TRACE(err);
    static int e;
    e = err;
    libc::ScopedCall<decltype(libc::Calls::pthread_getattr_np)> fail(
        libc::calls().pthread_getattr_np, [](unsigned long, pthread_attr_t*) -> int { return e; });
    EXPECT_TRUE(guard::init().is_none());
    EXPECT_TRUE(guard::current().is_none());
    EXPECT_EQ(keel::std::sys::unix::stand_in::pthread_get_stackaddr_np(pthread_self()), nullptr);
    EXPECT_EQ(keel::std::sys::unix::stand_in::pthread_get_stacksize_np(pthread_self()), 0u);
  }
  guard::PAGE_SIZE = saved;
}
