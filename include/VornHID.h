// The HID device layer: the records of the connected devices and their parts, the event
// callbacks, and the operations of the library's single object (NewVornHID).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DirectInputTypes.h"
#include "VornExport.h"

namespace vorn {
class JoystickDevice;
}

// The USB manufacturer string of the devices the library opens.
inline constexpr const char* ManufacturerName = "Brantel";

// One connected device: a device of ManufacturerName opened through the HID access layer,
// a game controller found by the joystick reader, or both under one path.
struct HwDeviceInfo {
  int32_t handle = 0;  // 0: known only through the joystick reader
  std::string instance_id;
  uint32_t online_time = 0;  // ClockMs() at open
  uint32_t query_time = 0;   // ClockMs() of the last part query
  GUID guid_instance{};
  std::string str_guid_instance;
  std::shared_ptr<vorn::JoystickDevice> input_device;
  std::string path;
  std::string port_and_hub;
  uint32_t pid = 0;
  uint32_t vid = 0;
  std::string product_name;
  std::string vendor_name;
  uint32_t axis_number = 0;
  uint32_t button_number = 0;
  uint32_t cap_number = 0;
  bool hide_status = false;
  uint8_t axis_calibration_status = 0;
  uint8_t axis_calibration_rightful = 0;
  uint8_t axis_calibration_respond[8] = {};  // per axis: 1 done, 2 failed, 0 none
};

// One part of a device.
struct HwPartInfo {
  uint32_t type = 0;
  std::string serial_number;
  uint16_t serial_words = 0;
  int32_t alive_count = 0;
  uint8_t device_mode = 0;  // 1: waiting in its update mode
  bool firmware_complete = false;
  uint16_t hardware_type = 0;
  uint16_t hardware_version = 0;
  uint16_t firmware_type = 0;
  uint16_t firmware_version = 0;
  uint8_t flash_answer[8] = {};  // command byte (0: none yet), 24-bit address, 4 data bytes
  uint8_t param_answer[8] = {};
  uint8_t save_answer = 0;        // 255 while a save waits
  uint8_t echo_answer[8] = {};    // flag, then 7 echoed bytes
  uint8_t use_count_answer = 0;   // 1 after answer 67, 2 after answer 68
  uint32_t use_count = 0;
  bool info_complete = false;
  std::map<uint8_t, bool> info_received;
  uint8_t axis_data[5] = {};      // axis (255 while waiting), int16 value, int16 precision
  uint8_t axis_raw_data[7] = {};  // axis (255 while waiting), three int16 values
};

using HwDeviceMap = std::unordered_map<std::string, HwDeviceInfo>;  // device path → device
using HwDeviceParts = std::unordered_map<uint32_t, HwPartInfo>;      // part type → part
using HwPartMap = std::unordered_map<std::string, HwDeviceParts>;    // device path → parts

enum class _UPDATE_REMIND : int {
  STARTED = 0,
  PROGRESS = 1,
  VERIFYING = 2,
  SUCCEEDED = 3,
  REFUSED = 5,
  BUSY = 6,
  OFFSET_MISMATCH = 7,
  BLOCK_ERROR_FF = 8,
  BLOCK_ERROR_FE = 9,
  LENGTH_MISMATCH = 10,
  CHECKSUM_MISMATCH = 11,
  TIMEOUT = 13,
  DEVICE_GONE = 15,
  RESUME_BACK = 16,
  RESUME = 17,
};

// Callbacks are called on the library's threads with its callback lock held; an empty one
// means none is registered. Each receives a copy made for the call.
using DataCallback = std::function<void(const std::string& devicePath, const std::vector<uint8_t>& report)>;
using InputDataCallback = std::function<void(const std::string& devicePath, const DIJOYSTATE2& state)>;
using PartChangeCallback = std::function<void(const HwPartMap& parts)>;
using DeviceChangeCallback = std::function<void(const HwDeviceMap& devices)>;
using UpdateProgressCallback = std::function<void(const double& percent, const _UPDATE_REMIND& remind)>;

// P is a device path (a key of HwDeviceMap), S a part serial number. Unless stated, 0 is
// success and -1 failure with a last-error text in the ANSI code page. Every operation may be
// called from any thread; OpenDevices must come first, and it drops every stored callback.
class VORN_EXPORT VornHID {
 public:
  virtual int OpenDevices() = 0;
  virtual int CloseDevices() = 0;
  virtual int StartUpdate(const std::string& S, const std::string& firmwarePath) = 0;
  virtual int StopUpdate(const std::string& S) = 0;
  virtual int HideDevices(const std::vector<std::string>& paths) = 0;
  virtual int UnhideDevices(const std::vector<std::string>& paths) = 0;
  virtual int RequestHideStatus(const std::string& P) = 0;
  virtual int RestartDevices(const std::vector<std::string>& paths) = 0;
  virtual int RestartDevice(const std::vector<std::string>& serials) = 0;
  virtual int StartCalibration(const std::string& P, const uint8_t& axis) = 0;
  virtual int FinishCalibration(const std::string& P, const uint8_t& axis) = 0;
  virtual int RequestCalibrationStatus(const std::string& P) = 0;
  virtual int StartCalibrationBySerialNumber(const std::string& S, const uint8_t& axis) = 0;
  virtual int FinishCalibrationBySerialNumber(const std::string& S, const uint8_t& axis) = 0;
  virtual int RequestCalibrationStatusBySerialNumber(const std::string& S) = 0;
  // 0, 1 when the device reports a flash error, -1.
  virtual int ReadFlash(const std::string& S, const int& address, uint8_t* data) = 0;
  virtual int WriteFlash(const std::string& S, const int& address, const int& value) = 0;
  virtual int SendPassThrough(const std::string& S, uint8_t* data, unsigned length) = 0;
  virtual int SetUseCount(const std::string& S, const int& count) = 0;
  virtual int RequestUseCount(const std::string& S, int& count) = 0;
  virtual int RequestAxisRawData(const std::string& S, const int& axis, int16_t& a, int16_t& b, int16_t& c) = 0;
  virtual int RequestAxisData(const std::string& S, const int& axis, int16_t& value, int16_t& precision) = 0;
  // 0, 1 for an invalid (or read-only) address, -1.
  virtual int DeviceReadParam(const std::string& S, const int& address, uint8_t* data) = 0;
  virtual int DeviceWriteParam(const std::string& S, const int& address, uint8_t* data) = 0;
  // 0, 1 when the save failed, -1.
  virtual int DeviceSaveParam(const std::string& S) = 0;
  virtual int CB_Data(DataCallback callback) = 0;
  virtual int CB_InputData(InputDataCallback callback) = 0;
  // Both also call the new callback once, on the caller's thread, with the current state.
  virtual int CB_PartChange(PartChangeCallback callback) = 0;
  virtual int CB_DeviceChange(DeviceChangeCallback callback) = 0;
  virtual int CB_UpdateProgress(UpdateProgressCallback callback) = 0;
  // A path that is not open is not an error (0); no text is set.
  virtual int SetLedState(const std::string& P, const uint8_t& led, const uint8_t& value) = 0;
  virtual int SetLedStateBySerialNumber(const std::string& S, const uint8_t& led, const uint8_t& value) = 0;
  virtual int SetLcdState(const std::string& S, const uint8_t& index, const int& data) = 0;
  virtual std::string GetLastError() = 0;

 protected:
  ~VornHID() = default;  // the single object lives as long as the process
};

// The library's single object; every call returns the same pointer. Never delete it.
VORN_EXPORT VornHID* NewVornHID();
