// Programs run as children of a test or a benchmark.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Wait.h"

extern char** environ;

namespace vorn::testing {

// A program of the build's output folder (VORN_BIN); a name with a '/' is a path as it is.
inline std::string BinProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* bin = std::getenv("VORN_BIN");
  return std::string(bin ? bin : ".") + "/" + name;
}

// A program (BinProgram) run as a child with this process's environment, extraEnv's
// variables in place of the same names, its standard error to errorFile when one is named.
// It dies with the thread that started it (SIGKILL) and is stopped when the object goes:
// SIGTERM, then SIGKILL if it has not ended in 3 s.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args = {},
               const std::vector<std::string>& extraEnv = {}, const std::string& errorFile = "") {
    // Everything the child needs is made before the fork: it only calls exec.
    const std::string path = BinProgram(program);
    std::vector<std::string> argStore{path}, envStore(extraEnv);
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (char** e = environ; *e; ++e) {
      const std::string name(*e, std::strcspn(*e, "="));
      if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& o) { return o.rfind(name + "=", 0) == 0; }))
        envStore.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // The exec's failure comes back through a pipe that a successful exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    const int error_fd = errorFile.empty() ? -1 : ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int error = ESRCH;  // the parent went before the line above
      if (error_fd >= 0) ::dup2(error_fd, 2);
      if (::getppid() == parent) {
        ::execve(path.c_str(), argv.data(), envp.data());
        error = errno;
      }
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::close(report[1]);
    if (error_fd >= 0) ::close(error_fd);
    int error = 0;
    ssize_t got = 0;
    do got = pid_ > 0 ? ::read(report[0], &error, sizeof error) : 0;
    while (got < 0 && errno == EINTR);
    if (got > 0) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    ::close(report[0]);
  }
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0 || exited_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }
  // Waits at most timeoutMs (stretched on sanitizer builds: the thread sanitizer holds every
  // process a second as it exits) for the child to end; true with its wait status if it did.
  bool WaitExit(int timeoutMs, int& status) {
    if (pid_ <= 0) return false;
    if (!WaitFor([&] { return !Running(); }, timeoutMs)) return false;
    status = status_;
    return true;
  }
  bool WaitExit(int timeoutMs) {
    int status = 0;
    return WaitExit(timeoutMs, status);
  }
  void Stop() {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    if (WaitExit(3000)) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    exited_ = true;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// The exit code of a wait status, or -1 when the child did not exit normally.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace vorn::testing
