#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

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

// Why the link may not be followed, or empty when it may: the kernel's protected_symlinks
// rule, applied whatever the machine's setting. In a sticky world-writable folder (/tmp)
// another user could have planted the link to a file of ours, so there only a link of this
// user or of the folder's owner is followed.
std::string RefusalOf(const fs::path& link, const struct stat& linkStatus) {
  if (linkStatus.st_uid == ::geteuid()) return {};
  const fs::path folder = link.parent_path().empty() ? fs::path(".") : link.parent_path();
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0) {
    const int error = errno;
    return "the symbolic link " + link.string() + " is not followed: its folder cannot be examined (" +
           std::strerror(error) + ")";
  }
  const mode_t shared = S_ISVTX | S_IWOTH;
  if ((folderStatus.st_mode & shared) != shared || folderStatus.st_uid == linkStatus.st_uid) return {};
  return "the symbolic link " + link.string() +
         " is not followed: it lies in a sticky world-writable folder and belongs to neither this user nor "
         "the folder's owner";
}

// The file a path names once symbolic links are followed (a dangling link gives the path
// it points to, so that writing creates that file); each link of a chain is checked against
// its own folder, and the first that may not be followed ends the walk with `refusal`.
fs::path FollowLinks(fs::path path, std::string& refusal) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat linkStatus {};
    if (::lstat(path.c_str(), &linkStatus) != 0 || !S_ISLNK(linkStatus.st_mode)) break;
    refusal = RefusalOf(path, linkStatus);
    if (!refusal.empty()) break;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

std::string ReplaceResult::Why() const { return refusal.empty() ? std::strerror(error) : refusal; }

ReplaceResult ReplaceFileContent(const std::string& path, std::string_view data, FileSync sync) {
  std::string refusal;
  const fs::path target = FollowLinks(path, refusal);
  if (!refusal.empty()) return {ReplaceResult::Step::Open, EACCES, std::move(refusal)};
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
  if (::close(fd) != 0 && error == 0) error = errno;  // by hand: a late write error shows here
  if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return {ReplaceResult::Step::Write, error};
  }
  return {};
}

bool ReplaceFileText(const std::string& path, const std::string& text, FileSync sync, std::string* why) {
  std::error_code ec;
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const ReplaceResult written = ReplaceFileContent(path, text, sync);
  if (why && !written.ok()) *why = written.Why();
  return written.ok();
}

}  // namespace vorn
