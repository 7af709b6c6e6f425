// Another process (forked) that owns a vJoy device of the current world until it is killed.
#pragma once
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "VJoyDriver.h"

namespace vorn::testing {

class VJoyOtherOwner {
 public:
  // The pipe makes the constructor wait until the child has tried to acquire. The child writes '1'
  // or '0' and then sleeps in pause until killed. If no byte arrives, acquired stays false.
  explicit VJoyOtherOwner(unsigned id) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char ok = AcquireVJD(id) ? '1' : '0';
      (void)!write(fds[1], &ok, 1);
      pause();
      _exit(0);
    }
    close(fds[1]);
    char ok = '0';
    (void)!read(fds[0], &ok, 1);
    close(fds[0]);
    acquired_ = ok == '1';
  }
  ~VJoyOtherOwner() { Kill(); }
  VJoyOtherOwner(const VJoyOtherOwner&) = delete;
  VJoyOtherOwner& operator=(const VJoyOtherOwner&) = delete;

  // Reaps the child after SIGKILL. Resetting pid_ makes later calls, including the destructor's,
  // do nothing.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool acquired() const { return acquired_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool acquired_ = false;
};

}  // namespace vorn::testing
