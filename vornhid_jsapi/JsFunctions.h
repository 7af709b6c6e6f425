// The JavaScript functions of the add-on, grouped as they are built. Each is registered on
// the exports object by the table in main.cpp, in its place in the table's order.
#pragma once
#include <napi.h>

namespace vorn::addon {

using JsFunction = Napi::Value (*)(const Napi::CallbackInfo& info);

// Device functions (DeviceFunctions.cpp).
Napi::Value OpenDevices(const Napi::CallbackInfo& info);
Napi::Value CloseDevices(const Napi::CallbackInfo& info);
Napi::Value SetLedState(const Napi::CallbackInfo& info);
Napi::Value SetLedStateBySerialNumber(const Napi::CallbackInfo& info);
Napi::Value StartUpdate(const Napi::CallbackInfo& info);
Napi::Value StopUpdate(const Napi::CallbackInfo& info);
Napi::Value StartCalibration(const Napi::CallbackInfo& info);
Napi::Value FinishCalibration(const Napi::CallbackInfo& info);
Napi::Value StartCalibrationBySerialNumber(const Napi::CallbackInfo& info);
Napi::Value FinishCalibrationBySerialNumber(const Napi::CallbackInfo& info);
Napi::Value RequestAxisRawData(const Napi::CallbackInfo& info);
Napi::Value RequestAxisData(const Napi::CallbackInfo& info);
Napi::Value RestartDevices(const Napi::CallbackInfo& info);
Napi::Value RestartDevice(const Napi::CallbackInfo& info);
Napi::Value WriteFlash(const Napi::CallbackInfo& info);
Napi::Value ReadFlash(const Napi::CallbackInfo& info);
Napi::Value DeviceReadParam(const Napi::CallbackInfo& info);
Napi::Value DeviceWriteParam(const Napi::CallbackInfo& info);
Napi::Value DeviceSaveParam(const Napi::CallbackInfo& info);
Napi::Value SetLcdState(const Napi::CallbackInfo& info);

// Settings records in a part's flash (FlashRecords.cpp).
Napi::Value ReadIsQualified(const Napi::CallbackInfo& info);
Napi::Value WriteIsQualified(const Napi::CallbackInfo& info);
Napi::Value ReadQ47KeyAxisModeSwitching(const Napi::CallbackInfo& info);
Napi::Value WriteQ47KeyAxisModeSwitching(const Napi::CallbackInfo& info);
Napi::Value ReadR36KeyAxisModeSwitching(const Napi::CallbackInfo& info);
Napi::Value WriteR36KeyAxisModeSwitching(const Napi::CallbackInfo& info);

// Event registrars of the VornHID channels (HidChannels.cpp).
Napi::Value nodeprintf(const Napi::CallbackInfo& info);
Napi::Value CB_PartChange(const Napi::CallbackInfo& info);
Napi::Value CB_DeviceChange(const Napi::CallbackInfo& info);
Napi::Value CB_Data(const Napi::CallbackInfo& info);
Napi::Value CB_InputData(const Napi::CallbackInfo& info);
Napi::Value Request_CB_Data(const Napi::CallbackInfo& info);
Napi::Value CB_UpdateProgress(const Napi::CallbackInfo& info);

// System utilities (SystemFunctions.cpp).
Napi::Value IsInstallvJoy(const Napi::CallbackInfo& info);
Napi::Value IsInstallDisplayLink(const Napi::CallbackInfo& info);
Napi::Value GetWindowsx64_32(const Napi::CallbackInfo& info);
Napi::Value DeleteFileFolder(const Napi::CallbackInfo& info);
Napi::Value CheckProcessExists(const Napi::CallbackInfo& info);
Napi::Value IsWIN10(const Napi::CallbackInfo& info);
Napi::Value IsWIN10Ver(const Napi::CallbackInfo& info);

// Response curves and continuous curve models (CurveFunctions.cpp).
Napi::Value DrawCurve(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelCals(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelInit(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelDelete(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelOperatoion(const Napi::CallbackInfo& info);

// The control-loading unit (ClsFunctions.cpp; the registrars in ClsChannels.cpp).
Napi::Value CLS_OpenDevices(const Napi::CallbackInfo& info);
Napi::Value CLS_CloseDevices(const Napi::CallbackInfo& info);
Napi::Value CLS_CB_PartChange(const Napi::CallbackInfo& info);
Napi::Value CLS_CB_DeviceChange(const Napi::CallbackInfo& info);
Napi::Value CLS_GetChannelEnable(const Napi::CallbackInfo& info);
Napi::Value CLS_GetMode(const Napi::CallbackInfo& info);
Napi::Value CLS_SetMode(const Napi::CallbackInfo& info);
Napi::Value CLS_StartPositioning(const Napi::CallbackInfo& info);
Napi::Value CLS_IsPositioningFinished(const Napi::CallbackInfo& info);
Napi::Value CLS_GetDampCoef(const Napi::CallbackInfo& info);
Napi::Value CLS_SetDampCoef(const Napi::CallbackInfo& info);
Napi::Value CLS_GetInertiaRatio(const Napi::CallbackInfo& info);
Napi::Value CLS_SetInertiaRatio(const Napi::CallbackInfo& info);
Napi::Value CLS_GetLowGapRatio(const Napi::CallbackInfo& info);
Napi::Value CLS_SetLowGapRatio(const Napi::CallbackInfo& info);
Napi::Value CLS_GetHighGapRatio(const Napi::CallbackInfo& info);
Napi::Value CLS_SetHighGapRatio(const Napi::CallbackInfo& info);
Napi::Value CLS_GetTorqueMaxResolution(const Napi::CallbackInfo& info);
Napi::Value CLS_GetCurrentTorque(const Napi::CallbackInfo& info);
Napi::Value CLS_SetTargetTorque(const Napi::CallbackInfo& info);
Napi::Value CLS_GetPositionMaxResolution(const Napi::CallbackInfo& info);
Napi::Value CLS_GetCurrentPostion(const Napi::CallbackInfo& info);
Napi::Value CLS_SetTargetPostion(const Napi::CallbackInfo& info);
Napi::Value CLS_GetMotorError(const Napi::CallbackInfo& info);
Napi::Value CLS_GetLastError(const Napi::CallbackInfo& info);

// Factory test waveforms (TestFunctions.cpp).
Napi::Value TEST_SetSetting(const Napi::CallbackInfo& info);
Napi::Value TEST_GetOutput(const Napi::CallbackInfo& info);
Napi::Value TEST_GetLastError(const Napi::CallbackInfo& info);

// Monitors and the monitor channel (MonitorFunctions.cpp).
Napi::Value Monitor_Open(const Napi::CallbackInfo& info);
Napi::Value Monitor_Close(const Napi::CallbackInfo& info);
Napi::Value Monitor_SetMonitor(const Napi::CallbackInfo& info);
Napi::Value Monitor_GetMonitor(const Napi::CallbackInfo& info);
Napi::Value Monitor_IdentifyMonitor(const Napi::CallbackInfo& info);
Napi::Value Monitor_CB_MonitorChange(const Napi::CallbackInfo& info);
Napi::Value Monitor_GetLastErr(const Napi::CallbackInfo& info);

// Mapping control, DCS event lists and default bindings, vJoy configuration
// (MappingFunctions.cpp).
Napi::Value DefaultSettingUp(const Napi::CallbackInfo& info);
Napi::Value ReadEvents(const Napi::CallbackInfo& info);
Napi::Value ResetDefaultEvents(const Napi::CallbackInfo& info);
Napi::Value StartMapping(const Napi::CallbackInfo& info);
Napi::Value EndMapping(const Napi::CallbackInfo& info);
// The mapper log channel's registrar (MapperLogChannel.cpp).
Napi::Value CB_Read(const Napi::CallbackInfo& info);

// The mapping configuration in JavaScript form (MapConfigJs.cpp).
Napi::Value ReadMapConfig(const Napi::CallbackInfo& info);
Napi::Value WriteMapConfig(const Napi::CallbackInfo& info);

}  // namespace vorn::addon
