// Whole-file replacements. A replacement is written to a hidden temporary file
// beside the target (".vorn-<pid>-<n>.tmp": short, so that every name that fits can be
// written, and no reader of the folder takes it for a file of the target's kind), synced,
// and renamed over the target: a reader sees the old or the new content, never a mix, and
// on any failure the old content stays. Paths are native (UTF-8). Thread-safe.
#pragma once
#include <string>
#include <string_view>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

struct ReplaceResult {
  enum class Step { Done, Open, Write };
  Step step = Step::Done;
  int error = 0;  // errno of the failed step
  bool ok() const { return step == Step::Done; }
};

// Whether a replacement reaches the disk before it is renamed over the target. A file that
// only shows a live state, rewritten many times a second, skips the flush: readers still
// see the old or the new content, only a crash of the machine may lose the last writes.
enum class FileSync { Flush, NoFlush };

// Replaces the file's content. A symbolic link is written through to its target; an
// existing file keeps its mode (and its owner where the process may set it). Step::Open when
// the temporary file cannot be created (a missing folder, the target is a folder),
// Step::Write for a later failure; the temporary file is removed on failure.
ReplaceResult ReplaceFileContent(const std::string& path, std::string_view data, FileSync sync = FileSync::Flush);

// ReplaceFileContent that first creates the file's folder when it is missing.
bool ReplaceFileText(const std::string& path, const std::string& text, FileSync sync = FileSync::Flush);

}  // namespace vorn

#pragma GCC visibility pop
