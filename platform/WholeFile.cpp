/*
 * Reads a whole regular file into content, up to limit bytes, and reports which step failed with
 * its errno. On any failure content is left empty, and identity, when given, receives the file's
 * fstat taken at open.
 */
#include "WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "UniqueFd.h"

namespace vorn {
namespace {

WholeFileResult Failed(WholeFileResult::Step step, int error, std::string& content) {
  content.clear();
  return {step, error};
}

}  // namespace

WholeFileResult ReadWholeFile(const std::string& path, std::string& content, size_t limit,
                              struct stat* identity) {
  using Step = WholeFileResult::Step;
  content.clear();
  // Without O_NONBLOCK opening a FIFO waits for a writer; regular files ignore the flag.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return Failed(Step::Open, errno, content);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Failed(Step::Open, errno, content);
  // A folder or other non-regular node is refused before any read: EISDIR for a folder, EINVAL
  // otherwise.
  if (!S_ISREG(st.st_mode)) return Failed(Step::Open, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, content);
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
    return Failed(Step::Open, EFBIG, content);
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(Step::Read, errno, content);
    }
    // The file may grow after fstat, so each chunk is checked against the room left: with limit
    // 100, 90 bytes held and 20 read, this gives EFBIG.
    if (static_cast<size_t>(n) > limit - content.size()) return Failed(Step::Read, EFBIG, content);
    content.append(buffer, static_cast<size_t>(n));
  }
  // The stat is the one taken at open, before the reads.
  if (identity) *identity = st;
  return {};
}

}  // namespace vorn
