// Facts about the running system and the few things done to it directly: the bitness, the
// Windows version the system presents itself as, process lookup and file deletion.
#pragma once
#include <cstdint>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// True when the machine's own processor architecture is 64-bit (whatever this process was
// built for), as the kernel reports it.
bool IsNative64Bit();

struct WindowsVersion {
  uint16_t major = 10;
  uint16_t minor = 0;
  uint16_t service_pack = 0;
};

// The Windows version that callers see: 10.0 with service pack 0, unless the environment
// variable VORN_WINDOWS_VERSION gives "MAJOR.MINOR" or "MAJOR.MINOR.SERVICEPACK" (read at
// every call; a malformed setting is ignored).
WindowsVersion EmulatedWindowsVersion();

// True when a running process's executable file name (without its folder) equals exeName,
// compared without regard to ASCII case. The name is in the ANSI code page. The executable
// is the target of /proc/PID/exe (the kernel's comm is cut at 15 characters), or the first
// word of the command line where that link cannot be read (another user's process).
bool FindProcessByName(const std::string& exeName);

// Deletes a file, or a folder with everything in it, named in the ANSI code page. Nothing
// asks and nothing goes to a recycle bin. False when nothing was deleted: an empty path (as
// from a failed conversion), a missing one, or an error part-way.
bool DeleteFileOrFolder(const std::string& ansiPath);

}  // namespace vorn

#pragma GCC visibility pop
