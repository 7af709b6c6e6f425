// inotify that can be made to fail, as it does once the user's instances or watches are used
// up. The test binary defines inotify_init1 itself (InotifyRefusal.cpp, built in by
// vorn_refusable_inotify), which puts it before the C library's for every library of the
// process; it passes through unless refused.
#pragma once

namespace vorn::testing::inotify {

// From now inotify_init1 fails with EMFILE (refused true), or works again (false).
void Refuse(bool refused);
// How many times inotify_init1 has been called.
unsigned long Calls();

}  // namespace vorn::testing::inotify
