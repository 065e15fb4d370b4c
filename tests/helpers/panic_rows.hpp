// Every panicking operation of the public API, as rows of one table: a name, the payload text the
// panic must carry, and a function that makes it happen. Shared by the table test
// (keel/std/panic_table_test.cpp: each row under catch_unwind and in a spawned thread) and by
// the helper program panic_table (each row as the entry function, exit code 101).
//
// Values that the rows create are `Tracked` (a live count) or `Bomb` (a `noexcept(false)`
// destructor that panics when armed), so that the test can see that nothing leaked.
#pragma once

#include <atomic>
#include <cstring>

#include "keel/alloc/alloc.hpp"
#include "keel/alloc/collections/btree/map.hpp"
#include "keel/alloc/slice_sort.hpp"
#include "keel/core/cell.hpp"
#include "keel/core/time/duration.hpp"
#include "keel/keel.hpp"
#include "keel/std/collections/hash/map.hpp"
#include "keel/std/io/buffered/bufwriter.hpp"
#include "keel/std/io/buffered/linewriter.hpp"
#include "keel/std/sync/rwlock.hpp"
#include "keel/std/thread/spawn.hpp"

namespace panic_rows {

using namespace keel::prelude;

// Each Tracked constructor adds one and the destructor takes one away, so a row that leaks nothing
// brings the count back to where it started. It is atomic because rows may run in spawned threads,
// and inline so that the including files share one counter.
inline std::atomic<long> live{0};

// Counts the values alive; a move leaves a live (empty) value behind, as C++ moves do.
struct Tracked {
  int v;
  Tracked(int x = 0) : v(x) { ++live; }
  Tracked(const Tracked& o) : v(o.v) { ++live; }
  // The source keeps its v and will still run its own destructor, so the new object has to be
  // counted as well; otherwise one increment would be met by two decrements.
  Tracked(Tracked&& o) noexcept : v(o.v) { ++live; }
  // Assignment leaves the count alone, because both objects exist before and after it.
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --live; }
  friend bool operator<(const Tracked& a, const Tracked& b) { return a.v < b.v; }
  friend bool operator==(const Tracked& a, const Tracked& b) { return a.v == b.v; }
};

// Panics "bomb dropped" when an armed one is dropped (outside unwinding). A moved-from bomb is
// disarmed.
struct Bomb {
  // Still destroyed when ~Bomb panics, since C++ destroys the members even if the destructor body
  // throws. An armed bomb therefore leaves the live count balanced.
  Tracked t;
  bool armed;
  explicit Bomb(int v, bool a = false) : t(v), armed(a) {}
  // Disarming the source matters for calls such as v.push(Bomb(2, true)): the emptied temporary
  // dies at the end of that statement and would otherwise panic there, before the container under
  // test drops its element.
  Bomb(Bomb&& o) noexcept : t(std::move(o.t)), armed(o.armed) { o.armed = false; }
  // An armed target does not go off when it is assigned over; it just takes the flag of the
  // source.
  Bomb& operator=(Bomb&& o) noexcept {
    t = std::move(o.t);
    armed = o.armed;
    o.armed = false;
    return *this;
  }
  // Destructors are noexcept by default, so without noexcept(false) the panic would end in
  // std::terminate instead of unwinding to the caller.
  ~Bomb() noexcept(false) {
    if (armed) keel::core::panicking::panic(Str("bomb dropped"), KEEL_LOC("tests/bomb", 1, 1));
  }
};

// A value whose constructor panics "constructor panicked" after building a member.
struct BadCtor {
  // Fully built before the constructor body panics, so unwinding destroys it although ~BadCtor
  // does not run. The live count goes up by one and back down.
  Tracked t;
  explicit BadCtor(int v) : t(v) { keel::core::panicking::panic(Str("constructor panicked"), KEEL_LOC("tests/ctor", 1, 1)); }
};

// A writer that panics "writer panicked" on every write.
struct PanickyWriter final : keel::std::io::Write {
  keel::std::io::Result<usize> write(Slice<const u8>) override {
    keel::core::panicking::panic(Str("writer panicked"), KEEL_LOC("tests/writer", 1, 1));
  }
  keel::std::io::Result<void> flush() override { return Ok(); }
};

// A value whose Display panics "display panicked".
struct BadDisplay {};

}  // namespace panic_rows

// The specialization cannot be declared inside panic_rows, so that namespace is closed and
// reopened around it. It must also come before ROWS, whose format_display row uses it.
template <>
struct keel::core::fmt::Display<panic_rows::BadDisplay> {
  static keel::core::fmt::Result fmt(const panic_rows::BadDisplay&, keel::core::fmt::Formatter&) {
    keel::core::panicking::panic(keel::Str("display panicked"), KEEL_LOC("tests/display", 1, 1));
  }
};

namespace panic_rows {

// The run member is a plain function pointer, so a row's lambda cannot capture anything. Each row
// builds its values inside the call, which lets the same row run again or on another thread.
struct Row {
  const char* name;
  const char* message;  // the payload's text
  void (*run)();
};

// Holds the values 0, 1 and 2. Many messages in ROWS spell out this length of 3, so changing the
// count here means changing those texts too.
inline Vec<Tracked> three() {
  Vec<Tracked> v;
  for (int i = 0; i < 3; ++i) v.push(Tracked(i));
  return v;
}

// A comparison that panics "comparison panicked" on its 40th call.
inline void sort_with_panicking_comparison(bool stable) {
  Vec<Tracked> v;
  // 37 and 100 share no factor, so this gives each value from 0 to 99 once, in scrambled order: 0,
  // 37, 74, 11 and so on. Sorting 100 distinct values takes at least 99 comparisons, so the 40th
  // is reached.
  for (int i = 0; i < 100; ++i) v.push(Tracked((i * 37) % 100));
  int calls = 0;
  // Captures calls by reference, so the count stays right even if the sort copies the comparison.
  auto less = [&](const Tracked& a, const Tracked& b) {
    if (++calls == 40) keel::core::panicking::panic(Str("comparison panicked"), KEEL_LOC("tests/cmp", 1, 1));
    return a.v < b.v;
  };
  if (stable) keel::alloc::slice::stable_sort_by(v, less);
  else keel::alloc::slice::sort_by(v, less);
}

inline const Row ROWS[] = {
    {"vec_index", "index out of bounds: the len is 3 but the index is 5", [] { (void)three()[5]; }},
    {"slice_index", "index out of bounds: the len is 3 but the index is 3",
     [] {
       Vec<Tracked> v = three();
       Slice<Tracked> s = v;
       (void)s[3];
     }},
    {"boxed_slice_index", "index out of bounds: the len is 3 but the index is 7",
     [] {
       auto b = three().into_boxed_slice();
       (void)b[7];
     }},
    {"slice_range", "slice index starts at 2 but ends at 1",
     [] {
       // Both bounds lie within the length of 3, so it is their order that is at fault here, not
       // the range end.
       Vec<Tracked> v = three();
       (void)v.as_slice().slice(2, 1);
     }},
    {"slice_range_end", "range end index 4 out of range for slice of length 3",
     [] {
       Vec<Tracked> v = three();
       (void)v.as_slice().slice(0, 4);
     }},
    {"option_unwrap", "called `Option::unwrap()` on a `None` value",
     [] {
       Option<Tracked> o;
       // A live local in the panicking frame: unwinding has to destroy it for the count to
       // balance.
       Tracked keep(1);
       (void)std::move(o).unwrap();
     }},
    {"option_expect", "a value was expected",
     [] {
       Option<Tracked> o;
       (void)std::move(o).expect(Str("a value was expected"));
     }},
    {"result_unwrap", "called `Result::unwrap()` on an `Err` value: 7",
     [] {
       keel::core::result::Result<Tracked, int> r = Err(7);
       (void)std::move(r).unwrap();
     }},
    {"refcell_borrow_mut", "already borrowed: BorrowMutError",
     [] {
       keel::core::cell::RefCell<Tracked> c(Tracked(1));
       // This guard is still held when the second borrow is asked for. Unwinding releases it
       // before c is destroyed, as locals die in reverse order.
       auto a = c.borrow_mut();
       auto b = c.borrow_mut();
     }},
    {"refcell_borrow", "already mutably borrowed: BorrowError",
     [] {
       keel::core::cell::RefCell<Tracked> c(Tracked(1));
       auto a = c.borrow_mut();
       auto b = c.borrow();
     }},
    {"duration_add", "overflow when adding durations",
     [] { (void)(keel::core::time::Duration::MAX() + keel::core::time::Duration::from_secs(1)); }},
    {"duration_sub", "overflow when subtracting durations",
     [] { (void)(keel::core::time::Duration::ZERO() - keel::core::time::Duration::from_secs(1)); }},
    {"duration_div", "divide by zero error when dividing duration by scalar",
     [] { (void)(keel::core::time::Duration::from_secs(1) / 0u); }},
    {"duration_mul", "overflow when multiplying duration by scalar",
     [] { (void)(keel::core::time::Duration::MAX() * 2u); }},
    {"string_insert", "assertion failed: self.is_char_boundary(idx)",
     [] {
       // The second character takes bytes 1 and 2, so index 2 falls inside it.
       String s = "h\xc3\xa9llo";
       s.insert(2, U'x');
     }},
    {"string_remove", "cannot remove a char from the end of a string",
     [] {
       String s = "abc";
       (void)s.remove(3);
     }},
    {"string_drain", "byte index 2 is not a char boundary; it is inside '\xc3\xa9' (bytes 1..3) of `h\xc3\xa9llo`",
     [] {
       String s = "h\xc3\xa9llo";
       auto d = s.drain(0, 2);
     }},
    {"string_push_surrogate", "invalid char: U+D800 is not a Unicode scalar value",
     [] {
       String s = "a";
       s.push(char32_t(0xD800));
     }},
    {"string_push_past_max", "invalid char: U+110000 is not a Unicode scalar value",
     [] {
       String s;
       s.push(char32_t(0x110000));
     }},
    {"string_from_invalid_text", "invalid utf-8 in a C++ string: invalid utf-8 sequence of 1 bytes from index 0",
     [] { String s = "\xff\xfe"; }},
    {"vec_insert", "insertion index (is 4) should be <= len (is 3)", [] { three().insert(4, Tracked(9)); }},
    {"vec_remove", "removal index (is 3) should be < len (is 3)", [] { (void)three().remove(3); }},
    {"vec_swap_remove", "swap_remove index (is 5) should be < len (is 3)", [] { (void)three().swap_remove(5); }},
    {"vec_split_off", "`at` split index (is 4) should be <= len (is 3)", [] { (void)three().split_off(4); }},
    {"sort_panicking_comparison", "comparison panicked", [] { sort_with_panicking_comparison(false); }},
    {"stable_sort_panicking_comparison", "comparison panicked", [] { sort_with_panicking_comparison(true); }},
    {"vec_element_drop", "bomb dropped",
     [] {
       Vec<Bomb> v;
       // The armed bomb sits between two plain ones, so the panic comes while the vector has
       // neighbours to destroy as well.
       v.push(Bomb(1));
       v.push(Bomb(2, true));
       v.push(Bomb(3));
     }},
    {"vec_truncate_drop", "bomb dropped",
     [] {
       Vec<Bomb> v;
       // Element 2 is armed and truncate(1) drops elements 1 to 4, so the panic starts inside
       // truncate. Element 0 remains for the vector's own destructor.
       for (int i = 0; i < 5; ++i) v.push(Bomb(i, i == 2));
       v.truncate(1);
     }},
    {"boxed_slice_element_drop", "bomb dropped",
     [] {
       Vec<Bomb> v;
       for (int i = 0; i < 4; ++i) v.push(Bomb(i, i == 0));
       auto b = std::move(v).into_boxed_slice();
     }},
    {"btreemap_value_drop", "bomb dropped",
     [] {
       keel::alloc::collections::btree::map::BTreeMap<int, Bomb> m;
       for (int i = 0; i < 40; ++i) m.insert(i, Bomb(i, i == 17));
     }},
    {"hashmap_value_drop", "bomb dropped",
     [] {
       keel::std::collections::hash::map::HashMap<int, Bomb> m;
       for (int i = 0; i < 40; ++i) m.insert(i, Bomb(i, i == 17));
     }},
    {"box_drop", "bomb dropped", [] { auto b = Box<Bomb>::make(1, true); }},
    {"arc_drop", "bomb dropped",
     [] {
       auto a = Arc<Bomb>::make(1, true);
       // A second owner: b is destroyed first and leaves the bomb alone, then a, the last owner,
       // drops it.
       auto b = a;
     }},
    {"option_drop", "bomb dropped", [] { Option<Bomb> o(Bomb(1, true)); }},
    {"result_drop", "bomb dropped", [] { keel::core::result::Result<Bomb, int> r(Ok(Bomb(1, true))); }},
    {"box_make_constructor", "constructor panicked", [] { (void)Box<BadCtor>::make(1); }},
    {"arc_make_constructor", "constructor panicked", [] { (void)Arc<BadCtor>::make(1); }},
    {"format_display", "display panicked", [] { (void)keel::format("[{}]", BadDisplay{}); }},
    {"format_negative_width", "width or precision argument is negative: -1",
     [] { (void)keel::format("[{:1$}]", 7, -1); }},
    {"format_negative_precision", "width or precision argument is negative: -3",
     [] { (void)keel::format("[{:.1$}]", 1.5, -3); }},
    {"bufwriter_drop_flush", "writer panicked",
     [] {
       // The three bytes wait in the buffer, so the writer is first called by the flush when w is
       // destroyed.
       keel::std::io::buffered::BufWriter<PanickyWriter> w{PanickyWriter{}};
       (void)w.write(Slice<const u8>(reinterpret_cast<const u8*>("abc"), 3));
     }},
    {"linewriter_write", "writer panicked",
     [] {
       // The newline makes the line writer pass data on at once, so here the panic comes out of
       // write itself.
       keel::std::io::buffered::LineWriter<PanickyWriter> w{PanickyWriter{}};
       (void)w.write(Slice<const u8>(reinterpret_cast<const u8*>("a\nb"), 3));
     }},
    {"rwlock_write_while_reading", "rwlock write lock would result in deadlock",
     [] {
       keel::std::sync::RwLock<Tracked> l(Tracked(1));
       // The same thread keeps this read guard while asking for the write lock, so waiting could
       // not end.
       auto r = l.read();
       auto w = l.write();
     }},
    {"allocate_array_overflow", "capacity overflow",
     [] { (void)keel::alloc::alloc::allocate_array<u64>(usize{1} << 62); }},
    {"scope_body", "scope body panicked",
     [] {
       Tracked outer(1);
       keel::std::thread::scope([&](keel::std::thread::Scope& s) {
         s.spawn([&] {
           // The delay lets the body below panic first, so the scope must wait for this thread
           // before unwinding removes outer.
           keel::std::thread::sleep_ms(20);
           outer.v = 2;  // the caller's frame must still be there
         });
         keel::core::panicking::panic(Str("scope body panicked"), KEEL_LOC("tests/scope", 1, 1));
       });
     }},
};

// Compares whole names, case included, and returns a pointer into the static table, or null for an
// unknown name, which the caller must check before using run.
inline const Row* find_row(const char* name) {
  for (const Row& r : ROWS)
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

}  // namespace panic_rows

