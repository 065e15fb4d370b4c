// Wait statuses against a model: the first four input bytes are a raw status. The model reads
// the bits as Linux lays them out (exit code in bits 8-15 when the low 7 bits are 0; a stop as
// 0x7f in the low byte with the signal above it; 0xffff for a continue; a terminating signal in
// the low 7 bits, bit 7 for a core dump) and builds the display text; keel's predicates and its
// Display must agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keel/keel.hpp"
#include "keel/std/process.hpp"

namespace {

std::string signame(int n) {
  static const char* const names[32] = {nullptr,   "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",
                                        "SIGBUS",  "SIGFPE",  "SIGKILL",   "SIGUSR1", "SIGSEGV",   "SIGUSR2", "SIGPIPE",
                                        "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",
                                        "SIGTTIN", "SIGTTOU", "SIGURG",    "SIGXCPU", "SIGXFSZ",   "SIGVTALRM", "SIGPROF",
                                        "SIGWINCH", "SIGIO",  "SIGPWR",    "SIGSYS"};
  if (n >= 1 && n <= 31) return std::string(" (") + names[n] + ")";
  return "";
}

std::string model(int32_t s) {
  int low7 = s & 0x7f;
  if (low7 == 0) return "exit status: " + std::to_string((s >> 8) & 0xff);
  if (low7 != 0x7f) return "signal: " + std::to_string(low7) + signame(low7) + ((s & 0x80) ? " (core dumped)" : "");
  if ((s & 0xff) == 0x7f) {
    int sig = (s >> 8) & 0xff;
    return "stopped (not terminated) by signal: " + std::to_string(sig) + signame(sig);
  }
  if (s == 0xffff) return "continued (WIFCONTINUED)";
  char hex[32];
  std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(s));
  return "unrecognised wait status: " + std::to_string(s) + " " + (s == 0 ? "0x0" : hex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t raw;
  std::memcpy(&raw, data, 4);
  auto s = keel::std::process::ExitStatus::from_raw(raw);
  std::string got(keel::format("{}", s).as_str());
  if (got != model(raw)) {
    std::fprintf(stderr, "raw %#x: keel \"%s\", model \"%s\"\n", static_cast<unsigned>(raw), got.c_str(), model(raw).c_str());
    std::abort();
  }
  if (s.success() != (raw == 0)) std::abort();
  if (s.code().is_some() != ((raw & 0x7f) == 0)) std::abort();
  if (s.core_dumped() && !s.signal().is_some()) std::abort();
  return 0;
}
