// Facts about the running system.
#pragma once

namespace vorn {

// True when the machine's own processor architecture is 64-bit (whatever this process was
// built for), as the kernel reports it.
bool IsNative64Bit();

}  // namespace vorn
