// The library's own texts, in UTF-8; they are stored as the last-error text in the ANSI code
// page.
#pragma once

namespace vorn::hid_text {

inline constexpr const char* kHeartbeatThreadFailed = "创建心跳设备线程失败！";
inline constexpr const char* kNotificationThreadFailed = "创建设备改变线程失败！";
inline constexpr const char* kOpenFailed = "打开设备失败！";
// QueryParts: kReportSendPrefix + code in decimal + kReportSendSuffix.
inline constexpr const char* kReportSendPrefix = "全局报告(";
inline constexpr const char* kReportSendSuffix = ")发送失败！";

}  // namespace vorn::hid_text
