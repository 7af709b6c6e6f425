#include "DCSDefaultEvents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CodePage.h"
#include "DefaultEventsTexts.h"
#include "FileName.h"
#include "AtomicFile.h"
#include "Guid.h"

namespace vorn::dcs {
namespace {

enum class ReadResult { Done, OpenFailed, ReadFailed };

// The whole of path into content; identity receives the file's device and inode.
ReadResult ReadWholeFile(const std::string& path, std::string& content, struct stat& identity) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::OpenFailed;
  ReadResult result = fstat(fd, &identity) == 0 ? ReadResult::Done : ReadResult::ReadFailed;
  content.clear();
  char buffer[65536];
  while (result == ReadResult::Done) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) result = ReadResult::ReadFailed;
      continue;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return result;
}

bool SameFile(const struct stat& source, const std::string& target) {
  struct stat st;
  return stat(target.c_str(), &st) == 0 && st.st_dev == source.st_dev &&
         st.st_ino == source.st_ino;
}

}  // namespace

int DCSDefaultEvents::Fail(const char* utf8Text) {
  lastError_ = Utf8ToAnsi(utf8Text);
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
    switch (ReadWholeFile(device.File, content, source)) {
      case ReadResult::OpenFailed: return Fail(texts::kSourceOpenFailed);
      case ReadResult::ReadFailed: return Fail(texts::kSourceReadFailed);
      case ReadResult::Done: break;
    }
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
