#include "System.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "CodePage.h"

namespace vorn {
namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable file name of a process, "" when it cannot be told (kernel threads).
std::string ExecutableName(const std::string& pid) {
  char target[4096];
  ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    // A replaced or removed executable keeps its name with this mark.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return BaseName(path);
  }
  std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(cmdline, first, '\0');
  return BaseName(first);
}

}  // namespace

bool IsNative64Bit() {
  utsname names{};
  if (uname(&names) != 0) return sizeof(void*) == 8;
  const char* machine = names.machine;
  static const char* const k64[] = {"x86_64", "aarch64", "arm64", "ia64", "ppc64", "s390x", "riscv64", "loongarch64", "mips64", "sparc64"};
  for (const char* prefix : k64)
    if (std::strncmp(machine, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

WindowsVersion EmulatedWindowsVersion() {
  WindowsVersion version;
  const char* setting = std::getenv("VORN_WINDOWS_VERSION");
  if (!setting || !*setting) return version;
  unsigned major = 0, minor = 0, sp = 0;
  char tail = 0;
  int n = std::sscanf(setting, "%u.%u.%u%c", &major, &minor, &sp, &tail);
  if ((n != 2 && n != 3) || major > 0xFFFF || minor > 0xFFFF || sp > 0xFFFF) return version;
  return {static_cast<uint16_t>(major), static_cast<uint16_t>(minor), static_cast<uint16_t>(n == 3 ? sp : 0)};
}

bool FindProcessByName(const std::string& exeName) {
  const std::string wanted = AsciiLower(AnsiToUtf8(exeName));
  if (wanted.empty()) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;  // process folders only
    if (AsciiLower(ExecutableName(name)) == wanted) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool DeleteFileOrFolder(const std::string& ansiPath) {
  const std::string path = AnsiPathToNative(ansiPath);
  if (path.empty()) return false;
  std::error_code ec;
  std::uintmax_t removed = std::filesystem::remove_all(path, ec);
  return !ec && removed > 0 && removed != static_cast<std::uintmax_t>(-1);
}

}  // namespace vorn
