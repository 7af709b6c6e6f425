// The implementation of VornVirtualDeviceConfig and its steps, which run the tool from
// `folder` (in the ANSI code page, ending in "/"): the program is folder + "vJoyConfig.exe",
// its arguments are split from the command line (no shell), its working folder is the
// folder, and each run is bounded by 3000 ms.
#pragma once
#include <string>

#include "VornVirtualDeviceConfig.h"

class VirtualDeviceConfig final : public VornVirtualDeviceConfig {
 public:
  int DefaultSettingUp(std::string commandFilePath) override;
  int ConfigureDevices(const std::list<VirtualDeviceSetting>& settings) override;
  std::string GetLastError() override;
};

namespace vorn {

// The tool's folder: the registry's install location of vJoy (or "/opt/vJoy"), then
// "x64/" on a 64-bit system or "x86/", with a "/" between unless it ends in one.
std::string FindVjoyFolder();
// 0 when the tool started (its result is not read); -1 when it could not be started, with
// "错误：<errno>" printed on standard output.
int RunVjoyConfig(const std::string& folder, const std::string& commandLine);
// Also captures the tool's standard output (up to its first NUL) until it ends or 3000 ms
// pass. -1 with the last error "创建管道失败！" or "读取管道失败！" (nothing came), or with
// "错误：<errno>" printed when it could not be started.
int RunVjoyConfigCaptured(const std::string& folder, const std::string& commandLine, std::string& output);

}  // namespace vorn
