// Lock files that go with their holder: a file flock()ed exclusively while its holder lives
// and removed by the holder as it lets go. Whoever takes one makes sure that the file it has
// locked is still the one its path names, so that a file removed meanwhile by the holder
// before (whose lock that taker then had) never counts.
#pragma once
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// Opens path (made with mode when missing; flags adds open flags such as O_NOFOLLOW) and
// locks it exclusively without waiting, trying `tries` times a millisecond apart (a shared
// probe of another process holds it for an instant). The descriptor, or -1 with errno
// (EWOULDBLOCK: another process holds it).
int TakeLockFile(const std::string& path, int flags, unsigned mode, int tries = 1);

// Removes path if it still names the file that fd holds locked: to be called before the
// holder closes fd, since once it is closed the lock may be another's, on a file of its own.
void RemoveLockFile(const std::string& path, int fd);

}  // namespace vorn

#pragma GCC visibility pop
