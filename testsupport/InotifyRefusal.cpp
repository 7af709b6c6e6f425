/*
 * Overrides inotify_init1 for the whole process: every call is counted, and while Refuse(true)
 * holds each fails with EMFILE; otherwise it goes on to the next definition dlsym finds.
 */
#include "InotifyRefusal.h"

#include <dlfcn.h>
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> refusing{false};
std::atomic<unsigned long> calls{0};

}  // namespace

namespace vorn::testing::inotify {

void Refuse(bool refused) { refusing = refused; }
unsigned long Calls() { return calls.load(); }

}  // namespace vorn::testing::inotify

#pragma GCC visibility push(default)  // seen by every library of the process
extern "C" int inotify_init1(int flags) {
  ++calls;
  if (refusing.load()) {
    errno = EMFILE;
    return -1;
  }
  using Fn = int (*)(int);
  // Looked up once, by the first call that is not refused.
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "inotify_init1"));
  return next(flags);
}
#pragma GCC visibility pop
