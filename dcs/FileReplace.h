// Replacing a file's whole content without a window in which it is half written: DCS and the
// user's earlier bindings must never see a truncated file.
#pragma once
#include <string>
#include <string_view>

namespace vorn::dcs {

struct ReplaceResult {
  enum class Step { Done, Open, Write };
  Step step = Step::Done;
  int error = 0;  // errno of the failed step
  bool ok() const { return step == Step::Done; }
};

// Writes data to a new file beside target (its name does not end like target's, so a program
// reading the folder by file ending skips it), syncs and closes it, then renames it over
// target. Step::Open when the new file cannot be created (a missing folder), Step::Write when
// a later step fails; on failure the new file is removed and target keeps its old content.
ReplaceResult ReplaceFileContent(const std::string& target, std::string_view data);

}  // namespace vorn::dcs
