#include "keel/std/thread/spawn.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <string>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/thread/scoped.hpp"
#include "keel/std/time.hpp"
#include "keel/testing/testing.hpp"
#include "keel/testing/panics.hpp"

namespace kt = keel::std::thread;
using keel::core::time::Duration;
using keel::std::time::Instant;

TEST(Spawn, JoinGivesTheResult) {
  auto h = kt::spawn([] { return 6 * 7; });
  EXPECT_EQ(std::move(h).join().unwrap(), 42);
  int side = 0;
  auto v = kt::spawn([&] { side = 5; });
  EXPECT_TRUE(std::move(v).join().is_ok());
  EXPECT_EQ(side, 5);
  auto s = kt::spawn([] { return keel::String("moved out"); });
  EXPECT_EQ(std::move(s).join().unwrap(), "moved out");
}

TEST(Spawn, TheNewThreadSeesItsOwnHandleAndName) {
  auto h = kt::Builder()
               .name("worker-with-a-long-name")
               .spawn([] {
                 kt::Thread me = kt::current();
                 char os_name[64] = {};
                 pthread_getname_np(pthread_self(), os_name, sizeof os_name);
                 return std::make_pair(std::string(me.name().unwrap().data(), me.name().unwrap().len()),
                                       std::string(os_name));
               })
               .unwrap();
  kt::ThreadId id = h.thread().id();
  auto [name, os_name] = std::move(h).join().unwrap();
  EXPECT_EQ(name, "worker-with-a-long-name");
  EXPECT_EQ(os_name, "worker-with-a-l");  // the kernel keeps 15 bytes
  EXPECT_NE(id, kt::current().id());
}

TEST(Spawn, StackSizes) {
  struct Case {
    keel::usize requested;
  };
  for (Case c : {Case{0}, Case{100}, Case{8192}, Case{65536 + 1}, Case{1 << 20}}) {
    SCOPED_TRACE(c.requested);
    auto h = kt::Builder().stack_size(c.requested).spawn([] {
      pthread_attr_t attr;
      pthread_getattr_np(pthread_self(), &attr);
      size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
      return size;
    });
    size_t got = std::move(h).unwrap().join().unwrap();
    EXPECT_GE(got, c.requested < 16384 ? 16384 : (c.requested & ~keel::usize{4095}));  // glibc: PTHREAD_STACK_MIN 16384
  }
}

TEST(Spawn, NameWithNulPanics) {
  KEEL_EXPECT_PANIC((void)kt::Builder().name(keel::String(keel::Str("a\0b", 3))).spawn([] {}),
               "thread name may not contain interior null bytes");
}

TEST(Scope, ThreadsBorrowAndAreAllWaitedFor) {
  std::atomic<int> total{0};
  int data[4] = {1, 2, 3, 4};
  int r = kt::scope([&](kt::Scope& s) {
    for (int i = 0; i < 4; ++i)
      s.spawn([&, i] {
        kt::sleep(Duration::from_millis(5 * i));
        total += data[i];
      });
    auto h = s.spawn([&] { return data[0] * 10; });
    return std::move(h).join().unwrap();
  });
  EXPECT_EQ(r, 10);
  EXPECT_EQ(total, 10);
}

TEST(Scope, APanickingBodyStillWaitsForItsThreads) {
  // The threads borrow from this frame: scope may only leave (by unwinding) once they are done.
  std::atomic<int> finished{0};
  auto r = keel::catch_unwind([&] {
    kt::scope([&](kt::Scope& s) {
      for (int i = 0; i < 3; ++i)
        s.spawn([&, i] {
          kt::sleep(Duration::from_millis(30 + 10 * i));
          ++finished;
        });
      keel::panic("body {}", "panicked");
    });
  });
  EXPECT_EQ(finished.load(), 3);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(std::string(static_cast<std::string_view>(keel::std::panic::payload_str(r.unwrap_err()).unwrap())),
            "body panicked");
}

TEST(Spawn, ChildThreadsInheritTheOutputCaptureSink) {
  namespace io = keel::std::io;
  auto sink = io::stdio::LocalStream::make();
  (void)io::set_output_capture(keel::Some(sink));
  auto h = kt::spawn([] {
    keel::println("from the child");
    // and from a grandchild
    std::move(kt::spawn([] { keel::println("from the grandchild"); })).join().unwrap();
  });
  std::move(h).join().unwrap();
  auto back = io::set_output_capture(keel::None);
  ASSERT_TRUE(back.is_some());  // the spawning thread kept its own sink
  auto g = sink->lock().unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g->data()), g->len()), "from the child\nfrom the grandchild\n");
}

TEST(Spawn, AThreadResultThatPanicsOnDropEndsTheProcess) {
  // The result is dropped when the last of the join handle and the thread lets go of it; a
  // panic there cannot unwind anywhere, so the process ends with the fatal-error message.
  auto p = keel::testing::run_process(keel::testing::helper_path("panic_table"), {"--thread-result-drop"});
  EXPECT_EQ(p.signal, SIGABRT) << p.err;
  EXPECT_NE(p.err.find("fatal runtime error: thread result panicked on drop\n"), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find("terminate"), std::string::npos) << p.err;
}

TEST(Threads, ForeignThreadGetsAnUnnamedHandleOnce) {
  kt::ThreadId main_id = kt::current().id();
  std::thread([&] {
    kt::Thread a = kt::current();
    kt::Thread b = kt::current();
    EXPECT_TRUE(a.name().is_none());
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a.id(), main_id);
  }).join();
}

TEST(Threads, AvailableParallelismAgreesWithSysconf) {
  EXPECT_EQ(kt::available_parallelism().unwrap(), static_cast<keel::usize>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(Threads, FirstThreadIdIsOne) {
  auto r = keel::testing::run_process(keel::testing::helper_path("thread_probe"), {"id"});
  EXPECT_EQ(r.out, "1\n");
}

TEST(Threads, MinStackFromTheEnvironmentReadOnce) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* want;
  };
  const Case cases[] = {
      {"+4096", "4096 4096\n"}, {"4096", "4096 4096\n"}, {"4k", "2097152 2097152\n"},
      {"", "2097152 2097152\n"}, {"\xff", "2097152 2097152\n"}, {nullptr, "2097152 2097152\n"},
      {"99999999999999999999999", "2097152 2097152\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    keel::testing::ProcessOptions o;
    if (c.value) o.env.push_back({"KEEL_MIN_STACK", c.value});
    else o.env_remove.push_back("KEEL_MIN_STACK");
    auto r = keel::testing::run_process(keel::testing::helper_path("thread_probe"), {"stack"}, o);
    EXPECT_EQ(r.out, c.want);
  }
}

// The variable is read through the C library seam with the environment lock held, so that a
// concurrent set_var cannot free the text under the reader.
TEST(Threads, MinStackIsReadUnderTheEnvironmentLock) {
  keel::testing::ProcessOptions o;
  o.env.push_back({"KEEL_MIN_STACK", "65536"});
  auto r = keel::testing::run_process(keel::testing::helper_path("thread_probe"), {"locked"}, o);
  EXPECT_EQ(r.out, "65536 locked\n");
}

namespace {
void on_alarm(int) {}
}  // namespace

TEST(Threads, SleepResumesAfterASignal) {
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  pthread_t me = pthread_self();
  std::thread poker([me] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(me, SIGALRM);
  });
  Instant t = Instant::now();
  kt::sleep(Duration::from_millis(150));
  EXPECT_GE(t.elapsed(), Duration::from_millis(150));
  poker.join();
}

namespace {
std::atomic<int> g_nanosleeps{0};
int counting_nanosleep(const struct timespec* req, struct timespec* rem) {
  ++g_nanosleeps;
  return ::nanosleep(req, rem);
}
}  // namespace

// A zero duration makes no system call at all; any other makes at least one.
TEST(Threads, ZeroSleepMakesNoSystemCall) {
  namespace libc = keel::std::sys::unix::libc;
  libc::ScopedCall swap(libc::calls().nanosleep, &counting_nanosleep);
  g_nanosleeps = 0;
  kt::sleep(Duration());
  kt::sleep_ms(0);
  EXPECT_EQ(g_nanosleeps.load(), 0);
  kt::sleep(Duration::make(0, 1));
  EXPECT_EQ(g_nanosleeps.load(), 1);
}

namespace {
int failing_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
// The thread whose join was made to fail, so that the test can still join it for real.
pthread_t g_unjoined;
int failing_pthread_join(pthread_t t, void**) {
  g_unjoined = t;
  return ESRCH;
}
}  // namespace

// A failed pthread_create is returned as the OS error; the function never runs and is dropped
// (with everything it captured); the free spawn turns the error into a panic.
TEST(Threads, SpawnFailureThroughTheSeam) {
  namespace libc = keel::std::sys::unix::libc;
  keel::testing::counters.reset();
  bool ran = false;
  {
    libc::ScopedCall swap(libc::calls().pthread_create, &failing_pthread_create);
    keel::testing::Counted token(1);
    auto r = kt::Builder().spawn([&ran, token] { ran = token.value == 1; });
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(EAGAIN));
    KEEL_EXPECT_PANIC((void)kt::spawn([&ran] { ran = true; }),
                      "panicked at 'failed to spawn thread: Os \\{ code: 11, kind: WouldBlock");
    // A scope's count is restored: the scope itself ends at once.
    KEEL_EXPECT_PANIC(kt::scope([&](kt::Scope& s) { (void)s.spawn([&ran] { ran = true; }); }),
                      "failed to spawn thread");
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(keel::testing::counters.alive(), 0);
  // The seam is back: spawning works again.
  EXPECT_EQ(kt::spawn([] { return 5; }).join().unwrap(), 5);
}

// A failed pthread_join panics with the OS error.
TEST(Threads, JoinFailureThroughTheSeam) {
  namespace libc = keel::std::sys::unix::libc;
  auto h = kt::spawn([] { return 1; });
  libc::ScopedCall swap(libc::calls().pthread_join, &failing_pthread_join);
  KEEL_EXPECT_PANIC((void)::std::move(h).join(), "panicked at 'failed to join thread: No such process \\(os error 3\\)'");
  // A failed join leaves the thread joinable (not detached): reap it, so that no thread is left.
  EXPECT_EQ(::pthread_join(g_unjoined, nullptr), 0);
}

// The scope's counter refuses a count past half its range, and restores it first.
TEST(Threads, TooManyRunningThreadsInAScope) {
  keel::std::thread::scoped::ScopeData d(kt::current());
  const keel::usize high = keel::usize{1} << 63;
  d.num_running_threads = high;
  KEEL_EXPECT_PANIC(d.increment_num_running_threads(), "panicked at 'too many running threads in thread scope'");
  EXPECT_EQ(d.num_running_threads.load(), high);
  d.num_running_threads = high - 1;
  d.increment_num_running_threads();  // the value before was below the top bit: allowed
  EXPECT_EQ(d.num_running_threads.load(), high);
}
