// Paths that no whole-file reader may read: a folder, a FIFO without a writer, a device
// without end and a file past the readers' limit; and a bounded run of a call that a FIFO
// would block, so that such a test fails instead of hanging.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Wait.h"
#include "WholeFile.h"

namespace vorn::testing {

class HostileFiles {
 public:
  // Made inside dir, which must exist.
  explicit HostileFiles(const std::string& dir) : folder_(dir + "/folder"), fifo_(dir + "/fifo"), huge_(dir + "/huge") {
    std::filesystem::create_directory(folder_);
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo_);
    std::ofstream(huge_, std::ios::binary);
    // Sparse: past the limit without filling the disk.
    if (::truncate(huge_.c_str(), static_cast<off_t>(kWholeFileLimit) + 1) != 0) throw std::runtime_error("truncate " + huge_);
  }
  std::vector<std::string> Paths() const { return {folder_, fifo_, "/dev/zero", huge_}; }

  bool FinishesInTime(const std::function<void()>& call) const;

 private:
  std::string folder_, fifo_, huge_;
};

// Runs call on a thread of its own; if it has not returned after a long wait, the FIFO
// gets a writer, which lets a read blocked on it go on. false when it had to.
inline bool FinishesInTime(const std::function<void()>& call, const std::string& fifo) {
  std::atomic<bool> done{false};
  std::thread caller([&] {
    call();
    done = true;
  });
  const bool inTime = WaitFor([&] { return done.load(); }, 10000);
  if (!inTime) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  caller.join();
  return inTime;
}

inline bool HostileFiles::FinishesInTime(const std::function<void()>& call) const {
  return testing::FinishesInTime(call, fifo_);
}

}  // namespace vorn::testing
