// A child for the process tests. argv[1] is the mode:
//   report          one line per fact on standard output:
//                     arg0:<argv[0]>  arg:<argv[i]> (i >= 2)  cwd:<dir>  env:<entry> (in order)
//                     fd:<n> (every open descriptor)  sigpipe:<dfl|ign|handler>
//                     blocked:<n> (every blocked signal)  pgid-is-pid:<0|1>
//                     uid:<n>  gid:<n>  group:<n> (every supplementary group)
//   both N          writes N bytes of a pattern to standard output and N to standard error,
//                   alternating in 64 KiB pieces
//   cat             copies standard input to standard output
//   stdin-is-null   exit 0 when standard input is /dev/null (reads end at once), else 1
//   exit N          exits with code N
//   signal N        raises signal N (with the core limit raised to its maximum first)
//   stop            stops itself with SIGSTOP; once continued, reads standard input to its end
//                   and exits 7
//   sleep           sleeps for 60 seconds
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) ::_exit(3);
    p += w;
    n -= static_cast<size_t>(w);
  }
}
void line(const std::string& s) {
  std::string l = s + "\n";
  write_all(1, l.data(), l.size());
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report") {
    line(std::string("arg0:") + argv[0]);
    for (int i = 2; i < argc; ++i) line(std::string("arg:") + argv[i]);
    char cwd[4096];
    line(std::string("cwd:") + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));
    for (char** e = environ; e && *e; ++e) line(std::string("env:") + *e);
    std::vector<int> fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      int own = ::dirfd(d);
      while (dirent* ent = ::readdir(d)) {
        if (ent->d_name[0] == '.') continue;
        int fd = std::atoi(ent->d_name);
        if (fd != own) fds.push_back(fd);
      }
      ::closedir(d);
    }
    for (int fd : fds) line("fd:" + std::to_string(fd));
    struct sigaction sa;
    ::sigaction(SIGPIPE, nullptr, &sa);
    line(std::string("sigpipe:") + (sa.sa_handler == SIG_DFL ? "dfl" : sa.sa_handler == SIG_IGN ? "ign" : "handler"));
    sigset_t set;
    ::sigprocmask(SIG_BLOCK, nullptr, &set);
    for (int s = 1; s < 65; ++s)
      if (::sigismember(&set, s) == 1) line("blocked:" + std::to_string(s));
    line(std::string("pgid-is-pid:") + (::getpgrp() == ::getpid() ? "1" : "0"));
    line("uid:" + std::to_string(::getuid()));
    line("gid:" + std::to_string(::getgid()));
    gid_t groups[256];
    int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i) line("group:" + std::to_string(groups[i]));
    return 0;
  }
  if (mode == "both" && argc > 2) {
    size_t n = std::strtoull(argv[2], nullptr, 10);
    std::string piece(65536, 0);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 26);
    size_t sent = 0;
    while (sent < n) {
      size_t k = std::min(piece.size(), n - sent);
      write_all(1, piece.data(), k);
      write_all(2, piece.data(), k);
      sent += k;
    }
    return 0;
  }
  if (mode == "cat") {
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(0, buf, sizeof buf);
      if (r <= 0) return r == 0 ? 0 : 4;
      write_all(1, buf, static_cast<size_t>(r));
    }
  }
  if (mode == "stdin-is-null") {
    struct stat a, b;
    if (::fstat(0, &a) != 0 || ::stat("/dev/null", &b) != 0) return 2;
    return (a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode)) ? 0 : 1;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "signal" && argc > 2) {
    struct rlimit rl;
    ::getrlimit(RLIMIT_CORE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_CORE, &rl);
    int s = std::atoi(argv[2]);
    ::signal(s, SIG_DFL);
    ::raise(s);
    return 5;
  }
  if (mode == "stop") {
    ::raise(SIGSTOP);
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 7;
  }
  if (mode == "sleep") {
    ::sleep(60);
    return 0;
  }
  return 2;
}
