// Channels side by side with a mutex + condition variable + deque queue, moodycamel's
// BlockingConcurrentQueue and TBB's concurrent_bounded_queue: throughput with 1 and 4
// producers into one consumer (the benchmark's own thread), and the round trip of one message
// between two threads. Multi-threaded: read the real time (wall clock), not the CPU time.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "keel/std/sync/mpsc/mod.hpp"

#ifdef KEEL_BENCH_HAVE_MOODYCAMEL
#include <concurrentqueue/blockingconcurrentqueue.h>
#endif
#ifdef KEEL_BENCH_HAVE_TBB
#include <tbb/concurrent_queue.h>
#endif

namespace {

namespace mpsc = keel::std::sync::mpsc;

// 2^18 = 262,144 divides evenly by the registered producer counts, 1 and 4 (65,536 messages each),
// so the number sent equals the TOTAL that is reported. With 3 producers only 262,143 would be
// sent.
constexpr long TOTAL = 1 << 18;   // messages per throughput iteration
constexpr long ROUND_TRIPS = 2000;  // per ping-pong iteration

// Each queue as a pair of operations over one shared object.
struct KeelChan {
  mpsc::Channel<long> c = mpsc::channel<long>();
  struct Tx {
    mpsc::Sender<long> tx;
    void send(long v) { (void)tx.send(v); }
  };
  // Copies c.tx and leaves the original in the channel object, so each producer thread gets a
  // handle of its own.
  Tx sender() { return Tx{c.tx}; }
  // The result is unwrapped without a check, so callers may ask only for messages that are sure to
  // be sent. Both benchmarks receive exactly as many as they send.
  long recv() { return c.rx.recv().unwrap_unchecked(); }
};

struct MutexDeque {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<long> q;
  };
  Shared s;
  struct Tx {
    // Points into the queue object, so the queue must outlive its senders.
    Shared* s;
    void send(long v) {
      {
        std::lock_guard<std::mutex> g(s->m);
        s->q.push_back(v);
      }
      // Notifies after the inner scope has released the mutex, so the woken consumer does not run
      // straight into a lock that is still held.
      s->cv.notify_one();
    }
  };
  Tx sender() { return Tx{&s}; }
  long recv() {
    std::unique_lock<std::mutex> g(s.m);
    // The predicate covers a message pushed before the wait began as well as a spurious wakeup.
    // Without it, front() could be called on an empty deque.
    s.cv.wait(g, [&] { return !s.q.empty(); });
    long v = s.q.front();
    s.q.pop_front();
    return v;
  }
};

#ifdef KEEL_BENCH_HAVE_MOODYCAMEL
struct Moody {
  moodycamel::BlockingConcurrentQueue<long> q;
  struct Tx {
    moodycamel::BlockingConcurrentQueue<long>* q;
    void send(long v) { q->enqueue(v); }
  };
  Tx sender() { return Tx{&q}; }
  long recv() {
    long v;
    q.wait_dequeue(v);
    return v;
  }
};
#endif

#ifdef KEEL_BENCH_HAVE_TBB
struct Tbb {
  tbb::concurrent_bounded_queue<long> q;
  struct Tx {
    tbb::concurrent_bounded_queue<long>* q;
    void send(long v) { q->push(v); }
  };
  Tx sender() { return Tx{&q}; }
  long recv() {
    long v;
    q.pop(v);
    return v;
  }
};
#endif

template <class Q>
void throughput(benchmark::State& st) {
  const long producers = st.range(0);
  const long per = TOTAL / producers;
  for (auto _ : st) {
    // Queue construction, thread start and join all fall inside the timed loop.
    Q q;
    std::vector<std::thread> threads;
    for (long p = 0; p < producers; ++p)
      threads.emplace_back([tx = q.sender(), per]() mutable {
        for (long i = 0; i < per; ++i) tx.send(i);
      });
    long sum = 0;
    for (long i = 0; i < per * producers; ++i) sum += q.recv();
    benchmark::DoNotOptimize(sum);
    // The joins must come before q goes out of scope, since a sender may point into it.
    for (auto& t : threads) t.join();
  }
  st.SetItemsProcessed(st.iterations() * TOTAL);
}

template <class Q>
void pingpong(benchmark::State& st) {
  for (auto _ : st) {
    Q there, back;
    std::thread echo([&, tx = back.sender()]() mutable {
      for (long i = 0; i < ROUND_TRIPS; ++i) tx.send(there.recv());
    });
    auto tx = there.sender();
    // The next message goes out only after the reply to the last one, so at most one is in flight
    // and the time is that of the handoff between threads. One item is a full round trip of two
    // messages.
    for (long i = 0; i < ROUND_TRIPS; ++i) {
      tx.send(i);
      benchmark::DoNotOptimize(back.recv());
    }
    echo.join();
  }
  st.SetItemsProcessed(st.iterations() * ROUND_TRIPS);
}

// The name must be a string literal, because it is joined to the prefix by literal concatenation.
// The last registration has no semicolon, so each use supplies it.
#define KEEL_CHAN_BENCH(Q, name)                                                                         \
  BENCHMARK(throughput<Q>)->Name("chan_throughput/" name)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(pingpong<Q>)->Name("chan_pingpong/" name)->UseRealTime()->Unit(benchmark::kMicrosecond)

KEEL_CHAN_BENCH(KeelChan, "keel");
KEEL_CHAN_BENCH(MutexDeque, "mutex_deque");
#ifdef KEEL_BENCH_HAVE_MOODYCAMEL
KEEL_CHAN_BENCH(Moody, "moodycamel");
#endif
#ifdef KEEL_BENCH_HAVE_TBB
KEEL_CHAN_BENCH(Tbb, "tbb");
#endif

}  // namespace

BENCHMARK_MAIN();
