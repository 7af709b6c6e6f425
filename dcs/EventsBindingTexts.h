// The texts of VornEventsBinding, in UTF-8; stored as last-error texts in the ANSI code page.
#pragma once

namespace vorn::dcs::texts {

// ReadEvents
inline constexpr char kOpenFailed[] = "打开失败!";  // after the path, before the XML error
inline constexpr char kNoRoot[] = "缺少Root节点或Root节点位置不正确!";
inline constexpr char kNoKey[] = "缺少Root->Key节点或者节点异常!";
inline constexpr char kBadEvent[] = "Root->Key->Event节点异常!";
inline constexpr char kNoDcsCode[] = "Root->Key->Event->dcs_code属性不能为空!";
inline constexpr char kNoName[] = "Root->Key->Event->name属性不能为空!";
inline constexpr char kNoAxis[] = "缺少Root->Axis节点或者节点异常!";

// Binding: "Binding函数中事件(" + name + one of the endings
inline constexpr char kEventPrefix[] = "Binding函数中事件(";
inline constexpr char kAxisEmpty[] = ")绑定轴索引不能为空！";
inline constexpr char kButtonEmpty[] = ")绑定按键索引不能为空！";
inline constexpr char kPovEmpty[] = ")绑定帽子开关索引不能为空！";
inline constexpr char kAxisOutOfRange[] = ")绑定轴索引超出范围(0-7)！";
inline constexpr char kPovOutOfRange[] = ")绑定帽子开关方向超出范围(0-35999)！";

inline constexpr char kBadModuleName[] =
    "Binding函数中模块名不是有效的文件夹名(不能为空、.、..，不能含有/、\\、:或控制字符)！";
inline constexpr char kBadDeviceName[] =
    "Binding函数中设备名不是有效的文件名(不能为空、.、..，不能含有/、\\、:或控制字符)！";
inline constexpr char kNoUserProfile[] = "未设置用户目录(USERPROFILE或HOME)！";
inline constexpr char kWriteFailed[] = "写入文件失败!";  // followed by the error number

}  // namespace vorn::dcs::texts
