#include "Registry.h"

#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "BoundedJson.h"
#include "CodePage.h"
#include "SimLink.h"
#include "UserProfile.h"
#include "VJoyDriver.h"
#include "WholeFile.h"

namespace vorn {
namespace {

const char* HiveName(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The member of an object whose name equals `name` without regard to ASCII case.
const nlohmann::json* FindMember(const nlohmann::json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  const std::string wanted = AsciiLower(name);
  for (auto it = object.begin(); it != object.end(); ++it)
    if (AsciiLower(it.key()) == wanted) return &it.value();
  return nullptr;
}

// The spelling of `name` already used in the object, else `name` itself.
std::string SpelledAs(const nlohmann::json& object, const std::string& name) {
  const std::string wanted = AsciiLower(name);
  for (auto it = object.begin(); it != object.end(); ++it)
    if (AsciiLower(it.key()) == wanted) return it.key();
  return name;
}

nlohmann::json ReadDocument(const std::string& file, bool* ok = nullptr) {
  std::string text;
  WholeFileResult read = ReadWholeFile(file, text, kWholeFileLimit);
  if (!read.ok()) {
    // A missing file is an empty registry; anything else unreadable is never overwritten.
    if (ok) *ok = read.step == WholeFileResult::Step::Open && read.error == ENOENT;
    return nlohmann::json::object();
  }
  nlohmann::json doc = ParseBoundedJson(text);
  if (ok) *ok = doc.is_object();
  if (!doc.is_object()) return nlohmann::json::object();
  return doc;
}

}  // namespace

std::string RegistryFile() {
  if (sim::Active()) return SimRegistryFile(sim::Folder());
  const std::string folder = UserConfigFolder();
  return folder.empty() ? "" : folder + "/registry.json";
}

namespace {

// The folder of this library.
std::filesystem::path LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&RegistryFile), &info) || !info.dli_fname) return {};
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

// What the platform answers itself where the file is silent: vJoy's install location on a
// real machine, the folder of the shipped tool.
std::optional<nlohmann::json> StandInValue(RegistryHive hive, const std::string& keyPath, const std::string& name) {
  if (sim::Active() || hive != RegistryHive::LocalMachine || AsciiLower(keyPath) != AsciiLower(kVJoyUninstallKey) ||
      AsciiLower(name) != AsciiLower(kVJoyInstallLocationValue))
    return std::nullopt;
  std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) return std::nullopt;
  folder /= "vJoy";
  std::error_code ec;
  for (const char* tool : {"x64/vJoyConfig.exe", "x86/vJoyConfig.exe"})
    if (std::filesystem::is_regular_file(folder / tool, ec)) return folder.string();
  return std::nullopt;
}

// The value `name` under `keyPath` of the current registry file, nullopt when absent.
std::optional<nlohmann::json> FindValue(RegistryHive hive, const std::string& keyPath, const std::string& name) {
  std::string file = RegistryFile();
  if (file.empty()) return std::nullopt;
  nlohmann::json doc = ReadDocument(file);
  const nlohmann::json* key = FindMember(doc, HiveName(hive));
  if (key) key = FindMember(*key, keyPath);
  const nlohmann::json* found = key ? FindMember(*key, name) : nullptr;
  if (!found) return StandInValue(hive, keyPath, name);
  return *found;
}

}  // namespace

bool RegistryValueExists(RegistryHive hive, const std::string& keyPath, const std::string& name) {
  return FindValue(hive, keyPath, name).has_value();
}

bool ReadRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                        std::string& value, size_t maxBytes) {
  std::optional<nlohmann::json> found = FindValue(hive, keyPath, name);
  if (!found || !found->is_string()) return false;
  bool ok = false;
  std::string ansi = Utf8ToAnsi(found->get<std::string>(), &ok);
  if (!ok || ansi.size() + 1 > maxBytes) return false;
  value = ansi;
  return true;
}

bool WriteRegistryString(const std::string& file, RegistryHive hive, const std::string& keyPath,
                         const std::string& name, const std::string& value) {
  bool ok = false;
  nlohmann::json doc = ReadDocument(file, &ok);
  if (!ok) return false;  // never overwrite a file we cannot understand
  nlohmann::json& keys = doc[HiveName(hive)];
  if (!keys.is_object()) keys = nlohmann::json::object();
  nlohmann::json& values = keys[SpelledAs(keys, keyPath)];
  if (!values.is_object()) values = nlohmann::json::object();
  values[SpelledAs(values, name)] = value;
  return ReplaceFileText(file, doc.dump(2) + "\n");
}

}  // namespace vorn
