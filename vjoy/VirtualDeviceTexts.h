// The texts of libVornVirtualDevice (UTF-8; stored as last error in the ANSI code page).
#pragma once

namespace vorn::virtual_device_text {

inline constexpr char kNotInstalled[] = "vJoy未安装或被禁用!";
inline constexpr char kDriverMismatch[] = "驱动与动态库不匹配!";
inline constexpr char kNoAccess[] = "无法获取虚拟设备的访问权限!";
inline constexpr char kUpdateFailed[] = "更新虚拟设备数据异常!";

}  // namespace vorn::virtual_device_text
