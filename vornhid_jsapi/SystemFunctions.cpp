// The system utilities: bitness, installed drivers, the Windows version, process lookup and
// deletion of files and folders.
#include "Glue.h"
#include "JsFunctions.h"
#include "Registry.h"
#include "System.h"
#include "VJoyDriver.h"

namespace vorn::addon {
namespace {

constexpr char kDisplayLinkProductKey[] = "SOFTWARE\\Classes\\Installer\\Products\\30F4E760A3F14574B9DF24DA16284B48";
constexpr char kDisplayLinkProductValue[] = "ProductName";

bool IsWindowsVersionAtLeast(uint16_t major, uint16_t minor, uint16_t servicePack) {
  const WindowsVersion v = EmulatedWindowsVersion();
  if (v.major != major) return v.major > major;
  if (v.minor != minor) return v.minor > minor;
  return v.service_pack >= servicePack;
}

// A value of any length counts: only its presence tells that the product is installed.
bool IsInstalled(const char* key, const char* value) {
  return RegistryValueExists(RegistryHive::LocalMachine, key, value);
}

}  // namespace

Napi::Value GetWindowsx64_32(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), IsNative64Bit() ? 64 : 32);
}

Napi::Value IsInstallvJoy(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), IsInstalled(kVJoyUninstallKey, kVJoyInstallLocationValue));
}

Napi::Value IsInstallDisplayLink(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), IsInstalled(kDisplayLinkProductKey, kDisplayLinkProductValue));
}

Napi::Value IsWIN10(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), IsWindowsVersionAtLeast(10, 0, 0));
}

Napi::Value IsWIN10Ver(const Napi::CallbackInfo& info) {
  CheckArgs(info, 3);
  const uint16_t major = ToUint16(info[0]), minor = ToUint16(info[1]), servicePack = ToUint16(info[2]);
  return Napi::Boolean::New(info.Env(), IsWindowsVersionAtLeast(major, minor, servicePack));
}

Napi::Value CheckProcessExists(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1);
  return Napi::Boolean::New(info.Env(), FindProcessByName(Utf8ToAnsiPath(ToUtf8String(info[0]))));
}

Napi::Value DeleteFileFolder(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  // A path that cannot be converted becomes "", which deletes nothing.
  DeleteFileOrFolder(Utf8ToAnsiPath(ToUtf8String(info[0])));
  return info.Env().Undefined();
}

}  // namespace vorn::addon
