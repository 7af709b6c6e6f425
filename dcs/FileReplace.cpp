/*
 * Replaces a file by writing a uniquely named temporary file beside it and renaming that over the
 * target. CreateTemp builds the name from the process id and a counter shared by all threads, and
 * opens it with O_EXCL so an existing file is never reused. WriteAll loops over short and
 * interrupted writes.
 */
#include "FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace vorn::dcs {
namespace {

std::atomic<unsigned> tempCounter{0};

// Creates target + ".tmp-<pid>-<n>", a name no other writer uses; -1 with errno on failure.
int CreateTemp(const std::string& target, std::string& tempPath) {
  // Only EEXIST retries, at most 100 times; after the last try errno still reads EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = target + ".tmp-" + std::to_string(getpid()) + "-" +
               std::to_string(tempCounter.fetch_add(1));
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ReplaceResult ReplaceFileContent(const std::string& target, std::string_view data) {
  std::string tempPath;
  int fd = CreateTemp(target, tempPath);
  if (fd < 0) return {ReplaceResult::Step::Open, errno};

  int error = 0;
  if (!WriteAll(fd, data) || fsync(fd) != 0) error = errno;
  // Only the first failure's errno is kept.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(tempPath.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(tempPath.c_str());
    return {ReplaceResult::Step::Write, error};
  }
  return {};
}

}  // namespace vorn::dcs
