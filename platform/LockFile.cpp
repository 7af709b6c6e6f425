#include "LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "UniqueFd.h"

namespace vorn {
namespace {

// Whether path still names the file open at fd.
bool StillNamed(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

int TakeLockFile(const std::string& path, int flags, unsigned mode, int tries) {
  // A file removed between the open and the lock is the one a holder let go of: the path
  // names a new one, which is opened afresh (the holders before cannot keep that up).
  for (int busy = 0, removed = 0; busy < tries && removed < 100;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | flags, static_cast<mode_t>(mode)));
    if (!fd) return -1;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      if (StillNamed(fd.get(), path)) return fd.release();
      ++removed;
      continue;
    }
    if (errno != EWOULDBLOCK) return -1;
    if (++busy < tries) ::usleep(1000);
  }
  errno = EWOULDBLOCK;
  return -1;
}

void RemoveLockFile(const std::string& path, int fd) {
  if (fd >= 0 && StillNamed(fd, path)) ::unlink(path.c_str());
}

}  // namespace vorn
