/*
 * Reads a DCS event list from XML and writes one device's binding file. ReadEventDocument walks
 * Root, its first child Key and Key's next sibling Axis. It puts each Event's category into the
 * caller's map and the full record into events_, which grows across calls and later supplies
 * command codes to ComposeBindingText. Binding checks the maps and both names, builds the path
 * under the user profile and replaces the file. Each failure stores an ANSI text in last_error_
 * and returns -1; success returns 0.
 */
#include "DCSEventsBinding.h"

#include <tinyxml.h>

#include <cstring>
#include <optional>

#include "CodePage.h"
#include "EventsBindingTexts.h"
#include "FileName.h"
#include "AtomicFile.h"
#include "UserProfile.h"
#include "XmlFile.h"

namespace vorn::dcs {
namespace {

// False for a null element, so a missing node and a wrongly named one get the same error.
bool Named(const TiXmlElement* element, const char* name) {
  return element && std::strcmp(element->Value(), name) == 0;
}

// A caller's name in the ANSI code page as one UTF-8 entry of a folder, or nullopt.
std::optional<std::string> PlainNativeName(const std::string& ansiName) {
  // Fails when the text does not convert or when the converted name could leave its folder; the
  // check runs on the UTF-8 form that goes into the path.
  bool ok = false;
  std::string native = AnsiToUtf8(ansiName, &ok);
  if (!ok || !IsPlainFileName(native)) return std::nullopt;
  return native;
}

}  // namespace

int DCSEventsBinding::Fail(const std::string& ansiText) {
  last_error_ = ansiText;
  return -1;
}

std::string DCSEventsBinding::ReadEventList(const TiXmlElement& list, EventCategoryMap& target) {
  // Stops at the first child that is not an Event, but events read before it stay in target and
  // events_; a repeated name overwrites the earlier record, even across the Key and Axis lists.
  for (const TiXmlElement* e = list.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Named(e, "Event")) return texts::kBadEvent;
    const char* code = e->Attribute("dcs_code");
    if (!code || !*code) return texts::kNoDcsCode;
    const char* name = e->Attribute("name");
    if (!name || !*name) return texts::kNoName;
    const char* category = e->Attribute("category");
    // category is optional and stored empty when absent.
    EventRecord record{code, name, category ? category : ""};
    target[record.name] = record.category;
    events_[record.name] = std::move(record);
  }
  return {};
}

int DCSEventsBinding::ReadEvents(const std::string& xmlPath, EventCategoryMap& axisEvents,
                                 EventCategoryMap& keyEvents) {
  TiXmlDocument doc;
  const char* limit = nullptr;
  if (!LoadXmlFile(xmlPath, doc, nullptr, &limit)) {
    // A list refused for its cost says which limit it passed.
    std::string text = xmlPath + Utf8ToAnsi(texts::kOpenFailed) + doc.ErrorDesc();
    return Fail(limit ? text + ": " + limit : text);
  }
  return ReadEventDocument(doc, axisEvents, keyEvents);
}

int DCSEventsBinding::ReadEventDocument(const TiXmlDocument& doc, EventCategoryMap& axisEvents,
                                        EventCategoryMap& keyEvents) {
  const TiXmlElement* root = doc.RootElement();
  // Only Root's first child element counts as Key and the element right after it as Axis; elements
  // after Axis are not read.
  if (!Named(root, "Root")) return Fail(Utf8ToAnsi(texts::kNoRoot));
  const TiXmlElement* key = root->FirstChildElement();
  if (!Named(key, "Key")) return Fail(Utf8ToAnsi(texts::kNoKey));
  if (std::string text = ReadEventList(*key, keyEvents); !text.empty())
    return Fail(Utf8ToAnsi(text));
  const TiXmlElement* axis = key->NextSiblingElement();
  if (!Named(axis, "Axis")) return Fail(Utf8ToAnsi(texts::kNoAxis));
  if (std::string text = ReadEventList(*axis, axisEvents); !text.empty())
    return Fail(Utf8ToAnsi(text));
  return 0;
}

// All checks run before a path is formed, so maps ComposeBindingText cannot write and names with
// '/', '\' or ':' never reach the file system. Without a prior ReadEvents, events_ is empty and
// every entry gets an empty command code.
int DCSEventsBinding::Binding(const std::string& deviceName, const std::string& moduleName,
                              const GUID& instanceGuid, const BindingIndexMap& axes,
                              const BindingIndexMap& buttons, const PovBindingMap& povs) {
  if (auto problem = ValidateBindingMaps(axes, buttons, povs))  // the name is ANSI already
    return Fail(Utf8ToAnsi(texts::kEventPrefix) + problem->event + Utf8ToAnsi(problem->ending));
  // Both names become path components: they must not lead out of DCS's input folder.
  std::optional<std::string> module = PlainNativeName(moduleName);
  if (!module) return Fail(Utf8ToAnsi(texts::kBadModuleName));
  std::optional<std::string> device = PlainNativeName(deviceName);
  if (!device) return Fail(Utf8ToAnsi(texts::kBadDeviceName));
  std::optional<std::string> profile = UserProfileDir();
  if (!profile) return Fail(Utf8ToAnsi(texts::kNoUserProfile));

  // Example: profile P, module FA-18C_hornet and device Vorn Stick give P/Saved
  // Games/DCS/Config/Input/FA-18C_hornet/joystick/Vorn Stick {GUID}.diff.lua; a missing joystick
  // folder fails at the replace.
  const std::string path = *profile + "/Saved Games/DCS/Config/Input/" + *module +
                           "/joystick/" + *device + " {" + FormatGuidText(instanceGuid) +
                           "}.diff.lua";
  ReplaceResult written =
      ReplaceFileContent(path, ComposeBindingText(events_, axes, buttons, povs));
  if (!written.ok())
    return Fail(Utf8ToAnsi(texts::kWriteFailed) + std::to_string(written.error));
  return 0;
}

}  // namespace vorn::dcs

namespace {
// Built while the library loads; never deleted.
vorn::dcs::DCSEventsBinding* const theEventsBinding = new vorn::dcs::DCSEventsBinding;
}  // namespace

// Each "DCS" request returns the same object, so all callers share its event table and last error.
VornEventsBinding* NewVornEventsBinding(const std::string& simulator) {
  return simulator == "DCS" ? theEventsBinding : nullptr;
}
