// Programs of the build run as children of a test.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Wait.h"

extern char** environ;

namespace vorn::testing {

// A program of the build's output folder (VORN_BIN).
inline std::string BinProgram(const std::string& name) {
  const char* bin = std::getenv("VORN_BIN");
  return std::string(bin ? bin : ".") + "/" + name;
}

// A program of build/bin (VORN_BIN) run as a child with the test's environment plus extraEnv.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args = {},
               const std::vector<std::string>& extraEnv = {}) {
    std::string path = BinProgram(program);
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
