#include <gtest/gtest.h>
// g++ defines __SANITIZE_ADDRESS__ under -fsanitize=address; clang reports it via __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KEEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEEL_TEST_ASAN 1
#endif
#endif
#if defined(KEEL_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <cerrno>

#include <atomic>
#include <thread>
#include <vector>

#include "keel/std/sync/barrier.hpp"
#include "keel/std/sync/condvar.hpp"
#include "keel/std/sync/mutex.hpp"
#include "keel/std/sync/once.hpp"
#include "keel/std/sync/rwlock.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/locks/futex_mutex.hpp"
#include "keel/std/sys/unix/locks/pthread_mutex.hpp"
#include "keel/std/sys_common/remutex.hpp"
#include "keel/std/thread/mod.hpp"
#include "keel/std/time.hpp"
#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/testing/panics.hpp"

using keel::core::time::Duration;
using keel::std::time::Instant;
namespace ks = keel::std::sync;

TEST(Parker, UnparkBeforeParkIsRememberedOnce) {
  keel::std::thread::Thread me = keel::std::thread::current();
  me.unpark();
  me.unpark();
  Instant t = Instant::now();
  keel::std::thread::park();  // returns at once
  EXPECT_LT(t.elapsed(), Duration::from_secs(1));
  t = Instant::now();
  keel::std::thread::park_timeout(Duration::from_millis(50));  // no pending notification left
  EXPECT_GE(t.elapsed(), Duration::from_millis(40));
}

TEST(Parker, UnparkWakesAParkedThread) {
  std::atomic<bool> woke{false};
  keel::core::option::Option<keel::std::thread::Thread> handle;
  std::atomic<bool> ready{false};
  std::thread t([&] {
    handle = keel::std::thread::current();
    ready = true;
    keel::std::thread::park();
    woke = true;
  });
  while (!ready) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  handle->unpark();
  t.join();
  EXPECT_TRUE(woke);
}

TEST(Parker, ZeroTimeoutReturns) {
  Instant t = Instant::now();
  keel::std::thread::park_timeout(Duration());
  EXPECT_LT(t.elapsed(), Duration::from_secs(1));
}

TEST(Once, RunsExactlyOnceAcrossRacingThreads) {
  static ks::Once once;
  std::atomic<int> runs{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&] {
      once.call_once([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++runs;
      });
      EXPECT_TRUE(once.is_completed());
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(runs, 1);
}

namespace {
// The waiter node as the `Once` queues it (fields in order: thread, signaled, next), to read the
// queue that the finishing initialiser walks.
struct alignas(8) QueuedWaiter {
  keel::core::option::Option<keel::std::thread::Thread> thread;
  std::atomic<bool> signaled;
  QueuedWaiter* next;
};
std::vector<keel::u64> queued_ids(const ks::Once& once) {
  static_assert(sizeof(ks::Once) == sizeof(std::atomic<keel::usize>));
  keel::usize word = reinterpret_cast<const std::atomic<keel::usize>&>(once).load();
  std::vector<keel::u64> ids;
  if ((word & ks::ONCE_STATE_MASK) != ks::ONCE_RUNNING) return ids;
  for (auto* w = reinterpret_cast<QueuedWaiter*>(word & ~ks::ONCE_STATE_MASK); w; w = w->next)
    ids.push_back(w->thread->id().as_u64());
  return ids;
}
}  // namespace

// Threads arriving while the initialiser runs queue up latest first, which is the order in which
// the finishing initialiser wakes them; all of them return.
TEST(Once, WaitersArrivingWhileItRunsAreAllWoken) {
  static ks::Once once;
  std::atomic<bool> started{false}, release{false};
  std::atomic<int> returned{0};
  std::vector<keel::u64> seen_queue;
  keel::u64 ids[3] = {0, 0, 0};
  std::thread runner([&] {
    once.call_once([&] {
      started = true;
      while (!release) std::this_thread::yield();
      seen_queue = queued_ids(once);  // the list the wake-up walk follows, head first
    });
  });
  while (!started) std::this_thread::yield();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    std::atomic<bool> have_id{false};
    waiters.emplace_back([&, i] {
      ids[i] = keel::std::thread::current().id().as_u64();
      have_id = true;
      once.call_once([] { ADD_FAILURE() << "the initialiser ran twice"; });
      EXPECT_TRUE(once.is_completed());
      ++returned;
    });
    while (!have_id) std::this_thread::yield();
    // Arrive strictly in order 0, 1, 2: wait until this waiter is queued.
    while (queued_ids(once).size() != static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  release = true;
  runner.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(returned, 3);
  EXPECT_EQ(seen_queue, (std::vector<keel::u64>{ids[2], ids[1], ids[0]}));
}

TEST(Once, PoisonViaOnceState) {
  ks::Once once;
  once.call_once_force([](ks::OnceState& s) {
    EXPECT_FALSE(s.is_poisoned());
    s.poison();
  });
  EXPECT_FALSE(once.is_completed());
  bool saw_poison = false;
  once.call_once_force([&](ks::OnceState& s) { saw_poison = s.is_poisoned(); });
  EXPECT_TRUE(saw_poison);
  EXPECT_TRUE(once.is_completed());
}

TEST(OnceDeathTest, CallOnceOnPoisonedPanics) {
  KEEL_EXPECT_PANIC(
      {
        ks::Once once;
        once.call_once_force([](ks::OnceState& s) { s.poison(); });
        once.call_once([] {});
      },
      "Once instance has previously been poisoned");
}

TEST(Mutex, CounterIncrementedBy16Threads) {
  ks::Mutex<long> m(0);
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) *m.lock().unwrap() += 1;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*m.lock().unwrap(), 160000);
  EXPECT_FALSE(m.is_poisoned());
}

TEST(Mutex, TryLockWouldBlockWhileHeld) {
  ks::Mutex<int> m(1);
  auto g = m.lock().unwrap();
  bool blocked = false;
  std::thread([&] { blocked = m.try_lock().unwrap_err().is_would_block(); }).join();
  EXPECT_TRUE(blocked);
  EXPECT_EQ(keel::format("{}", m.try_lock().unwrap_err()), "try_lock failed because the operation would block");
}

namespace {
// The blocks handed back to the C library while a test watches.
std::vector<void*> g_freed;
void recording_free(void* p) {
  g_freed.push_back(p);
  ::free(p);
}
bool freed(const void* p) { return std::find(g_freed.begin(), g_freed.end(), p) != g_freed.end(); }
}  // namespace

TEST(Mutex, LeakedGuardLeaksThePlatformMutex) {
  // The lazily boxed pthread mutex: dropping it while it is still locked must not destroy a locked
  // pthread mutex (which would be undefined); its block is leaked instead, still locked. An
  // unlocked one is destroyed and freed.
  namespace libc = keel::std::sys::unix::libc;
  using Boxed = keel::std::sys::unix::locks::pthread_mutex::MovableMutex;
#if defined(KEEL_TEST_ASAN)
  __lsan_disable();  // the leak is the behaviour under test
#endif
  auto* m = new Boxed;
  m->lock();
  auto* raw = m->raw();
  auto* m2 = new Boxed;
  m2->lock();
  m2->unlock();
  auto* raw2 = m2->raw();
  g_freed.clear();
  {
    libc::ScopedCall swap(libc::calls().free, &recording_free);
    delete m;
    delete m2;
  }
  EXPECT_FALSE(freed(raw));
  EXPECT_TRUE(freed(raw2));
  EXPECT_EQ(pthread_mutex_trylock(&raw->inner), EBUSY);  // still there, still held
#if defined(KEEL_TEST_ASAN)
  __lsan_enable();
#endif
}

TEST(Mutex, DroppedWhileALeakedGuardHoldsIt) {
  // The public Mutex holds its lock word inline: nothing was allocated, so nothing is freed or
  // destroyed when it goes while a leaked guard still holds it; the word stays locked.
  namespace libc = keel::std::sys::unix::libc;
  alignas(ks::Mutex<int>) unsigned char storage[sizeof(ks::Mutex<int>)];
  auto* m = ::new (storage) ks::Mutex<int>(7);
  g_freed.clear();
  {
    libc::ScopedCall swap(libc::calls().free, &recording_free);
    auto* g = new ks::MutexGuard<int>(m->lock().unwrap());
    EXPECT_FALSE(m->try_lock().is_ok());
    m->~Mutex();
    EXPECT_TRUE(g_freed.empty());
    ::operator delete(static_cast<void*>(g));  // the guard's storage only: it is never dropped
  }
  std::atomic<keel::u32> word;
  std::memcpy(static_cast<void*>(&word), storage, sizeof word);  // the word is the first field
  EXPECT_EQ(word.load(), keel::std::sys::unix::locks::futex_mutex::LOCKED);
}

namespace {
// Futex waits that come back early: every third one with EINTR and every third with EAGAIN,
// without sleeping; the rest sleep for real. Wake-ups and other operations pass through.
std::atomic<int> g_waits{0};
long flaky_futex(keel::u32* word, int op, keel::u32 val, const struct timespec* timeout, keel::u32* word2,
                 keel::u32 val3) {
  int cmd = op & FUTEX_CMD_MASK;
  if (cmd == FUTEX_WAIT || cmd == FUTEX_WAIT_BITSET) {
    int n = g_waits.fetch_add(1);
    if (n % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    if (n % 3 == 1) {
      errno = EAGAIN;
      return -1;
    }
  }
  return syscall(SYS_futex, word, op, val, timeout, word2, val3);
}
}  // namespace

// Threads that find the mutex held sleep on its word; a wait that returns early (a signal, the
// word changed) is retried, never taken for ownership. The counter is a plain long under the lock.
TEST(Mutex, ContendedLockSurvivesEarlyFutexReturns) {
  namespace libc = keel::std::sys::unix::libc;
  for (bool flaky : {false, true}) {
    SCOPED_TRACE(flaky ? "EINTR and EAGAIN injected" : "real futex");
    g_waits = 0;
    libc::ScopedCall swap(libc::calls().futex, flaky ? &flaky_futex : libc::calls().futex);
    ks::Mutex<long> m(0);
    constexpr int THREADS = 12, ROUNDS = 20000;
    std::vector<std::thread> ts;
    {
      auto held = m.lock().unwrap();  // every thread starts by blocking
      for (int i = 0; i < THREADS; ++i)
        ts.emplace_back([&] {
          for (int k = 0; k < ROUNDS; ++k) {
            auto g = m.lock().unwrap();
            long v = *g;
            if (k % 64 == 0) std::this_thread::yield();  // hold it a while: others must sleep
            *g = v + 1;
          }
        });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(*m.lock().unwrap(), long{THREADS} * ROUNDS);
    EXPECT_EQ(keel::std::sys::unix::locks::futex_mutex::UNLOCKED, m.raw_mutex().raw()->futex.load());
    if (flaky) EXPECT_GT(g_waits.load(), 2);  // the contended path ran
  }
}

// A notification reaches every waiter; early futex returns are spurious wake-ups that `wait_while`
// absorbs. A notification sent before a waiter sleeps is not lost (the sequence word changed).
TEST(Condvar, NotifyAllWakesEveryWaiterDespiteEarlyReturns) {
  namespace libc = keel::std::sys::unix::libc;
  for (bool flaky : {false, true}) {
    SCOPED_TRACE(flaky ? "EINTR and EAGAIN injected" : "real futex");
    libc::ScopedCall swap(libc::calls().futex, flaky ? &flaky_futex : libc::calls().futex);
    ks::Mutex<int> m(0);
    ks::Condvar cv;
    std::atomic<int> woken{0};
    constexpr int WAITERS = 8;
    std::vector<std::thread> ts;
    for (int i = 0; i < WAITERS; ++i)
      ts.emplace_back([&] {
        auto g = cv.wait_while(m.lock().unwrap(), [](int& go) { return go == 0; }).unwrap();
        woken.fetch_add(1);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), 0);
    *m.lock().unwrap() = 1;
    cv.notify_all();
    for (auto& t : ts) t.join();
    EXPECT_EQ(woken.load(), WAITERS);

    // Ping-pong through notify_one: each side waits for the other's turn.
    ks::Mutex<int> turn(0);
    ks::Condvar tcv;
    std::thread other([&] {
      for (int k = 0; k < 500; ++k) {
        auto g = tcv.wait_while(turn.lock().unwrap(), [](int& t) { return t % 2 == 0; }).unwrap();
        *g += 1;
        tcv.notify_one();
      }
    });
    for (int k = 0; k < 500; ++k) {
      auto g = tcv.wait_while(turn.lock().unwrap(), [](int& t) { return t % 2 == 1; }).unwrap();
      *g += 1;
      tcv.notify_one();
    }
    other.join();
    EXPECT_EQ(*turn.lock().unwrap(), 1000);
  }
}

namespace {
std::atomic<int> g_wakes{0};
long counting_futex(keel::u32* word, int op, keel::u32 val, const struct timespec* timeout, keel::u32* word2,
                    keel::u32 val3) {
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAKE) g_wakes.fetch_add(1);
  return syscall(SYS_futex, word, op, val, timeout, word2, val3);
}
}  // namespace

// Notifying a condition variable that nobody waits on, and unlocking a mutex nobody waits for,
// make no system call; a notification to a sleeping waiter does wake it.
TEST(Condvar, WakeUpCallsOnlyForWaiters) {
  namespace libc = keel::std::sys::unix::libc;
  libc::ScopedCall swap(libc::calls().futex, &counting_futex);
  g_wakes = 0;
  ks::Mutex<bool> m(false);
  ks::Condvar cv;
  for (int i = 0; i < 100; ++i) {
    *m.lock().unwrap() = false;
    cv.notify_one();
    cv.notify_all();
  }
  EXPECT_EQ(g_wakes.load(), 0);
  int checks = 0;  // the waiter's looks at the flag: more than one means it waited
  std::thread waiter([&] {
    (void)cv.wait_while(m.lock().unwrap(), [&](bool& go) { return ++checks, !go; }).unwrap();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // asleep by now, most likely
  *m.lock().unwrap() = true;
  cv.notify_one();
  waiter.join();
  if (checks > 1) EXPECT_GE(g_wakes.load(), 1);
}

TEST(RwLock, ReadersShareWritersExclude) {
  ks::RwLock<int> l(0);
  {
    auto r1 = l.read().unwrap();
    auto r2 = l.read().unwrap();
    EXPECT_EQ(*r1 + *r2, 0);
    bool blocked = false;
    std::thread([&] { blocked = l.try_write().unwrap_err().is_would_block(); }).join();
    EXPECT_TRUE(blocked);
  }
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 2000; ++k) {
        if ((k + i) % 4 == 0) *l.write().unwrap() += 1;
        else (void)*l.read().unwrap();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*l.read().unwrap(), 8 * 500);
}

TEST(RwLockDeathTest, SameThreadDeadlocksPanic) {
  KEEL_EXPECT_PANIC(
      {
        ks::RwLock<int> l(0);
        auto w = l.write().unwrap();
        (void)l.read();
      },
      "rwlock read lock would result in deadlock");
  // (A write lock taken by a thread holding a read lock blocks forever on this platform: glibc
  // does not report that deadlock, so it is not tested here.)
}

TEST(Condvar, HandoffAndTimeouts) {
  ks::Mutex<int> m(0);
  ks::Condvar cv;
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *m.lock().unwrap() = 5;
    cv.notify_one();
  });
  auto g = cv.wait_while(m.lock().unwrap(), [](int& v) { return v == 0; }).unwrap();
  EXPECT_EQ(*g, 5);
  producer.join();

  Instant t = Instant::now();
  auto r = cv.wait_timeout(std::move(g), Duration()).unwrap();
  EXPECT_TRUE(r.result.timed_out());
  EXPECT_LT(t.elapsed(), Duration::from_secs(1));
  t = Instant::now();
  auto r2 = cv.wait_timeout(std::move(r.guard), Duration::from_millis(30)).unwrap();
  EXPECT_TRUE(r2.result.timed_out());
  EXPECT_GE(t.elapsed(), Duration::from_millis(25));
}

TEST(CondvarDeathTest, TwoMutexesPanic) {
  KEEL_EXPECT_PANIC(
      {
        ks::Mutex<int> a(0);
        ks::Mutex<int> b(0);
        ks::Condvar cv;
        (void)cv.wait_timeout(a.lock().unwrap(), Duration::from_millis(1));
        (void)cv.wait_timeout(b.lock().unwrap(), Duration::from_millis(1));
      },
      "attempted to use a condition variable with two mutexes");
}

TEST(Barrier, RoundsHaveOneLeaderEach) {
  constexpr int N = 3, ROUNDS = 50;
  ks::Barrier b(N);
  std::atomic<int> leaders{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < N; ++i)
    ts.emplace_back([&] {
      for (int r = 0; r < ROUNDS; ++r)
        if (b.wait().is_leader()) ++leaders;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(leaders, ROUNDS);
  ks::Barrier one(1), zero(0);
  EXPECT_TRUE(one.wait().is_leader());
  EXPECT_TRUE(zero.wait().is_leader());
}

TEST(ReentrantMutex, OwnerRelocksAndReleasesAtOutermostGuard) {
  keel::std::sys_common::remutex::ReentrantMutex<int> m(3);
  auto g1 = m.lock();
  auto g2 = m.lock();
  EXPECT_EQ(*g2, 3);
  bool other_got_it = true;
  std::thread([&] { other_got_it = m.try_lock().is_some(); }).join();
  EXPECT_FALSE(other_got_it);
  {
    auto drop = std::move(g2);
  }
  std::thread([&] { other_got_it = m.try_lock().is_some(); }).join();
  EXPECT_FALSE(other_got_it);
  {
    auto drop = std::move(g1);
  }
  std::thread([&] { other_got_it = m.try_lock().is_some(); }).join();
  EXPECT_TRUE(other_got_it);
}

#include "keel/std/sync/debug.hpp"

TEST(SyncDebug, Forms) {
  auto s = [](const keel::String& x) { return std::string(x.data(), x.len()); };
  ks::Mutex<int> m(5);
  EXPECT_EQ(s(keel::format("{:?}", m)), "Mutex { data: 5, poisoned: false, .. }");
  {
    auto g = m.lock().unwrap();
    std::string locked;
    std::thread([&] { locked = s(keel::format("{:?}", m)); }).join();
    EXPECT_EQ(locked, "Mutex { data: <locked>, poisoned: false, .. }");
  }
  ks::RwLock<int> l(1);
  EXPECT_EQ(s(keel::format("{:?}", l)), "RwLock { data: 1, poisoned: false, .. }");
  EXPECT_EQ(s(keel::format("{:?}", ks::Condvar())), "Condvar { .. }");
  EXPECT_EQ(s(keel::format("{:?}", ks::WaitTimeoutResult{true})), "WaitTimeoutResult(true)");
  EXPECT_EQ(s(keel::format("{:?}", ks::BarrierWaitResult{false})), "BarrierWaitResult { is_leader: false }");
  EXPECT_EQ(s(keel::format("{:?}", keel::std::time::SystemTime::from_timespec(3, 4))),
            "SystemTime { tv_sec: 3, tv_nsec: 4 }");
  EXPECT_EQ(s(keel::format("{:?}", keel::std::time::SystemTimeError{Duration::from_millis(2)})), "SystemTimeError(2ms)");
  EXPECT_EQ(s(keel::format("{:?}", keel::core::time::FromFloatSecsError{keel::core::time::FromFloatSecsError::Negative})),
            "FromFloatSecsError { kind: Negative }");
  EXPECT_EQ(s(keel::format("{}", keel::core::time::FromFloatSecsError{keel::core::time::FromFloatSecsError::OverflowOrNan})),
            "can not convert float seconds to Duration: value is either too big or NaN");
  ks::Mutex<int> pm(0);
  auto e = ks::poison::PoisonError<int>(3);
  EXPECT_EQ(s(keel::format("{:?} / {}", e, e)), "PoisonError { .. } / poisoned lock: another task failed inside");
  EXPECT_EQ(s(keel::format("{:?}", keel::std::thread::Builder().name("w"))),
            "Builder { name: Some(\"w\"), stack_size: None }");
  auto id = keel::std::thread::current().id();
  EXPECT_EQ(s(keel::format("{:?}", id)), "ThreadId(" + std::to_string(id.as_u64()) + ")");
}

// A panicking initialiser poisons the Once: call_once then panics, call_once_force runs again
// with the poison visible and completes it.
TEST(Once, PanickingInitialiserPoisons) {
  ks::Once once;
  auto r = keel::std::panic::catch_unwind([&] { once.call_once([] { keel::panic("init failed"); }); });
  ASSERT_TRUE(r.is_err());
  EXPECT_FALSE(once.is_completed());
  KEEL_EXPECT_PANIC(once.call_once([] { ADD_FAILURE() << "ran on a poisoned Once"; }),
                    "panicked at 'Once instance has previously been poisoned'");
  bool saw_poison = false;
  once.call_once_force([&](ks::OnceState& s) { saw_poison = s.is_poisoned(); });
  EXPECT_TRUE(saw_poison);
  EXPECT_TRUE(once.is_completed());
  once.call_once([] { ADD_FAILURE() << "ran twice"; });
}

// A writer that panics poisons the lock; readers that panic do not. The data stays reachable
// through the error.
TEST(RwLock, PanickingWriterPoisons) {
  ks::RwLock<int> l(1);
  (void)keel::std::panic::catch_unwind([&] {
    auto r = l.read().unwrap();
    keel::panic("reader");
  });
  EXPECT_FALSE(l.is_poisoned());
  EXPECT_TRUE(l.read().is_ok());
  std::thread([&] {
    (void)keel::std::panic::catch_unwind([&] {
      auto w = l.write().unwrap();
      *w = 2;
      keel::panic("writer");
    });
  }).join();
  EXPECT_TRUE(l.is_poisoned());
  auto rr = l.read();
  ASSERT_TRUE(rr.is_err());
  EXPECT_EQ(*::std::move(rr).unwrap_err().into_inner(), 2);
  auto wr = l.write();
  ASSERT_TRUE(wr.is_err());
  EXPECT_EQ(*::std::move(wr).unwrap_err().into_inner(), 2);
}

namespace {
// The deadline handed to the timed wait, which returns at once as if timed out.
struct timespec g_deadline;
int recording_timedwait(pthread_cond_t*, pthread_mutex_t*, const struct timespec* abstime) {
  g_deadline = *abstime;
  return ETIMEDOUT;
}
long recording_futex(keel::u32* word, int op, keel::u32 val, const struct timespec* timeout, keel::u32* word2,
                     keel::u32 val3) {
  if ((op & FUTEX_CMD_MASK) != FUTEX_WAIT_BITSET) return syscall(SYS_futex, word, op, val, timeout, word2, val3);
  EXPECT_NE(op & FUTEX_CLOCK_REALTIME, 0);  // an absolute deadline on the wall clock
  g_deadline = *timeout;
  errno = ETIMEDOUT;
  return -1;
}
constexpr keel::i64 THOUSAND_YEARS = 31536000000;
}  // namespace

// Timed waits of condition variables and parking are capped at 1000 years: the deadline is now
// plus at most 31536000000 seconds, never the end of time.
TEST(TimedWaits, CappedAtAThousandYears) {
  namespace libc = keel::std::sys::unix::libc;
  libc::ScopedCall swap(libc::calls().pthread_cond_timedwait, &recording_timedwait);
  libc::ScopedCall swap_futex(libc::calls().futex, &recording_futex);
  struct Case {
    Duration d;
    keel::i64 want_secs;  // added to the clock
  } cases[] = {
      {Duration::MAX(), THOUSAND_YEARS},
      {Duration::make(static_cast<keel::u64>(THOUSAND_YEARS), 1), THOUSAND_YEARS},
      {Duration::from_secs(static_cast<keel::u64>(THOUSAND_YEARS)), THOUSAND_YEARS},
      {Duration::from_secs(5), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_secs);
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(which == 0 ? "condvar" : "park_timeout");
      g_deadline = {0, 0};
      struct timespec before, after;
      clock_gettime(CLOCK_REALTIME, &before);
      if (which == 0) {
        ks::Mutex<int> m(0);
        ks::Condvar cv;
        (void)cv.wait_timeout(m.lock().unwrap(), c.d);
      } else {
        keel::std::thread::park_timeout(c.d);
      }
      clock_gettime(CLOCK_REALTIME, &after);
      EXPECT_GE(g_deadline.tv_sec, before.tv_sec + c.want_secs);
      EXPECT_LE(g_deadline.tv_sec, after.tv_sec + c.want_secs + 1);
      EXPECT_LT(g_deadline.tv_nsec, 1000000000);
    }
  }
}

namespace {
// The layout of the reentrant mutex (platform mutex, owner, count, data), to set the count near
// its end without four billion nested locks.
struct ReentrantMirror {
  keel::std::sys::unix::locks::futex_mutex::MovableMutex mutex;
  std::atomic<keel::usize> owner;
  keel::u32 lock_count;
  int data;
};
}  // namespace

TEST(ReentrantMutex, CountOverflowPanics) {
  using RM = keel::std::sys_common::remutex::ReentrantMutex<int>;
  static_assert(sizeof(RM) == sizeof(ReentrantMirror));
  RM m(0);
  auto g = m.lock();
  auto& count = reinterpret_cast<ReentrantMirror&>(m).lock_count;
  ASSERT_EQ(count, 1u);
  count = ~keel::u32{0} - 1;
  {
    auto g2 = m.lock();  // reaches the largest count
    KEEL_EXPECT_PANIC((void)m.lock(), "panicked at 'lock count overflow in reentrant mutex'");
    KEEL_EXPECT_PANIC((void)m.try_lock(), "panicked at 'lock count overflow in reentrant mutex'");
    EXPECT_EQ(count, ~keel::u32{0});  // the failed attempts changed nothing
  }
  count = 1;
}
