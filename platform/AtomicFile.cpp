#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> temporaryCount{0};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file a path names once symbolic links are followed (a dangling link gives the path
// it points to, so that writing creates that file).
fs::path FollowLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

ReplaceResult ReplaceFileContent(const std::string& path, std::string_view data, FileSync sync) {
  const fs::path target = FollowLinks(path);
  struct stat old {};
  const bool existing = ::stat(target.c_str(), &old) == 0;
  if (existing && S_ISDIR(old.st_mode)) return {ReplaceResult::Step::Open, EISDIR};

  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // The temporary name is short whatever the target's, so only the target's own name can
  // be too long: that shows at once, as it would when opening the target itself.
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (target.filename().native().size() > static_cast<size_t>(nameMax > 0 ? nameMax : NAME_MAX))
    return {ReplaceResult::Step::Open, ENAMETOOLONG};
  const std::string prefix = (folder / ".vorn-").string();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = prefix + std::to_string(::getpid()) + "-" + std::to_string(temporaryCount++) + ".tmp";
    // A new file gets the usual mode less the umask; an existing file's mode is copied below.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return {ReplaceResult::Step::Open, errno};
  }
  if (fd < 0) return {ReplaceResult::Step::Open, EEXIST};

  int error = 0;
  if (!WriteAll(fd, data)) error = errno;
  if (error == 0 && existing) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only a privileged process may give the file away; it stays ours then.
    }
  }
  if (error == 0 && sync == FileSync::Flush && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return {ReplaceResult::Step::Write, error};
  }
  return {};
}

bool ReplaceFileText(const std::string& path, const std::string& text, FileSync sync) {
  std::error_code ec;
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  return ReplaceFileContent(path, text, sync).ok();
}

}  // namespace vorn
