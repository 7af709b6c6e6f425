// Helpers for tests of the message pipe and its users: a private pipe folder, child
// processes with bounded waits.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "TimeLimit.h"
#include "Wait.h"

extern char** environ;

namespace vorn::testing {

// A socket file as a server leaves it when it dies: bound, never listened on, closed.
inline void LeaveStaleSocket(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(s);
}

// A program of build/bin (VORN_BIN) run as a child with the test's environment plus extraEnv.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args = {},
               const std::vector<std::string>& extraEnv = {}) {
    const char* bin = std::getenv("VORN_BIN");
    std::string path = std::string(bin ? bin : ".") + "/" + program;
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore(extraEnv);
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);  // earlier entries win
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Waits at most timeoutMs (stretched on sanitizer builds: the thread sanitizer holds every
  // process a second as it exits) for the child to end; true with its wait status if it did.
  bool WaitExit(int timeoutMs, int& status) {
    if (pid_ <= 0) return false;
    if (exited_) {
      status = status_;
      return true;
    }
    bool done = WaitFor([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, timeoutMs);
    if (done) {
      exited_ = true;
      status = status_;
    }
    return done;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// The exit code of a wait status, or -1 when the child did not exit normally.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace vorn::testing
