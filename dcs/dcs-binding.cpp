// dcs-binding CASE.json: reads a DCS event list and writes one DCS joystick input-binding
// file through VornEventsBinding, under the user profile (USERPROFILE, else HOME). The case
// file names the list (relative to the case file's folder), the device, module and instance
// GUID and the three binding maps:
//   {"events": "events.xml", "device": "Vorn Stick", "module": "FA-18C_hornet",
//    "guid": "6F1D2B61-D5A0-11CF-BFC7-444553540000",
//    "axes": {"Pitch": [3]}, "buttons": {"Fire": [0, 4]}, "povs": {"Fire": [[0, 9000]]}}
// The module's joystick folder must exist: the library creates no folder. Prints the path
// of the file written. Exit 0 when written, 1 with the library's message on stderr when it
// refused, 2 for a usage error or a case file that cannot be used; --help (-h) prints the
// usage.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "BoundedJson.h"
#include "CodePage.h"
#include "Guid.h"
#include "UserProfile.h"
#include "VornEventsBinding.h"
#include "WholeFile.h"

namespace {

// Asked for, on standard output; else for a wrong command line, on standard error.
int Usage(bool asked = false) {
  (asked ? std::cout : std::cerr) << "usage: dcs-binding CASE.json\n"
               "Writes the DCS joystick input-binding file that the case file describes to\n"
               "  PROFILE/Saved Games/DCS/Config/Input/MODULE/joystick/DEVICE {GUID}.diff.lua\n"
               "where PROFILE is $USERPROFILE, else $HOME; that joystick folder must exist.\n"
               "A case file (examples in dcs/tests/data/binding/):\n"
               "  {\"events\": \"events.xml\", \"device\": \"Vorn Stick\", \"module\": \"FA-18C_hornet\",\n"
               "   \"guid\": \"6F1D2B61-D5A0-11CF-BFC7-444553540000\",\n"
               "   \"axes\": {\"Pitch\": [3]}, \"buttons\": {\"Fire\": [0, 4]}, \"povs\": {\"Fire\": [[0, 9000]]}}\n"
               "The event list is read relative to the case file's folder.\n";
  return asked ? 0 : 2;
}

std::string Ansi(const std::string& utf8) {
  bool ok = false;
  std::string ansi = vorn::Utf8ToAnsi(utf8, &ok);
  if (!ok) throw std::runtime_error("text not representable in the ANSI code page: " + utf8);
  return ansi;
}

const nlohmann::json& Member(const nlohmann::json& object, const char* name) {
  static const nlohmann::json empty = nlohmann::json::object();
  auto it = object.find(name);
  return it == object.end() ? empty : *it;
}

BindingIndexMap IndexMap(const nlohmann::json& object) {
  BindingIndexMap map;
  for (const auto& [name, list] : object.items())
    map[Ansi(name)] = list.get<std::vector<uint32_t>>();
  return map;
}

PovBindingMap PovMap(const nlohmann::json& object) {
  PovBindingMap map;
  for (const auto& [name, list] : object.items())
    map[Ansi(name)] = list.get<std::vector<std::pair<uint32_t, uint32_t>>>();
  return map;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(true);
  if (argc != 2 || argv[1][0] == '-') return Usage();
  VornEventsBinding* binding = NewVornEventsBinding("DCS");
  int result = 0;
  std::filesystem::path folder, file;  // where the library writes, in the file system's encoding
  try {
    const std::filesystem::path casePath = argv[1];
    std::string text;
    vorn::WholeFileResult read = vorn::ReadWholeFile(casePath.string(), text, vorn::kWholeFileLimit);
    if (!read.ok())
      throw std::runtime_error(read.error == EISDIR ? "is a folder, not a case file" : std::strerror(read.error));
    std::string error;
    const nlohmann::json c = vorn::ParseBoundedJson(text, &error);
    if (c.is_discarded()) throw std::runtime_error(error);

    GUID guid{};
    if (!ParseGuidText(c.at("guid").get<std::string>(), &guid))
      throw std::runtime_error("guid is not XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
    const std::filesystem::path events = casePath.parent_path() / c.at("events").get<std::string>();
    const std::string device = c.at("device").get<std::string>(), module = c.at("module").get<std::string>();
    if (std::optional<std::string> profile = vorn::UserProfileDir()) {
      folder = std::filesystem::path(*profile) / "Saved Games/DCS/Config/Input" / module / "joystick";
      file = folder / (device + " {" + FormatGuidText(guid) + "}.diff.lua");
    }
    EventCategoryMap axisEvents, keyEvents;
    result = binding->ReadEvents(Ansi(events.string()), axisEvents, keyEvents);
    if (result == 0)
      result = binding->Binding(Ansi(device), Ansi(module), guid, IndexMap(Member(c, "axes")),
                                IndexMap(Member(c, "buttons")), PovMap(Member(c, "povs")));
  } catch (const std::exception& e) {
    std::cerr << "dcs-binding: " << argv[1] << ": " << e.what() << "\n";
    return 2;
  }
  if (result != 0) {
    std::cerr << "dcs-binding: " << vorn::AnsiToUtf8(binding->GetLastError()) << "\n";
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
      std::cerr << "dcs-binding: the folder " << folder.string()
                << " does not exist: create it first (no folder is created)\n";
    return 1;
  }
  std::cout << "wrote " << file.string() << "\n";
  return 0;
}
