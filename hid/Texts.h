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

namespace vorn::hid_text {

// Joystick reader.
inline constexpr const char* kDirectInputCreateFailed = "创建DirectInput8失败!";
inline constexpr const char* kDirectInputEnumFailed = "枚举DirectInput8Device失败!";
inline constexpr const char* kInputDeviceCreateFailed = "创建设备失败，错误码:";
inline constexpr const char* kInputThreadFailed = "创建DirectInput接收线程失败！";

// Requests that send without waiting: not found, send failed.
struct SendTexts {
  const char* not_found;
  const char* send_failed;
};
inline constexpr SendTexts kStartCalibration = {"设置开始校准未找到设备!", "设置开始校准指令发送失败!"};
inline constexpr SendTexts kFinishCalibration = {"设置结束校准未找到设备!", "设置结束校准指令发送失败!"};
inline constexpr SendTexts kCalibrationStatus = {"设置请求校准状态未找到设备!", "设置请求校准状态指令发送失败!"};
inline constexpr SendTexts kLedState = {"设置LED状态未找到设备!", "设置LED状态指令发送失败!"};
inline constexpr SendTexts kLcdState = {"设置LCD状态未找到设备!", "设置LCD状态指令发送失败!"};

// Requests that wait: not found, send failed, part gone, time-out.
struct WaitTexts {
  const char* not_found;
  const char* send_failed;
  const char* gone;
  const char* timeout;
};
inline constexpr WaitTexts kReadFlash = {"读Flash未找到设备!", "读FLash发送失败！", "读Flash的设备被拔出!", "读Flash超时"};
inline constexpr WaitTexts kWriteFlash = {"写Flash未找到设备!", "写FLash发送失败！", "写Flash的设备被拔出!", "写Flash超时"};
inline constexpr WaitTexts kReadParam = {"读参数未找到设备!", "读参数发送失败！", "读参数的设备被拔出!", "读参数超时"};
inline constexpr WaitTexts kWriteParam = {"写参数未找到设备!", "写参数发送失败！", "写参数的设备被拔出!", "写参数超时"};
inline constexpr WaitTexts kSaveParam = {"保存参数未找到设备!", "保存参数发送失败！", "保存参数的设备被拔出!", "保存参数超时"};
inline constexpr WaitTexts kSetUseCount = {"设置使用次数未找到设备!", "设置使用次数指令发送失败!",
                                           "设置使用次数的设备被拔出!", "设置使用次数超时!"};
inline constexpr WaitTexts kRequestUseCount = {"请求使用次数未找到设备!", "请求使用次数指令发送失败!",
                                               "请求使用次数的设备被拔出!", "请求使用次数超时!"};
inline constexpr WaitTexts kAxisRawData = {"请求轴原始数据的设备不存在!", "请求轴原始数据指令发送失败!",
                                           "请求轴原始数据的设备被拔出!", "请求轴原始数据次数超时!"};
inline constexpr WaitTexts kAxisData = {"请求轴数据的设备不存在!", "请求轴数据指令发送失败!", "请求轴数据的设备被拔出!",
                                        "请求轴数据超时!"};
inline constexpr WaitTexts kPassThrough = {"回传未找到设备!", "回传发送失败!", "回传设备被拔出!", "回传超时!"};

// Answers.
inline constexpr const char* kReadFlashError = "读Flash返回Flash操作错误！";
inline constexpr const char* kReadFlashBadData = "读Flash返回异常数据！";
inline constexpr const char* kWriteFlashError = "写Flash返回Flash操作错误！";
inline constexpr const char* kWriteFlashBadData = "写Flash返回异常数据！";
inline constexpr const char* kReadParamInvalid = "读参数地址无效！";
inline constexpr const char* kReadParamBadData = "读参数返回异常数据！";
inline constexpr const char* kWriteParamInvalid = "写参数地址无效！";
inline constexpr const char* kWriteParamReadOnly = "写参数只读数据禁止写入！";
inline constexpr const char* kWriteParamBadData = "写参数返回异常数据！";
inline constexpr const char* kSaveParamFailed = "保存参数失败!";
inline constexpr const char* kSaveParamOdd = "保存参数异常!";

}  // namespace vorn::hid_text

namespace vorn::hid_text {

// StartUpdate; result 1 is kUpdateOpenPrefix + path + kUpdateOpenSuffix.
inline constexpr const char* kUpdateOpenPrefix = "文件(";
inline constexpr const char* kUpdateOpenSuffix = ")打开失败!";
inline constexpr const char* kUpdateLengthMismatch = "升级文件长度不匹配!";
inline constexpr const char* kUpdateHardwareType = "硬件类型不匹配！";
inline constexpr const char* kUpdateFirmwareType = "固件类型不匹配！";
inline constexpr const char* kUpdateHardwareVersion = "硬件版本不匹配!";
inline constexpr const char* kUpdateEnterFailed = "发送升级命令失败！";
inline constexpr const char* kUpdateModeQueryFailed = "查询设备模式命令失败！";
inline constexpr const char* kUpdateNoPart = "未找到需要升级的设备";
inline constexpr const char* kUpdateRunning = "固件升级正在进行中，请等待升级结束!";

}  // namespace vorn::hid_text
