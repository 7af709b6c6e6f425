// The texts of VornDefaultEvents, in UTF-8; stored as last-error texts in the ANSI code page.
#pragma once

namespace vorn::dcs::texts {

inline constexpr char kInputDirEmpty[] = "绑定事件的路径不能为空";
inline constexpr char kNameEmpty[] = "设备名不能为空";
inline constexpr char kNameInvalid[] = "设备名不是有效的文件名(不能为.、..，不能含有/、\\、:或控制字符)";
inline constexpr char kKeyInvalid[] =
    "设备GUID格式不正确(应为XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX，不带大括号)";
inline constexpr char kSourceOpenFailed[] = "默认配置文件打开失败";
inline constexpr char kSourceReadFailed[] = "默认配置文件读取失败";
inline constexpr char kTargetOpenFailed[] = "配置文件打开失败";
inline constexpr char kTargetWriteFailed[] = "配置文件写入失败";

}  // namespace vorn::dcs::texts
