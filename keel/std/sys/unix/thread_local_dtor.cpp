// The per-thread list of thread-local destructors. The platform's thread-exit hook runs
// `run_dtors` once per thread; destructors run in registration order, and entries registered by
// a destructor form a new list that runs in a later pass.
#include "keel/std/sys/unix/thread_local_dtor.hpp"

#include "keel/alloc/vec.hpp"
#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::sys::unix::thread_local_dtor {

namespace {

struct Entry {
  void* t;
  void (*dtor)(void*);
};
using List = ::keel::alloc::vec::Vec<Entry>;

thread_local bool REGISTERED = false;
thread_local List* DTORS = nullptr;

void run_dtors(void*) {
  List* list = DTORS;
  DTORS = nullptr;
  while (list) {
    for (usize i = 0; i < list->len(); ++i) {
      Entry e = (*list)[i];
      e.dtor(e.t);
    }
    list->~List();
    __keel_dealloc(list, sizeof(List), alignof(List));
    list = DTORS;
    DTORS = nullptr;
  }
}

}  // namespace

void register_dtor(void* t, void (*dtor)(void*)) {
  if (!REGISTERED) {
    stand_in::tlv_atexit(&run_dtors, nullptr);
    REGISTERED = true;
  }
  if (!DTORS) {
    void* p = __keel_alloc(sizeof(List), alignof(List));
    if (!p) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<List>());
    DTORS = ::new (p) List();
  }
  DTORS->push(Entry{t, dtor});
}

}  // namespace keel::std::sys::unix::thread_local_dtor
