#include "DCSDefaultEvents.h"

#include <sys/stat.h>

#include "CodePage.h"
#include "DefaultEventsTexts.h"
#include "FileName.h"
#include "AtomicFile.h"
#include "Guid.h"
#include "WholeFile.h"

namespace vorn::dcs {
namespace {

bool SameFile(const struct stat& source, const std::string& target) {
  struct stat st;
  return stat(target.c_str(), &st) == 0 && st.st_dev == source.st_dev &&
         st.st_ino == source.st_ino;
}

}  // namespace

int DCSDefaultEvents::Fail(const char* utf8Text) {
  last_error_ = Utf8ToAnsi(utf8Text);
  return -1;
}

int DCSDefaultEvents::ResetDefaultEvents(const std::string& inputDir,
                                         const DefaultEventFileMap& devices) {
  if (inputDir.empty()) return Fail(texts::kInputDirEmpty);
  for (const auto& [guidText, device] : devices) {
    if (device.Name.empty()) return Fail(texts::kNameEmpty);
    // Name and key become the file name: neither may lead out of the input folder.
    if (!IsPlainFileName(device.Name)) return Fail(texts::kNameInvalid);
    if (!ParseGuidText(guidText, nullptr)) return Fail(texts::kKeyInvalid);
    const std::string target = inputDir + device.Name + " {" + guidText + "}.diff.lua";

    std::string content;
    struct stat source {};
    // A default file is a few kilobytes; what cannot be one does not open.
    WholeFileResult read = ReadWholeFile(device.File, content, kWholeFileLimit, &source);
    if (read.step == WholeFileResult::Step::Open) return Fail(texts::kSourceOpenFailed);
    if (read.step == WholeFileResult::Step::Read) return Fail(texts::kSourceReadFailed);
    // The default is already in place; rewriting it through a new file changes nothing.
    if (SameFile(source, target)) continue;

    ReplaceResult written = ReplaceFileContent(target, content);
    if (written.step == ReplaceResult::Step::Open) return Fail(texts::kTargetOpenFailed);
    if (written.step == ReplaceResult::Step::Write) return Fail(texts::kTargetWriteFailed);
  }
  return 0;
}

}  // namespace vorn::dcs

namespace {
// Built while the library loads; never deleted.
vorn::dcs::DCSDefaultEvents* const theDefaultEvents = new vorn::dcs::DCSDefaultEvents;
}  // namespace

VornDefaultEvents* NewVornDefaultEvents(const std::string& simulator) {
  return simulator == "DCS" ? theDefaultEvents : nullptr;
}
