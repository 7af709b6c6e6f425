// Reading a file whole, for every file a library reads at once (lists, maps, command files,
// the registry file). Only a regular file is read: a folder, a FIFO or a device is refused
// without waiting on it, and so is a file larger than the caller's limit, so that no input
// blocks the caller or exhausts its memory. Paths are native (UTF-8). Thread-safe.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// A generous limit for the files of people's own making.
inline constexpr size_t kWholeFileLimit = size_t{64} << 20;

struct WholeFileResult {
  // Open: the file cannot be opened, is no regular file or is larger than the limit;
  // Read: a read failed (or the file grew past the limit while being read).
  enum class Step { Done, Open, Read };
  Step step = Step::Done;
  int error = 0;  // errno of the failure: EISDIR for a folder, EINVAL for other non-regular
                  // files, EFBIG for a file over the limit
  bool ok() const { return step == Step::Done; }
};

// The file's whole content into content (empty on failure). identity, when given,
// receives the status of the file that was read.
WholeFileResult ReadWholeFile(const std::string& path, std::string& content, size_t limit,
                              struct stat* identity = nullptr);

}  // namespace vorn

#pragma GCC visibility pop
