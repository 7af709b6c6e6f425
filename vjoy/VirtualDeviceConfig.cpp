#include "VirtualDeviceConfig.h"

#include <cstdio>

#include "CodePage.h"
#include "ProcessRunner.h"
#include "Registry.h"
#include "System.h"
#include "VJoyDriver.h"
#include "VirtualDeviceConfigTexts.h"
#include "VjoyCommands.h"
#include "WholeFile.h"

namespace text = vorn::virtual_device_config_text;

namespace {

constexpr uint32_t kRunWaitMs = 3000;
constexpr size_t kListingLimit = 1 << 20;
// One command per vJoy device. A device's command is well under 100 bytes; the length
// limit leaves room for any option the tool may take.
constexpr size_t kMaxCommands = 16;
constexpr size_t kMaxCommandLength = 1023;

// Whether commands can be a command file's: each one runs the tool for up to 3 s on the
// caller's thread, and a NUL would cut the command the tool is given.
bool IsCommandList(const std::vector<std::string>& commands) {
  if (commands.size() > kMaxCommands) return false;
  for (const std::string& command : commands)
    if (command.size() > kMaxCommandLength || command.find('\0') != std::string::npos) return false;
  return true;
}

std::string lastError;  // ANSI code page; the module's only state

int Fail(const char* utf8) {
  lastError = vorn::Utf8ToAnsi(utf8);
  return -1;
}

vorn::ProcessResult Run(const std::string& folder, const std::string& commandLine, bool capture) {
  vorn::ProcessOptions options;
  options.program = vorn::AnsiPathToNative(folder + text::kProgramFile);
  options.args = vorn::SplitCommandLine(commandLine);
  options.workingFolder = vorn::AnsiPathToNative(folder);
  options.waitMs = kRunWaitMs;
  options.capture = capture;
  options.captureLimit = kListingLimit;
  vorn::ProcessResult result = vorn::RunProcess(options);
  if (result.status == vorn::ProcessResult::Status::StartFailed) {
    std::printf(vorn::Utf8ToAnsi(text::kStartError).c_str(), result.error);
    std::fflush(stdout);
  }
  return result;
}

}  // namespace

namespace vorn {

std::string FindVjoyFolder() {
  bool is64 = IsNative64Bit();
  std::string install;
  if (!ReadRegistryString(RegistryHive::LocalMachine, kVJoyUninstallKey, kVJoyInstallLocationValue, install, 260))
    install = text::kDefaultInstallFolder;
  if (install.empty() || install.back() != '/') install += '/';
  return install + (is64 ? "x64/" : "x86/");
}

int RunVjoyConfig(const std::string& folder, const std::string& commandLine) {
  return Run(folder, commandLine, false).status == ProcessResult::Status::StartFailed ? -1 : 0;
}

int RunVjoyConfigCaptured(const std::string& folder, const std::string& commandLine, std::string& output) {
  ProcessResult result = Run(folder, commandLine, true);
  switch (result.status) {
    case ProcessResult::Status::PipeFailed:
      return Fail(text::kPipeFailed);
    case ProcessResult::Status::StartFailed:
      return -1;
    case ProcessResult::Status::ReadFailed:
      return Fail(text::kReadFailed);
    case ProcessResult::Status::Done:
      break;
  }
  output = result.output.substr(0, result.output.find('\0'));
  return 0;
}

}  // namespace vorn

int VirtualDeviceConfig::DefaultSettingUp(std::string commandFilePath) {
  // A command file is a few short lines; anything that cannot be one is refused as
  // unopenable, before the tool runs at all.
  std::string content;
  const bool read = vorn::ReadWholeFile(vorn::AnsiPathToNative(commandFilePath), content, vorn::kWholeFileLimit).ok();
  std::vector<std::string> commands = vorn::SplitVjoyCommands(content);
  if (read && !IsCommandList(commands)) return Fail(text::kFileOpenFailed);

  const std::string folder = vorn::FindVjoyFolder();
  std::string listing;
  if (vorn::RunVjoyConfigCaptured(folder, text::kListCommand, listing) != 0) return Fail(text::kListingFailed);
  if (!read) return Fail(text::kFileOpenFailed);
  if (content == listing && !content.empty() && content.back() == '\n') return 0;
  if (commands.empty()) return Fail(text::kNoCommands);

  if (vorn::RunVjoyConfig(folder, text::kResetCommand) != 0) return Fail(text::kResetFailed);
  if (vorn::RunVjoyConfig(folder, text::kResetCommand) != 0) return Fail(text::kToolMissing);
  for (size_t i = 0; i < commands.size(); ++i) {
    bool last = i + 1 == commands.size();
    if (vorn::RunVjoyConfig(folder, last ? commands[i] : vorn::WithLoopFlag(commands[i])) != 0)
      return Fail(text::kConfigureFailed);
  }
  if (vorn::RunVjoyConfig(folder, text::kEnableCommand) != 0) return Fail(text::kToolMissing);
  return 0;
}

int VirtualDeviceConfig::ConfigureDevices(const std::list<VirtualDeviceSetting>& settings) {
  // Every command is built before anything runs: a bad axis index leaves vJoy untouched.
  std::vector<std::string> commands;
  size_t i = 0;
  for (const auto& setting : settings) {
    std::string command;
    if (!vorn::SettingCommand(setting, ++i == settings.size(), command)) return Fail(text::kConfigureFailed);
    commands.push_back(command);
  }
  const std::string folder = vorn::FindVjoyFolder();
  bool ok = vorn::RunVjoyConfig(folder, text::kResetCommand) == 0 &&
            vorn::RunVjoyConfig(folder, text::kDisableCommand) == 0;
  for (size_t c = 0; ok && c < commands.size(); ++c) ok = vorn::RunVjoyConfig(folder, commands[c]) == 0;
  if (!ok || vorn::RunVjoyConfig(folder, text::kEnableCommand) != 0) return Fail(text::kToolMissing);
  return 0;
}

std::string VirtualDeviceConfig::GetLastError() { return lastError; }

VornVirtualDeviceConfig* NewVornVirtualDeviceConfig() {
  static VirtualDeviceConfig* config = new VirtualDeviceConfig;  // built on the first call, never deleted
  return config;
}
