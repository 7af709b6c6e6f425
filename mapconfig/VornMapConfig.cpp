#include "VornMapConfig.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "CodePage.h"
#include "MapConfigErrorPlace.h"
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

// The last failure's text in the ANSI code page, and where it was found. They have a lock of
// their own so that GetLastError never waits for a running operation.
std::mutex LastErrorLock;
std::string& LastErrorText = *new std::string;
MapConfigErrorPlace& LastErrorPlace = *new MapConfigErrorPlace;

void SetLastError(std::string text, MapConfigErrorPlace place = {}) {
  std::lock_guard<std::mutex> hold(LastErrorLock);
  LastErrorText = std::move(text);
  LastErrorPlace = std::move(place);
}

int Fail(std::string text, MapConfigErrorPlace place = {}) {
  SetLastError(std::move(text), std::move(place));
  return -1;
}

int Fail(const char* utf8Text, MapConfigErrorPlace place = {}) { return Fail(Utf8ToAnsi(utf8Text), std::move(place)); }

// path + "打开失败!" + the parser's description, and the limit passed for a file refused for
// its cost; the place tells why a file could not be opened or where the parser stopped.
int FailOpen(const std::string& path, const TiXmlDocument& doc, int openError, const char* limit) {
  std::string text = path + Utf8ToAnsi(texts::kOpenFailed) + doc.ErrorDesc();
  if (limit) text += std::string(": ") + (openError == EFBIG ? texts::kTooLarge : limit);
  MapConfigErrorPlace place;
  if (openError != 0 && !limit) place.note = std::strerror(openError);
  if (doc.ErrorRow() > 0 && doc.ErrorId() != TiXmlBase::TIXML_ERROR_OPENING_FILE && !limit)
    place.line = static_cast<unsigned>(doc.ErrorRow());
  return Fail(std::move(text), std::move(place));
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
  const char* limit = nullptr;
  if (!LoadXmlFile(path, doc, &openError, &limit)) return FailOpen(path, doc, openError, limit);
  const TiXmlElement* file = nullptr;
  MapConfigErrorPlace place;
  if (const char* failure = FindFileElement(doc, file, &place)) return Fail(failure, std::move(place));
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
  const char* limit = nullptr;
  if (!LoadXmlFile(path, doc, &openError, &limit)) return FailOpen(path, doc, openError, limit);
  MapConfigErrorPlace place;
  if (const char* failure = ReadMapDocument(doc, config_, &place)) return Fail(failure, std::move(place));
  return 0;
}

int VornMapConfig::SaveMapConfig(std::string path) {
  std::lock_guard<std::recursive_mutex> hold(ConfigLock);
  SetLastError({});
  std::string& text = saved_text_;
  if (const char* failure = PrintMapDocument(config_, text)) return Fail(failure);
  const std::string failed = path + Utf8ToAnsi(texts::kSaveFailed);
  // A file that no load would read is not written.
  if (text.size() > kWholeFileLimit) {
    const std::string size = std::to_string(text.size());
    std::string().swap(text);  // no room that large is kept
    return Fail(failed + texts::kTooLarge + " (" + size + " bytes)");
  }
  // The writer checks less than the reader: the printed file is read back as a load reads it,
  // and one that a load would refuse is not written; the reader's text says why. The place
  // names the element in the document that would have been written (it has no file line).
  {
    TiXmlDocument doc;
    const char* limit = nullptr;
    if (!ParseXmlText(text, doc, &limit)) return Fail(failed + (limit ? limit : doc.ErrorDesc()));
    MapConfigData reread;
    MapConfigErrorPlace place;
    if (const char* failure = ReadMapDocument(doc, reread, &place)) {
      place.line = 0;
      return Fail(failure, std::move(place));
    }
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

MapConfigErrorPlace MapConfigLastErrorPlace() {
  using namespace vorn::mapconfig;
  std::lock_guard<std::mutex> hold(LastErrorLock);
  return LastErrorPlace;
}

MapConfig* NewMapConfig() { return vorn::mapconfig::Instance(); }
