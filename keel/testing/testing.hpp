// Test helpers shared by every test executable (not part of the library):
//  - `run_process`: runs a program as a real subprocess, with optional standard input, extra
//    environment and descriptor set-up, and captures its output, exit code and signal;
//  - `helper_path`: the path of a small helper program built from tests/helpers/NAME.cpp;
//  - `Counted`: an element type that counts constructions, copies, moves and destructions;
//  - `TempDir`: a fresh temporary directory per test, removed with its contents afterwards;
//  - `shell_output`, `shell_ok`, `have_tool`, `read_file`, `open_descriptor_count`: small shell,
//    file and descriptor probes for tests that drive the toolchain or count leaks.
// Panics are checked by their outcome with `KEEL_EXPECT_PANIC` (keel/testing/panics.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace keel::testing {

struct ProcessResult {
  ::std::string out;    // everything written to descriptor 1
  ::std::string err;    // everything written to descriptor 2
  int exit_code = -1; // the exit status when the process exited, else -1
  int signal = 0;     // the terminating signal, 0 if it exited
  bool timed_out = false;  // killed (SIGKILL) for running past ProcessOptions::timeout_ms
  bool exited() const { return signal == 0; }
};

struct ProcessOptions {
  ::std::string stdin_data;
  ::std::vector<::std::pair<::std::string, ::std::string>> env;  // added or replaced variables
  ::std::vector<::std::string> env_remove;
  bool close_stdout = false;  // start the child with descriptor 1 closed
  bool close_stdin = false;
  ::std::string cwd;
  int timeout_ms = 30000;  // a child still running after this is killed, so a hang fails the test
};

ProcessResult run_process(const ::std::string& program, const ::std::vector<::std::string>& args = {},
                          const ProcessOptions& opts = {});

// The path of helper program NAME (tests/helpers/NAME.cpp): under $KEEL_HELPER_DIR, or the
// build's helper folder compiled into the test executable. Inline so that it sees the test
// executable's KEEL_HELPER_DIR definition.
::std::string helper_path_in(const char* dir, const ::std::string& name);
inline ::std::string helper_path(const ::std::string& name) {
#ifdef KEEL_HELPER_DIR
  return helper_path_in(KEEL_HELPER_DIR, name);
#else
  return helper_path_in(nullptr, name);
#endif
}

// Counts the life events of every `Counted` value. Reset before each check.
struct Counters {
  ::std::atomic<long> constructed{0}, copied{0}, moved{0}, destroyed{0};
  void reset() { constructed = copied = moved = destroyed = 0; }
  long alive() const { return constructed + copied + moved - destroyed; }
};
extern Counters counters;

struct Counted {
  int value;
  Counted(int v = 0) : value(v) { ++counters.constructed; }
  Counted(const Counted& o) : value(o.value) { ++counters.copied; }
  Counted(Counted&& o) noexcept : value(o.value) { ++counters.moved; }
  Counted& operator=(const Counted& o) { value = o.value; return *this; }
  Counted& operator=(Counted&& o) noexcept { value = o.value; return *this; }
  ~Counted() { ++counters.destroyed; }
  friend bool operator==(const Counted& a, const Counted& b) { return a.value == b.value; }
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const ::std::string& path() const { return path_; }
  ::std::string join(const ::std::string& name) const { return path_ + "/" + name; }

 private:
  ::std::string path_;
};

// The standard output of `cmd` run by /bin/sh (empty when it cannot be started).
::std::string shell_output(const ::std::string& cmd);
// Whether `cmd`, run by /bin/sh with its output discarded, succeeds.
bool shell_ok(const ::std::string& cmd);
// Whether a program of that name is on PATH.
bool have_tool(const ::std::string& tool);
// The whole content of a file (empty when it cannot be read).
::std::string read_file(const ::std::string& path);
// Every address of the `.text` section of an ELF file (from llvm-objdump-14's section headers).
::std::vector<::std::uint64_t> text_addresses(const ::std::string& file);
// The number of entries of /proc/self/fd: compared before and after, it shows a leaked descriptor.
int open_descriptor_count();

}  // namespace keel::testing
