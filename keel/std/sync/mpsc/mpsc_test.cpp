// Channels: the blocking tokens and the waiter queue they rest on, the error texts, and the
// unbounded, bounded and rendezvous channels under many threads, time-outs and disconnection.
#include "keel/std/sync/mpsc/mod.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/sync/mpsc/blocking.hpp"
#include "keel/std/sync/mpsc/sync.hpp"
#include "keel/std/thread/spawn.hpp"
#include "keel/testing/testing.hpp"

namespace mpsc = keel::std::sync::mpsc;
namespace blocking = keel::std::sync::mpsc::blocking;
using keel::core::time::Duration;
using keel::std::time::Instant;
using keel::testing::Counted;
using keel::testing::counters;
using keel::usize;

namespace {

template <class T>
std::string display(const T& v) {
  return std::string(keel::format("{}", v).as_str());
}
template <class T>
std::string debug(const T& v) {
  return std::string(keel::format("{:?}", v).as_str());
}

usize parker_state() { return keel::std::thread::current().inner()->parker.state(); }
constexpr usize EMPTY = keel::std::sys::unix::thread_parker::EMPTY;
constexpr usize NOTIFIED = keel::std::sys::unix::thread_parker::NOTIFIED;

// A message that records who sent it.
struct Msg {
  int producer;
  int seq;
};

}  // namespace

TEST(Blocking, SignalWakesOnce) {
  auto t = blocking::tokens();
  EXPECT_EQ(parker_state(), EMPTY);
  EXPECT_TRUE(t.signal.signal());
  EXPECT_EQ(parker_state(), NOTIFIED);
  std::move(t.wait).wait();  // returns: woken is set (the pending unpark may remain)
  keel::std::thread::park();  // consumes the unpark of the first signal
  EXPECT_FALSE(t.signal.signal());
  EXPECT_EQ(parker_state(), EMPTY);  // the second signal unparked nobody
}

TEST(Blocking, WaitMaxUntil) {
  // A deadline in the past: false without parking (a pending unpark is left alone)...
  keel::std::thread::current().unpark();
  auto a = blocking::tokens();
  EXPECT_FALSE(std::move(a.wait).wait_max_until(Instant::now()));
  EXPECT_EQ(parker_state(), NOTIFIED);
  keel::std::thread::park();
  // ...unless the token was signalled already.
  auto b = blocking::tokens();
  (void)b.signal.signal();
  EXPECT_TRUE(std::move(b.wait).wait_max_until(Instant::now()));
  keel::std::thread::park();
  // A future deadline: parks until it passes...
  auto c = blocking::tokens();
  Instant start = Instant::now();
  EXPECT_FALSE(std::move(c.wait).wait_max_until(start + Duration::from_millis(60)));
  EXPECT_GE(start.elapsed(), Duration::from_millis(60));
  // ...or until another thread signals, and spurious unparks do not end the wait.
  auto d = blocking::tokens();
  std::thread other([&, s = std::move(d.signal)] {
    keel::std::thread::sleep(Duration::from_millis(20));
    d.wait.inner()->thread.unpark();  // spurious
    keel::std::thread::sleep(Duration::from_millis(40));
    EXPECT_TRUE(s.signal());
  });
  start = Instant::now();
  EXPECT_TRUE(std::move(d.wait).wait_max_until(start + Duration::from_secs(30)));
  EXPECT_GE(start.elapsed(), Duration::from_millis(55));
  other.join();
}

TEST(Blocking, RawRoundTripKeepsTheCounts) {
  auto t = blocking::tokens();
  auto* inner = t.signal.inner().get();
  EXPECT_EQ(t.signal.inner().strong_count(), 2u);
  void* raw = std::move(t.signal).to_raw();
  EXPECT_EQ(t.wait.inner().strong_count(), 2u);
  auto back = blocking::SignalToken::from_raw(raw);
  EXPECT_EQ(back.inner().get(), inner);
  EXPECT_EQ(back.inner().strong_count(), 2u);
}

TEST(WaiterQueue, FifoOrder) {
  mpsc::sync::Queue q;
  mpsc::sync::Node nodes[3];
  std::vector<blocking::WaitToken> waits;
  for (auto& n : nodes) waits.push_back(q.enqueue(&n));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto t = q.dequeue();
    ASSERT_TRUE(t.is_some());
    EXPECT_EQ(t->inner().get(), waits[i].inner().get());
    EXPECT_EQ(nodes[i].next, nullptr);
  }
  EXPECT_TRUE(q.dequeue().is_none());
  EXPECT_TRUE(q.is_empty());
  // Re-enqueueing a node replaces its old token.
  auto w = q.enqueue(&nodes[0]);
  EXPECT_EQ(q.dequeue()->inner().get(), w.inner().get());
}

TEST(WaiterQueue, NodeWithoutTokenPanics) {
  mpsc::sync::Queue q;
  mpsc::sync::Node n;
  (void)q.enqueue(&n);
  n.token = keel::None;
  auto r = keel::std::panic::catch_unwind([&] { (void)q.dequeue(); });
  ASSERT_TRUE(r.is_err());
  auto text = keel::std::panic::payload_str(r.unwrap_err());
  ASSERT_TRUE(text.is_some());
  EXPECT_EQ(std::string_view(*text), "called `Option::unwrap()` on a `None` value");
}

TEST(ChannelErrors, Texts) {
  struct Case {
    std::string display, debug, expected_display, expected_debug;
  };
  const Case cases[] = {
      {display(mpsc::RecvError{}), debug(mpsc::RecvError{}), "receiving on a closed channel", "RecvError"},
      {display(mpsc::TryRecvError(mpsc::TryRecvError::Empty)), debug(mpsc::TryRecvError(mpsc::TryRecvError::Empty)),
       "receiving on an empty channel", "Empty"},
      {display(mpsc::TryRecvError(mpsc::TryRecvError::Disconnected)),
       debug(mpsc::TryRecvError(mpsc::TryRecvError::Disconnected)), "receiving on a closed channel", "Disconnected"},
      {display(mpsc::RecvTimeoutError(mpsc::RecvTimeoutError::Timeout)),
       debug(mpsc::RecvTimeoutError(mpsc::RecvTimeoutError::Timeout)), "timed out waiting on channel", "Timeout"},
      {display(mpsc::RecvTimeoutError(mpsc::RecvTimeoutError::Disconnected)),
       debug(mpsc::RecvTimeoutError(mpsc::RecvTimeoutError::Disconnected)),
       "channel is empty and sending half is closed", "Disconnected"},
      {display(mpsc::SendError<int>{5}), debug(mpsc::SendError<int>{5}), "sending on a closed channel", "SendError { .. }"},
      {display(mpsc::TrySendError<int>::full(5)), debug(mpsc::TrySendError<int>::full(5)), "sending on a full channel",
       "Full(..)"},
      {display(mpsc::TrySendError<int>::disconnected(5)), debug(mpsc::TrySendError<int>::disconnected(5)),
       "sending on a closed channel", "Disconnected(..)"},
      {debug(mpsc::sync::Failure::Empty), "", "Empty", ""},
      {debug(mpsc::sync::Failure::Disconnected), "", "Disconnected", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_display);
    EXPECT_EQ(c.display, c.expected_display);
    EXPECT_EQ(c.debug, c.expected_debug);
  }
  // Conversions.
  EXPECT_EQ(mpsc::TryRecvError(mpsc::RecvError{}), mpsc::TryRecvError::Disconnected);
  EXPECT_EQ(mpsc::RecvTimeoutError(mpsc::RecvError{}), mpsc::RecvTimeoutError::Disconnected);
  mpsc::TrySendError<int> e = mpsc::SendError<int>{7};
  EXPECT_TRUE(e.is_disconnected());
  EXPECT_EQ(std::move(e).into_inner(), 7);
  EXPECT_EQ(display(mpsc::RecvError{}), std::string(mpsc::RecvError{}.description()));
}

// ---- the channels, each test run over the unbounded channel and bounded ones.

namespace {

// One kind of channel: makes a (sender, receiver) pair of ints or `Counted`s.
struct Kind {
  const char* name;
  long bound;  // -1: unbounded
};
const Kind KINDS[] = {{"unbounded", -1}, {"bound 0", 0}, {"bound 1", 1}, {"bound 64", 64}};

// A sender of either kind, for the tests that do not care which.
template <class T>
struct AnySender {
  keel::core::option::Option<mpsc::Sender<T>> a;
  keel::core::option::Option<mpsc::SyncSender<T>> b;
  bool send(T v) const { return a.is_some() ? a->send(std::move(v)).is_ok() : b->send(std::move(v)).is_ok(); }
};
template <class T>
struct Pair {
  AnySender<T> tx;
  mpsc::Receiver<T> rx;
};
template <class T>
Pair<T> make(const Kind& k) {
  if (k.bound < 0) {
    auto chan = mpsc::channel<T>();
    auto& tx = chan.tx;
    auto& rx = chan.rx;
    return Pair<T>{AnySender<T>{std::move(tx), keel::None}, std::move(rx)};
  }
  auto [tx, rx] = mpsc::sync_channel<T>(static_cast<usize>(k.bound));
  return Pair<T>{AnySender<T>{keel::None, std::move(tx)}, std::move(rx)};
}

}  // namespace

TEST(Channel, ManyProducersEveryMessageOnceInOrderPerProducer) {
  constexpr int PRODUCERS = 6;
  for (const Kind& k : KINDS) {
    SCOPED_TRACE(k.name);
    // Every message through a channel of bound 0 or 1 is a hand-over between two threads.
    const int PER = k.bound == 0 || k.bound == 1 ? 500 : 5000;
    auto p = make<Msg>(k);
    std::vector<std::thread> producers;
    for (int i = 0; i < PRODUCERS; ++i)
      producers.emplace_back([tx = p.tx, i, PER] {
        for (int s = 0; s < PER; ++s) ASSERT_TRUE(tx.send(Msg{i, s}));
      });
    p.tx = AnySender<Msg>{};  // only the producers' copies are left
    std::vector<int> next(PRODUCERS, 0);
    int total = 0;
    for (Msg m : p.rx) {
      ASSERT_EQ(m.seq, next[m.producer]) << "producer " << m.producer;
      ++next[m.producer];
      ++total;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, PRODUCERS * PER);
    EXPECT_TRUE(p.rx.try_recv().is_err());
  }
}

TEST(Channel, ManyConsumersShareTheReceiver) {
  // Consumers take turns on one receiver (it is used by one thread at a time); every message
  // is received exactly once overall.
  constexpr int PRODUCERS = 4, CONSUMERS = 4;
  for (const Kind& k : KINDS) {
    SCOPED_TRACE(k.name);
    const int PER = k.bound == 0 || k.bound == 1 ? 500 : 4000;
    auto p = make<int>(k);
    std::mutex rx_lock;
    std::vector<std::vector<int>> got(CONSUMERS);
    std::vector<std::thread> threads;
    for (int c = 0; c < CONSUMERS; ++c)
      threads.emplace_back([&, c] {
        for (;;) {
          std::lock_guard<std::mutex> g(rx_lock);
          auto v = p.rx.recv();
          if (v.is_err()) return;
          got[c].push_back(*v);
        }
      });
    std::vector<std::thread> producers;
    for (int i = 0; i < PRODUCERS; ++i)
      producers.emplace_back([tx = p.tx, i, PER] {
        for (int s = 0; s < PER; ++s) ASSERT_TRUE(tx.send(i * PER + s));
      });
    p.tx = AnySender<int>{};
    for (auto& t : producers) t.join();
    for (auto& t : threads) t.join();
    std::vector<int> seen(PRODUCERS * PER, 0);
    for (auto& g : got)
      for (int v : g) ++seen[v];
    for (int i = 0; i < PRODUCERS * PER; ++i) ASSERT_EQ(seen[i], 1) << i;
  }
}

TEST(Channel, SendersGoneReceiverDrainsThenFails) {
  for (const Kind& k : KINDS) {
    SCOPED_TRACE(k.name);
    auto p = make<int>(k);
    std::thread t([tx = std::move(p.tx)] {
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
    });
    // Blocked in recv while the last sender goes: the queued messages, then the error.
    std::vector<int> got;
    for (;;) {
      auto v = p.rx.recv();
      if (v.is_err()) break;
      got.push_back(*v);
    }
    t.join();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    auto e = p.rx.try_recv();
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.unwrap_err(), mpsc::TryRecvError::Disconnected);
    auto te = p.rx.recv_timeout(Duration::from_secs(5));
    ASSERT_TRUE(te.is_err());
    EXPECT_EQ(te.unwrap_err(), mpsc::RecvTimeoutError::Disconnected);
  }
}

TEST(Channel, ReceiverGoneSendsFailWithTheirValue) {
  for (const Kind& k : KINDS) {
    SCOPED_TRACE(k.name);
    counters.reset();
    {
      auto p = make<Counted>(k);
      if (k.bound != 0) ASSERT_TRUE(p.tx.send(Counted(1)));  // queued, dropped with the receiver
      { auto gone = std::move(p.rx); }
      if (k.bound != 0) EXPECT_EQ(counters.alive(), 0);
      if (p.tx.a.is_some()) {
        auto r = p.tx.a->send(Counted(9));
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(std::move(r).unwrap_err().value.value, 9);
      } else {
        auto r = p.tx.b->send(Counted(9));
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(std::move(r).unwrap_err().value.value, 9);
        auto t = p.tx.b->try_send(Counted(8));
        ASSERT_TRUE(t.is_err());
        EXPECT_TRUE(t.unwrap_err().is_disconnected());
        EXPECT_EQ(t.unwrap_err().value().value, 8);
      }
    }
    EXPECT_EQ(counters.alive(), 0);
  }
}

TEST(Channel, BlockedSendersWakeWhenTheReceiverGoes) {
  // bound 1 full, and bound 0 with nobody receiving: the blocked send gives its value back.
  for (usize bound : {usize{0}, usize{1}}) {
    SCOPED_TRACE(bound);
    auto chan = mpsc::sync_channel<int>(bound);
    auto& tx = chan.tx;
    auto& rx = chan.rx;
    if (bound == 1) ASSERT_TRUE(tx.send(1).is_ok());
    std::atomic<int> returned{0};
    std::thread t([&, tx = tx] {
      auto r = tx.send(2);
      returned = r.is_err() ? std::move(r).unwrap_err().value : -1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0);  // still blocked
    { auto gone = std::move(rx); }
    t.join();
    EXPECT_EQ(returned.load(), 2);
  }
}

TEST(Channel, NoMessageLeaksWhenNobodyReceives) {
  // Past several blocks of the unbounded channel, and a full bounded one.
  for (const Kind& k : KINDS) {
    if (k.bound == 0) continue;
    SCOPED_TRACE(k.name);
    counters.reset();
    {
      auto p = make<Counted>(k);
      int n = k.bound < 0 ? 100 : static_cast<int>(k.bound);
      for (int i = 0; i < n; ++i) ASSERT_TRUE(p.tx.send(Counted(i)));
      for (int i = 0; i < n / 2; ++i) EXPECT_EQ(p.rx.recv().unwrap().value, i);
      EXPECT_EQ(counters.alive(), n - n / 2);
    }
    EXPECT_EQ(counters.alive(), 0);
  }
}

TEST(Channel, TimeOuts) {
  for (const Kind& k : KINDS) {
    SCOPED_TRACE(k.name);
    auto p = make<int>(k);
    Instant start = Instant::now();
    auto r = p.rx.recv_timeout(Duration::from_millis(50));
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err(), mpsc::RecvTimeoutError::Timeout);
    EXPECT_GE(start.elapsed(), Duration::from_millis(50));
    // A zero time-out returns at once.
    start = Instant::now();
    EXPECT_TRUE(p.rx.recv_timeout(Duration()).is_err());
    EXPECT_LT(start.elapsed(), Duration::from_secs(1));
    // A message that comes in time is received; a huge time-out is a plain wait.
    std::thread t([tx = p.tx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_TRUE(tx.send(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_TRUE(tx.send(6));
    });
    EXPECT_EQ(p.rx.recv_timeout(Duration::from_secs(30)).unwrap(), 5);
    EXPECT_EQ(p.rx.recv_timeout(Duration::MAX()).unwrap(), 6);
    t.join();
    // Empty but connected: try_recv says Empty.
    auto e = p.rx.try_recv();
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.unwrap_err(), mpsc::TryRecvError::Empty);
  }
}

TEST(Channel, TimedOutReceiverLeavesNoStaleWaiter) {
  // After a time-out, later sends still reach a later recv (no lost or duplicated wake-up).
  for (const Kind& k : KINDS) {
    SCOPED_TRACE(k.name);
    auto p = make<int>(k);
    for (int round = 0; round < 20; ++round) {
      EXPECT_TRUE(p.rx.recv_timeout(Duration::from_micros(200)).is_err());
      std::thread t([&] { ASSERT_TRUE(p.tx.send(round)); });
      EXPECT_EQ(p.rx.recv().unwrap(), round);
      t.join();
    }
  }
}

TEST(Channel, RendezvousHandsOver) {
  auto chan = mpsc::sync_channel<int>(0);
  auto& tx = chan.tx;
  auto& rx = chan.rx;
  // Nobody waiting to receive: try_send is refused.
  auto full = tx.try_send(1);
  ASSERT_TRUE(full.is_err());
  EXPECT_TRUE(full.unwrap_err().is_full());
  // send returns only once the value is taken.
  std::atomic<bool> sent{false};
  std::thread t([&, tx = tx] {
    ASSERT_TRUE(tx.send(2).is_ok());
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.recv().unwrap(), 2);
  t.join();
  EXPECT_TRUE(sent.load());
  // A receiver waiting: try_send hands over.
  std::thread r([&] { EXPECT_EQ(rx.recv().unwrap(), 3); });
  for (;;) {
    auto s = tx.try_send(3);
    if (s.is_ok()) break;
    ASSERT_TRUE(s.unwrap_err().is_full());
    std::this_thread::yield();
  }
  r.join();
}

TEST(Channel, BoundedFullAndBlockedSendersWokenInOrder) {
  auto chan = mpsc::sync_channel<int>(2);
  auto& tx = chan.tx;
  auto& rx = chan.rx;
  ASSERT_TRUE(tx.try_send(1).is_ok());
  ASSERT_TRUE(tx.try_send(2).is_ok());
  auto full = tx.try_send(3);
  ASSERT_TRUE(full.is_err());
  EXPECT_TRUE(full.unwrap_err().is_full());
  EXPECT_EQ(std::move(full).unwrap_err().into_inner(), 3);
  // Two senders block, one after the other: they get in in that order.
  std::thread a([tx = tx] { ASSERT_TRUE(tx.send(10).is_ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  std::thread b([tx = tx] { ASSERT_TRUE(tx.send(20).is_ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  // Each receive wakes the longest-waiting sender; given time, it gets in before the next one
  // is woken. (A woken sender still competes for the space with senders that never blocked.)
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) {
    got.push_back(rx.recv().unwrap());
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  a.join();
  b.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 10, 20}));
}

TEST(Channel, Iteration) {
  auto chan = mpsc::channel<int>();
  auto& tx = chan.tx;
  auto& rx = chan.rx;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(i).is_ok());
  std::vector<int> some;
  for (int v : rx.try_iter()) some.push_back(v);  // what is there now, without blocking
  EXPECT_EQ(some, (std::vector<int>{0, 1, 2, 3, 4}));
  std::thread t([tx = std::move(tx)] {
    for (int i = 5; i < 8; ++i) ASSERT_TRUE(tx.send(i).is_ok());
  });
  std::vector<int> rest;
  for (int v : rx.iter()) rest.push_back(v);  // until the sender is gone
  t.join();
  EXPECT_EQ(rest, (std::vector<int>{5, 6, 7}));
}

TEST(Channel, WithKeelThreadsAndOwnedMessages) {
  auto chan = mpsc::channel<keel::String>();
  auto& tx = chan.tx;
  auto& rx = chan.rx;
  auto h = keel::std::thread::spawn([tx = std::move(tx)] {
    for (int i = 0; i < 3; ++i) (void)tx.send(keel::format("message {}", i));
  });
  std::vector<std::string> got;
  for (keel::String& s : rx) got.emplace_back(s.as_str());
  (void)std::move(h).join();
  EXPECT_EQ(got, (std::vector<std::string>{"message 0", "message 1", "message 2"}));
}

namespace {
// A message whose move panics when asked to.
struct Fragile {
  int v;
  bool explode;
  Fragile(int x, bool e) : v(x), explode(e) {}
  Fragile(Fragile&& o) noexcept(false) : v(o.v), explode(o.explode) {
    if (explode) keel::panic("move of {}", v);
  }
};
}  // namespace

TEST(Channel, APanickingMoveDoesNotStallTheChannel) {
  // The send that panics loses its message; the ones before and after it arrive.
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  auto chan = mpsc::channel<Fragile>();
  auto& tx = chan.tx;
  auto& rx = chan.rx;
  ASSERT_TRUE(tx.send(Fragile(1, false)).is_ok());
  auto r = keel::std::panic::catch_unwind([&] { (void)tx.send(Fragile(2, true)); });
  EXPECT_TRUE(r.is_err());
  ASSERT_TRUE(tx.send(Fragile(3, false)).is_ok());
  (void)keel::std::panicking::take_hook();
  EXPECT_EQ(rx.recv().unwrap().v, 1);
  EXPECT_EQ(rx.recv().unwrap().v, 3);
  auto e = rx.try_recv();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err(), mpsc::TryRecvError::Empty);
}
