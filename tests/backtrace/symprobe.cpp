// The symbolizer probe: builds a stack through its own functions (inlined, templated, a lambda,
// a method) and a library loaded with dlopen, then resolves every frame of it with keel's
// resolver and prints, per frame:
//   F <ip in hex> <image path>|<ip minus the image's load bias, in hex>
//   S <name>|<file>|<line>|<column>      one line per symbol, innermost first
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keel/backtrace/backtrace.hpp"
#include "keel/backtrace/symbolize.hpp"
#include "keel/keel.hpp"
#include "keel/std/sys_common/backtrace.hpp"

namespace sym = keel::std::backtrace_keel::symbolize;

volatile int sink;

extern "C" __attribute__((noinline)) void report() {
  auto guard = keel::std::sys_common::backtrace::lock();
  std::vector<keel::usize> ips;
  keel::std::backtrace_keel::backtrace::trace_unsynchronized([&](const keel::std::backtrace_keel::backtrace::Frame& f) {
    ips.push_back(f.ip());
    return true;
  });
  for (keel::usize ip : ips) {
    Dl_info info;
    link_map* lm = nullptr;
    std::string path = "?";
    unsigned long bias = 0;
    if (dladdr1(reinterpret_cast<void*>(ip - 1), &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) && lm) {
      bias = lm->l_addr;
      path = lm->l_name && lm->l_name[0] ? lm->l_name : "/proc/self/exe";
    }
    printf("F %lx %s|%lx\n", static_cast<unsigned long>(ip), path.c_str(), static_cast<unsigned long>(ip - bias));
    sym::resolve_unsynchronized(ip, [&](const sym::Symbol& s) {
      std::string name = "?", file = "?";
      // The full form, read directly (the probe may be built by another compiler than libkeel,
      // and keel's formatting templates are not meant to mix compilers).
      if (auto n = s.name(); n.is_some()) {
        if (n->demangled().is_some()) name = std::string(n->demangled()->full.as_str());
        else name.assign(reinterpret_cast<const char*>(n->as_bytes().data()), n->as_bytes().len());
      }
      if (auto f = s.filename_raw(); f.is_some()) file.assign(reinterpret_cast<const char*>(f->bytes.data()), f->bytes.len());
      printf("S %s|%s|%u|%u\n", name.c_str(), file.c_str(), s.lineno().is_some() ? *s.lineno() : 0,
             s.colno().is_some() ? *s.colno() : 0);
    });
  }
}

static inline __attribute__((always_inline)) int level3(int x) {
  report();
  return x + 1;
}

template <class T>
__attribute__((noinline)) int level2(T x) {
  int r = level3(static_cast<int>(x)) * 2;
  sink = r;
  return r;
}

namespace ns {
struct Walker {
  __attribute__((noinline)) int method(int x) {
    auto l = [&](int y) { return level2<long>(y + x); };
    int r = l(x) + 1;
    sink = r;
    return r;
  }
};
}  // namespace ns

static int callback(int x) {
  ns::Walker w;
  int r = w.method(x);
  sink = r;
  return r;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  {
    // The resolver's image list is taken now, before the library is loaded.
    auto guard = keel::std::sys_common::backtrace::lock();
    sym::resolve_unsynchronized(reinterpret_cast<keel::usize>(&callback) + 1, [](const sym::Symbol&) {});
  }
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 3;
  }
  auto entry = reinterpret_cast<int (*)(int (*)(int), int)>(dlsym(lib, "lib_entry"));
  int r = entry(&callback, argc);
  sink = r;
  return 0;
}
