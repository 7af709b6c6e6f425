// Whole-file reads and replacements for small state files that several processes share:
// a replacement is written to a temporary file beside the target and renamed over it, so a
// reader sees the old or the new content, never a mix. Paths are native (UTF-8).
#pragma once
#include <string>

namespace vorn {

// False when the file cannot be opened or read.
bool ReadFileText(const std::string& path, std::string& text);
// Creates the file's folder when missing. False when the file cannot be written.
bool ReplaceFileText(const std::string& path, const std::string& text);

}  // namespace vorn
