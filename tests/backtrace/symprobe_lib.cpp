// The shared library of the symbolizer probe: loaded with dlopen, it calls back into the
// program through a few frames of its own, some of them inlined.
static inline __attribute__((always_inline)) int lib_inner(int (*cb)(int), int x) { return cb(x + 1) + 3; }

__attribute__((noinline)) static int lib_middle(int (*cb)(int), int x) {
  int r = lib_inner(cb, x);
  return r * 2;
}

extern "C" __attribute__((visibility("default"))) int lib_entry(int (*cb)(int), int x) { return lib_middle(cb, x) + 1; }
