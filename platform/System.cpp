#include "System.h"

#include <cstring>

#include <sys/utsname.h>

namespace vorn {

bool IsNative64Bit() {
  utsname names{};
  if (uname(&names) != 0) return sizeof(void*) == 8;
  const char* machine = names.machine;
  static const char* const k64[] = {"x86_64", "aarch64", "arm64", "ia64", "ppc64", "s390x", "riscv64", "loongarch64", "mips64", "sparc64"};
  for (const char* prefix : k64)
    if (std::strncmp(machine, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

}  // namespace vorn
