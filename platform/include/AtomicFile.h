// Whole-file replacements. A replacement is written to a hidden temporary file
// beside the target (".vorn-<pid>-<n>.tmp": short, so that every name that fits can be
// written, and no reader of the folder takes it for a file of the target's kind), synced,
// and renamed over the target: a reader sees the old or the new content, never a mix, and
// on any failure the old content stays. Paths are native (UTF-8). Thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

struct ReplaceResult {
  enum class Step { Done, Open, Write };
  ReplaceResult() = default;
  ReplaceResult(Step s, int e, std::string why = {}) : step(s), error(e), refusal(std::move(why)) {}
  Step step = Step::Done;
  int error = 0;        // errno of the failed step
  std::string refusal;  // a link that is not followed: which, and why (error is EACCES)
  bool ok() const { return step == Step::Done; }
  // What went wrong, for a message: the refusal, or the system's text for error.
  std::string Why() const;
};

// Whether a replacement reaches the disk before it is renamed over the target. A file that
// only shows a live state, rewritten many times a second, skips the flush: readers still
// see the old or the new content, only a crash of the machine may lose the last writes.
enum class FileSync { Flush, NoFlush };

// Replaces the file's content. A symbolic link is written through to its target where the
// kernel's protected_symlinks rule lets this user follow it, whatever the machine's setting:
// in a sticky world-writable folder only a link of this user or of the folder's owner, each
// link of a chain against its own folder; any other is refused (Step::Open, EACCES, the
// refusal naming the link) and nothing is written. An existing file keeps its mode (and its
// owner where the process may set it). Step::Open when the temporary file cannot be created
// (a missing folder, the target is a folder), Step::Write for a later failure; the temporary
// file is removed on failure.
ReplaceResult ReplaceFileContent(const std::string& path, std::string_view data, FileSync sync = FileSync::Flush);

// ReplaceFileContent that first creates the file's folder when it is missing; why, when
// given, receives what went wrong.
bool ReplaceFileText(const std::string& path, const std::string& text, FileSync sync = FileSync::Flush,
                     std::string* why = nullptr);

}  // namespace vorn

#pragma GCC visibility pop
