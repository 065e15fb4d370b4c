/*
 * Runs programs and shell commands for tests and reports what they did. A run goes through pipes
 * made before the fork, a poll loop that feeds input while gathering both outputs, and a final
 * wait that turns the status into a result. Failing to make a pipe, process or temporary directory
 * throws, while a command or file that cannot be opened gives an empty, false or zero answer.
 */
#include "keel/testing/testing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace keel::testing {

Counters counters;

::std::string helper_path_in(const char* fallback, const ::std::string& name) {
  // The environment variable wins over the compiled-in path.
  const char* dir = getenv("KEEL_HELPER_DIR");
  if (!dir) dir = fallback;
  if (!dir) throw ::std::runtime_error("KEEL_HELPER_DIR is not set");
  return ::std::string(dir) + "/" + name;
}

ProcessResult run_process(const ::std::string& program, const ::std::vector<::std::string>& args,
                          const ProcessOptions& opts) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw ::std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw ::std::runtime_error("fork");
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so they survive the exec while the original pipe
    // ends close.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (opts.close_stdout) close(1);
    if (opts.close_stdin) close(0);
    for (const auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    // Removal follows setting, so a name in both lists ends up unset.
    for (const auto& k : opts.env_remove) unsetenv(k.c_str());
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    ::std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails: the caller sees exit code 127, or 126 for a failed chdir.
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent's own copies of the write ends would otherwise keep the outputs from ever reaching
  // end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed standard input, then read both outputs until they close.
  size_t written = 0;
  if (opts.stdin_data.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  ProcessResult r;
  struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open_count = 2;
  // Writing to a child that has closed its input must fail with EPIPE, not kill the test process.
  // The setting outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  auto now_ms = [] {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  const long long deadline = now_ms() + opts.timeout_ms;
  while (open_count > 0 || fds[2].fd >= 0) {
    long long left = deadline - now_ms();
    int n = left > 0 ? poll(fds, 3, static_cast<int>(left)) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        ssize_t k = read(fds[i].fd, buf, sizeof buf);
        if (k <= 0) {
          close(fds[i].fd);
          // poll skips negative descriptors, so -1 retires the entry.
          fds[i].fd = -1;
          --open_count;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(k));
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(fds[2].fd, opts.stdin_data.data() + written, opts.stdin_data.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // Closing gives the child its end of input; after a failed write the rest is dropped.
      if (k <= 0 || written == opts.stdin_data.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  for (int i = 0; i < 3; ++i)
    if (fds[i].fd >= 0) close(fds[i].fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

TempDir::TempDir() {
  ::std::string tmpl = (::std::filesystem::temp_directory_path() / "keel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the template becomes the real path.
  if (!mkdtemp(tmpl.data())) throw ::std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  ::std::error_code ec;
  ::std::filesystem::remove_all(path_, ec);
}

::std::string shell_output(const ::std::string& cmd) {
  ::std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool shell_ok(const ::std::string& cmd) { return ::system(("( " + cmd + " ) >/dev/null 2>&1").c_str()) == 0; }

bool have_tool(const ::std::string& tool) { return shell_ok("command -v " + tool); }

::std::string read_file(const ::std::string& path) {
  ::std::ifstream f(path, ::std::ios::binary);
  ::std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The count includes ".", ".." and the descriptor opendir itself holds: with only 0, 1 and 2 open
// it gives 6. The extra three cancel out when two counts are compared.
int open_descriptor_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d && ::readdir(d)) ++n;
  if (d) ::closedir(d);
  return n;
}

::std::vector<::std::uint64_t> text_addresses(const ::std::string& file) {
  ::std::istringstream in(shell_output("llvm-objdump-14 --section-headers " + file));
  ::std::string line;
  ::std::vector<::std::uint64_t> out;
  while (::std::getline(in, line)) {
    ::std::istringstream l(line);
    ::std::string idx, name, size, vma;
    l >> idx >> name >> size >> vma;
    // Title and other section lines fail this test. A row with size 3 and address 401000, both
    // hexadecimal, yields 0x401000, 0x401001 and 0x401002.
    if (name != ".text") continue;
    const ::std::uint64_t b = ::std::stoull(vma, nullptr, 16), n = ::std::stoull(size, nullptr, 16);
    for (::std::uint64_t a = b; a < b + n; ++a) out.push_back(a);
  }
  return out;
}

}  // namespace keel::testing
