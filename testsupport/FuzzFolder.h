// The temporary folder of a fuzz driver, removed when the process ends however it ends.
// libFuzzer ends a run that crashes, times out or runs out of memory with _Exit, past every
// destructor and atexit handler, so the folder is removed by a child process that waits for
// the end of the fuzzer (the close of a pipe only the fuzzer holds) and then removes it.
// Header only: the fuzz builds link no test-support library.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::testing {

class FuzzFolder {
 public:
  // A new folder prefix-XXXXXX in the temporary folder; aborts when it cannot be had.
  explicit FuzzFolder(const std::string& prefix) {
    path_ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    int ends[2];
    if (!mkdtemp(path_.data()) || pipe2(ends, O_CLOEXEC) != 0) Abort("temporary folder");
    const pid_t child = fork();
    if (child < 0) Abort("the temporary folder's remover");
    if (child == 0) {
      // Its own session, so that a terminal's interrupt to the fuzzer leaves it to clean up.
      setsid();
      close(ends[1]);
      char byte;
      while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
      }
      execl("/bin/rm", "rm", "-rf", "--", path_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[0]);  // the write end stays open until the process ends, closed on exec
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] static void Abort(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }

  std::string path_;
};

}  // namespace vorn::testing
