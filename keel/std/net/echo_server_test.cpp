// The example server (examples/echo_server.cpp) as a real process on loopback: curl against
// its HTTP side, and 200 concurrent connections whose every byte must come back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/net/mod.hpp"

using namespace keel::prelude;
using keel::core::time::Duration;
using keel::std::net::TcpStream;
using keel::std::sys::unix::net::Shutdown;

namespace {
// Runs `echo_server serve 127.0.0.1:0` and reads the address it prints; killed at the end.
class Server {
 public:
  // Port 0 lets the kernel pick a free port, so the real address has to come back through the
  // pipe. If a step fails, `addr_` stays empty, which is what the tests assert on.
  Server() {
    int out[2];
    // Close-on-exec keeps the original pipe descriptors out of the server. The copy that `dup2`
    // puts on descriptor 1 lacks the flag and so survives `execl`.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const char* path = KEEL_BINARY_DIR "/echo_server";
      execl(path, path, "serve", "127.0.0.1:0", static_cast<char*>(nullptr));
      // Reached only when `execl` fails; `_exit` skips the exit handlers and stdio flushing
      // inherited from the test process.
      _exit(127);
    }
    // Without this the parent would hold a write end itself, and `fgets` would never see end of
    // file if the child died silently.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[128] = {};
    if (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
      ::std::string s = line;
      if (s.rfind("listening on ", 0) == 0) addr_ = s.substr(13, s.size() - 14);
    }
    if (f != nullptr) fclose(f);
  }
  ~Server() {
    // The guard matters: `kill(-1, ...)` would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const ::std::string& addr() const { return addr_; }

 private:
  pid_t pid_ = -1;
  ::std::string addr_;
};

::std::string run(const ::std::string& cmd) {
  ::std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
}  // namespace

TEST(EchoServer, AnswersCurlAndItsOwnClient) {
  Server server;
  ASSERT_FALSE(server.addr().empty()) << "the server did not start";
  if (system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  ::std::string page = run("curl -s -m 10 http://" + server.addr() + "/some/path");
  EXPECT_EQ(page, "keel echo server\nrequest: GET /some/path HTTP/1.1\n");
  ::std::string head = run("curl -s -m 10 -I http://" + server.addr() + "/");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  // `-I` sends HEAD, so the body would be 17 bytes for the first line and 25 for "request: HEAD /
  // HTTP/1.1" with its newline: 42.
  EXPECT_NE(head.find("Content-Length: 42\r\n"), ::std::string::npos) << head;
  ::std::string echoed = run(::std::string(KEEL_BINARY_DIR) + "/echo_server client " + server.addr() + " 'echo me'");
  EXPECT_EQ(echoed, "echo me");
}

TEST(EchoServer, TwoHundredConcurrentConnectionsEchoEveryByte) {
  Server server;
  ASSERT_FALSE(server.addr().empty()) << "the server did not start";
  constexpr int CLIENTS = 200;
  constexpr size_t SIZE = 32 * 1024;
  ::std::atomic<int> good{0};
  ::std::vector<::std::string> failures(CLIENTS);
  ::std::vector<::std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c) {
    // `c` is copied because the loop changes it. Each thread writes only its own element of the
    // presized `failures`, so no lock is needed.
    threads.emplace_back([&, c] {
      ::std::string data(SIZE, '\0');
      // The pattern differs between clients, so bytes crossing connections show up: for i = 2,
      // client 0 has 6 and client 1 has 13.
      for (size_t i = 0; i < SIZE; ++i) data[i] = static_cast<char>((i * 131 + static_cast<size_t>(c) * 7) & 0xff);
      data[0] = 'x';  // never looks like an HTTP request
      auto s = TcpStream::connect(Str(server.addr().data(), server.addr().size()));
      if (s.is_err()) {
        failures[c] = "connect failed";
        return;
      }
      (void)s->set_read_timeout(Duration::from_secs(20));
      (void)s->set_write_timeout(Duration::from_secs(20));
      ::std::thread writer([&] {
        (void)s->write_all(Slice<const u8>(reinterpret_cast<const u8*>(data.data()), data.size()));
        (void)s->shutdown(Shutdown::Write);
      });
      // Reading runs beside the writer, since sending everything first could stall once the socket
      // buffers fill in both directions. `read_to_end` needs the server to close its side after
      // the write shutdown.
      Vec<u8> back;
      auto r = s->read_to_end(back);
      // Joined before the result is looked at, because the writer still uses `data` and `s`.
      writer.join();
      if (r.is_err()) failures[c] = "read failed";
      else if (back.len() != SIZE || ::memcmp(back.data(), data.data(), SIZE) != 0)
        failures[c] = "echo differs (" + ::std::to_string(back.len()) + " bytes)";
      else ++good;
    });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < CLIENTS; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
  EXPECT_EQ(good.load(), CLIENTS);
}
