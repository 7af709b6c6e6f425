// The texts and command lines of libVornVirtualDeviceConfig (UTF-8; messages are stored as
// last error in the ANSI code page).
#pragma once

namespace vorn::virtual_device_config_text {

inline constexpr char kPipeFailed[] = "创建管道失败！";
inline constexpr char kReadFailed[] = "读取管道失败！";
inline constexpr char kStartError[] = "错误：%d";
inline constexpr char kListingFailed[] = "获取设备信息指令失败!";
inline constexpr char kFileOpenFailed[] = "vJoyCfg.bat打开失败！";
inline constexpr char kNoCommands[] = "指令数量不能为0!";
inline constexpr char kResetFailed[] = "重置vJoy配置失败!";
inline constexpr char kToolMissing[] = "vJoyConfig.exe路径不正确或者不存在!";
inline constexpr char kConfigureFailed[] = "设置vJoy配置失败!";

inline constexpr char kListCommand[] = "vJoyConfig -t -c 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
inline constexpr char kResetCommand[] = "vJoyConfig -r";
inline constexpr char kDisableCommand[] = "vJoyConfig enable off";
inline constexpr char kEnableCommand[] = "vJoyConfig enable on";
inline constexpr char kCommandName[] = "vJoyConfig";
inline constexpr char kProgramFile[] = "vJoyConfig.exe";
inline constexpr char kDefaultInstallFolder[] = "/opt/vJoy";

}  // namespace vorn::virtual_device_config_text
