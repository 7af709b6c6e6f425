#include "ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Clock.h"
#include "UniqueFd.h"

extern char** environ;

namespace vorn {
namespace {

// Reaps children that outlived their run. One thread, started when the first such child is
// handed over and ending by itself once none is left; joined before a new one starts and at
// exit.
class Reaper {
 public:
  ~Reaper() {
    std::unique_lock<std::mutex> guard(lock_);
    stopping_ = true;
    guard.unlock();
    if (thread_.joinable()) thread_.join();
  }

  void Add(pid_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.push_back(pid);
    if (running_ || stopping_) return;
    if (thread_.joinable()) thread_.join();  // a finished run of the loop
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
  }

  size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return pending_.size();
  }

 private:
  void Loop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        std::erase_if(pending_, [](pid_t pid) {
          int status = 0;
          pid_t r = waitpid(pid, &status, WNOHANG);
          return r == pid || (r < 0 && errno != EINTR);  // ended, or not ours to wait for
        });
        if (pending_.empty() || stopping_) {
          running_ = false;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::mutex lock_;
  std::vector<pid_t> pending_;  // guarded by lock_
  bool running_ = false;        // guarded by lock_
  bool stopping_ = false;       // guarded by lock_
  std::thread thread_;          // started and joined under lock_ (or in the destructor)
};

Reaper& TheReaper() {
  static Reaper reaper;
  return reaper;
}

// The run's limit is on the system's clock (ClockMs), as every time-out is, so a test that
// stands the clock still is never cut short by a slow machine. A wait looks at the clock at
// least this often.
constexpr uint32_t kClockLookMs = 10;

struct Deadline {
  uint32_t start;
  uint32_t waitMs;
  uint32_t RemainingMs() const {
    uint32_t passed = ClockMs() - start;
    return passed < waitMs ? waitMs - passed : 0;
  }
};

// Reads the capture pipe until its end or the deadline. False when no byte came.
bool ReadCapture(int fd, const Deadline& deadline, size_t limit, std::string& output) {
  bool any = false;
  char buffer[4096];
  for (;;) {
    const uint32_t left = deadline.RemainingMs();
    if (left == 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min(left, kClockLookMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    if (ready < 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    size_t keep = std::min(static_cast<size_t>(n), limit - std::min(limit, output.size()));
    output.append(buffer, keep);
  }
  return any;
}

// Waits for the child until the deadline; true when it ended (and is reaped).
bool WaitChild(pid_t pid, const Deadline& deadline, int& status) {
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // someone else reaped it
    if (r == 0 && deadline.RemainingMs() == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    char c = commandLine[i];
    if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
      current += '"';
      inArg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(current);
  return args;
}

ProcessResult RunProcess(const ProcessOptions& options) {
  ProcessResult result;
  const Deadline deadline{ClockMs(), options.waitMs};

  UniqueFd captureRead, captureWrite;
  if (options.capture) {
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      result.status = ProcessResult::Status::PipeFailed;
      result.error = errno;
      return result;
    }
    captureRead.reset(pipeFds[0]);
    captureWrite.reset(pipeFds[1]);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture)
    posix_spawn_file_actions_adddup2(&setup.actions, captureWrite.get(), 1);
  else
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingFolder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever the host
  // process (Node ignores SIGPIPE) has set.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attr, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attr, &signals);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = options.args.empty() ? std::vector<std::string>{options.program} : options.args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = posix_spawn(&result.pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  captureWrite.reset();  // the child's now: the read ends when the child's end closes
  if (rc != 0) {
    result.status = ProcessResult::Status::StartFailed;
    result.error = rc;
    result.pid = -1;
    return result;
  }

  if (options.capture) {
    if (!ReadCapture(captureRead.get(), deadline, options.captureLimit, result.output))
      result.status = ProcessResult::Status::ReadFailed;
    captureRead.reset();
  }

  result.exited = WaitChild(result.pid, deadline, result.exitStatus);
  if (!result.exited) TheReaper().Add(result.pid);
  return result;
}

size_t UnreapedChildren() { return TheReaper().Count(); }

}  // namespace vorn
