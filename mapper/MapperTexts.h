// The mapping program's own texts, in UTF-8; they go on the pipe in the ANSI code page.
#pragma once

namespace vorn::texts {

inline constexpr const char* StartFailed = "Failed to StartMapping!";
inline constexpr const char* StartDone = "Start mapping!";
inline constexpr const char* EndFailed = "Failed to EndMapping!";
inline constexpr const char* EndDone = "End mapping!";
inline constexpr const char* ReadConfigFailed = "读取配置文件失败!->";
inline constexpr const char* UpdateConfigFailed = "更新配置文件失败!->";
inline constexpr const char* HidOpenFailed = "硬件库启动失败!->";
inline constexpr const char* DeviceChangeCallbackFailed = "调用硬件设备改变回调失败！->";
inline constexpr const char* InputCallbackFailed = "调用硬件回调失败!->";
inline constexpr const char* VirtualOpenFailed = "虚拟库启动失败!->";
inline constexpr const char* MapThreadFailed = "MapThread创建失败！";
inline constexpr const char* SendThreadFailed = "SendThread创建失败！";
inline constexpr const char* HidCloseFailed = "关闭硬件库失败!->";
inline constexpr const char* VirtualCloseFailed = "关闭虚拟库失败!->";
inline constexpr const char* VirtualPathBad = "虚拟设备Path解析错误";
inline constexpr const char* VirtualProductName = "vJoy Device";
inline constexpr const char* ButtonBeyondCount = "虚拟设备没有该按钮!->";
inline constexpr const char* DeviceNotConnected = "Device not connected, its maps wait for it: ";
// Table builder.
inline constexpr const char* RotationGroupBad = "旋转分组异常";
inline constexpr const char* AxisMappedTwice = "一个轴无法映射两次";

}  // namespace vorn::texts
