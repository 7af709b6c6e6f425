// How the Linux backends tell a system call that failed: the call (with what it was made on),
// then its errno's text, "open /dev/hidraw3: Permission denied".
#pragma once
#include <cstring>
#include <string>

namespace vorn::linuxhid {

inline std::string OsErrorText(const std::string& call, int error) { return call + ": " + std::strerror(error); }

}  // namespace vorn::linuxhid
