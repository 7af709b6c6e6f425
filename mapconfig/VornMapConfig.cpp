#include "VornMapConfig.h"

#include <tinyxml.h>

#include <cerrno>
#include <mutex>

#include "CodePage.h"
#include "MapConfigTexts.h"
#include "MapXmlReader.h"
#include "MapXmlWriter.h"
#include "WholeFile.h"
#include "XmlFile.h"

namespace vorn::mapconfig {
namespace {

// Serialises every operation but GetLastError. Re-entrant: a visitor may call the store.
// Never destroyed, so that the store stays usable while the process exits.
std::recursive_mutex& ConfigLock = *new std::recursive_mutex;

// The last failure's text in the ANSI code page. It has a lock of its own so that
// GetLastError never waits for a running operation.
std::mutex LastErrorLock;
std::string& LastErrorText = *new std::string;

void SetLastErrorText(std::string text) {
  std::lock_guard<std::mutex> hold(LastErrorLock);
  LastErrorText = std::move(text);
}

int Fail(std::string text) {
  SetLastErrorText(std::move(text));
  return -1;
}

int Fail(const char* utf8Text) { return Fail(Utf8ToAnsi(utf8Text)); }

// path + "打开失败!" + the parser's description, and why for a file too large to read.
int FailOpen(const std::string& path, const TiXmlDocument& doc, int openError) {
  std::string text = path + Utf8ToAnsi(texts::kOpenFailed) + doc.ErrorDesc();
  if (openError == EFBIG) text += std::string(": ") + texts::kTooLarge;
  return Fail(std::move(text));
}

VornMapConfig* Instance() {
  static VornMapConfig* const object = new VornMapConfig;
  return object;
}

// Built while the library loads.
[[maybe_unused]] VornMapConfig* const loaded = Instance();

}  // namespace

VornMapConfig::VornMapConfig() {
  std::lock_guard<std::recursive_mutex> hold(ConfigLock);
  config_.Clear();
}

int VornMapConfig::ReadConfigVersion(std::string path, std::string& fileVersion,
                                     std::string& libraryVersion) {
  std::lock_guard<std::recursive_mutex> hold(ConfigLock);
  TiXmlDocument doc;
  int openError = 0;
  if (!LoadXmlFile(path, doc, &openError)) return FailOpen(path, doc, openError);
  const TiXmlElement* file = nullptr;
  if (const char* failure = FindFileElement(doc, file)) return Fail(failure);
  const char* version = file->Attribute("version");
  fileVersion = version ? version : "";
  libraryVersion = texts::kMappingFileVersion;
  return 0;
}

int VornMapConfig::LoadMapConfig(std::string path) {
  std::lock_guard<std::recursive_mutex> hold(ConfigLock);
  // Emptied first: a failed load never leaves the previous configuration behind.
  config_.Clear();
  TiXmlDocument doc;
  int openError = 0;
  if (!LoadXmlFile(path, doc, &openError)) return FailOpen(path, doc, openError);
  if (const char* failure = ReadMapDocument(doc, config_)) return Fail(failure);
  return 0;
}

int VornMapConfig::SaveMapConfig(std::string path) {
  std::lock_guard<std::recursive_mutex> hold(ConfigLock);
  SetLastErrorText({});
  std::string& text = saved_text_;
  if (const char* failure = PrintMapDocument(config_, text)) return Fail(failure);
  const std::string failed = path + Utf8ToAnsi(texts::kSaveFailed);
  // A file that no load would read is not written.
  if (text.size() > kWholeFileLimit) {
    const std::string size = std::to_string(text.size());
    std::string().swap(text);  // no room that large is kept
    return Fail(failed + texts::kTooLarge + " (" + size + " bytes)");
  }
  std::string why;
  if (!ReplaceFile(path, text, &why)) return Fail(failed + why);
  return 0;
}

int VornMapConfig::AccessMapConfig(MapConfigVisitor visitor) {
  std::lock_guard<std::recursive_mutex> hold(ConfigLock);
  GlobalArgSettings& g = config_.GlobalArg;
  return visitor(g.char_genrate, g.pulse_duration, g.mouse_sensitivity, g.keyboard_layout,
                 g.flight_platform, g.aircraft_name, config_.V_Device, config_.V_AxisMap,
                 config_.V_AxisEvent, config_.V_ButtonEvent, config_.V_CapEvent);
}

std::string VornMapConfig::GetLastError() {
  std::lock_guard<std::mutex> hold(LastErrorLock);
  return LastErrorText;
}

}  // namespace vorn::mapconfig

MapConfig* NewMapConfig() { return vorn::mapconfig::Instance(); }
