// Files of another local user, for the saves that must not follow that user's links: a
// sticky world-writable folder like /tmp, and symbolic links in it that another user owns.
// Giving a file away takes root; without it the tests that need this skip.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorn::testing {

// A user id that no account of the machine needs to have.
inline constexpr uid_t kOtherUser = 54321;

// Why this process cannot make another user's files, or empty when it can.
inline std::string CannotActAsOtherUser() {
  if (::geteuid() != 0) return "needs root to make another user's files";
  const std::string probe =
      (std::filesystem::temp_directory_path() / ("vorn-other-user-" + std::to_string(::getpid()))).string();
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  std::filesystem::create_symlink("nowhere", probe, ec);
  const bool given = !ec && ::lchown(probe.c_str(), kOtherUser, kOtherUser) == 0;
  std::filesystem::remove(probe, ec);
  return given ? "" : "cannot give a file to user " + std::to_string(kOtherUser) + " here";
}

// A folder of `owner` with exactly `mode` (01777 is the mode of /tmp).
inline void MakeFolder(const std::string& path, mode_t mode, uid_t owner = ::geteuid()) {
  std::filesystem::create_directories(path);
  if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("cannot set up the folder " + path);
}

// link -> target, a symbolic link owned by `owner`.
inline void PlantLink(const std::string& link, const std::string& target, uid_t owner = kOtherUser) {
  std::filesystem::create_symlink(target, link);
  if (::lchown(link.c_str(), owner, owner) != 0) throw std::runtime_error("cannot give away the link " + link);
}

}  // namespace vorn::testing
