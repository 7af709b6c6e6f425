// Device requests: commands to a device or a part, and the requests that wait for answers.
#include <chrono>
#include <cstring>

#include "Clock.h"
#include "HidProtocol.h"
#include "Texts.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr uint32_t kWaitTimeoutMs = 2000;
constexpr uint32_t kWaitPollMs = 10;
constexpr uint32_t kPassThroughTimeoutMs = 200;
constexpr uint32_t kPassThroughPollMs = 1;

void PutLE32(uint8_t out[4], uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

VornUSBHID::FoundPart VornUSBHID::FindPartBySerial(const std::string& serial) {
  for (auto& [path, parts] : hw_part_map)
    for (auto& [type, part] : parts)
      if (part.serial_number == serial) {
        auto device = hw_device_map.find(path);
        if (device == hw_device_map.end()) continue;
        return {&path, &part, device->second.handle};
      }
  return {};
}

int32_t VornUSBHID::OpenHandleOf(const std::string& path) {
  auto device = hw_device_map.find(path);
  return device == hw_device_map.end() ? 0 : device->second.handle;
}

uint64_t VornUSBHID::AnswerCount(const std::string& path, uint32_t type, uint8_t command) {
  auto it = answer_counts_.find(AnswerKey(path, type, command));
  return it == answer_counts_.end() ? 0 : it->second;
}

std::string VornUSBHID::AnswerKey(const std::string& path, uint32_t type, uint8_t command) {
  return path + '\n' + std::to_string(type) + '\n' + std::to_string(command);
}

int VornUSBHID::WaitForAnswer(const std::string& serial, const hid_text::WaitTexts& texts, uint32_t timeoutMs,
                              uint32_t pollMs, const std::function<Frame(uint32_t type)>& frame,
                              const std::function<void(HwPartInfo&)>& reset,
                              const std::function<bool(const std::string& path, const HwPartInfo&)>& present,
                              const std::function<int(HwPartInfo&)>& evaluate,
                              const std::function<void()>& sent) {
  Lock lk(DeviceLock);
  FoundPart found = FindPartBySerial(serial);
  if (!found.part) {
    SetLastError(texts.not_found);
    return -1;
  }
  reset(*found.part);
  if (!WriteFrame(found.handle, frame(found.part->type).data())) {
    SetLastError(texts.send_failed);
    return -1;
  }
  if (sent) sent();
  const uint32_t start = ClockMs();
  while (ClockMs() - start < timeoutMs) {
    // The reader wakes this wait when it stores an answer; the poll interval bounds how
    // late a part that went away is noticed.
    answer_stored_.wait_for(lk, std::chrono::milliseconds(pollMs));
    found = FindPartBySerial(serial);
    if (!found.part) {
      SetLastError(texts.gone);
      return -1;
    }
    if (present(*found.path, *found.part)) return evaluate(*found.part);
  }
  SetLastError(texts.timeout);
  return -1;
}

int VornUSBHID::ReadFlash(const std::string& S, const int& address, uint8_t* data) {
  return WaitForAnswer(
      S, hid_text::kReadFlash, kWaitTimeoutMs, kWaitPollMs,
      [&](uint32_t type) { return AddressFrame(type, kCmdFlashRead, static_cast<uint32_t>(address), true); },
      [](HwPartInfo& p) { p.flash_answer[0] = 0; }, [](const std::string&, const HwPartInfo& p) { return p.flash_answer[0] != 0; },
      [&](HwPartInfo& p) {
        uint32_t echoed = ReadU24(p.flash_answer + 1);
        if (echoed == kRefusedFlashError) {
          SetLastError(hid_text::kReadFlashError);
          return 1;
        }
        if (static_cast<int64_t>(echoed) != address) {
          SetLastError(hid_text::kReadFlashBadData);
          return -1;
        }
        std::memcpy(data, p.flash_answer + 4, 4);
        return 0;
      });
}

int VornUSBHID::WriteFlash(const std::string& S, const int& address, const int& value) {
  uint8_t bytes[4];
  PutLE32(bytes, static_cast<uint32_t>(value));
  return WaitForAnswer(
      S, hid_text::kWriteFlash, kWaitTimeoutMs, kWaitPollMs,
      [&](uint32_t type) { return AddressDataFrame(type, kCmdFlashWrite, static_cast<uint32_t>(address), bytes); },
      [](HwPartInfo& p) { p.flash_answer[0] = 0; }, [](const std::string&, const HwPartInfo& p) { return p.flash_answer[0] != 0; },
      [&](HwPartInfo& p) {
        uint32_t echoed = ReadU24(p.flash_answer + 1);
        if (echoed == kRefusedFlashError) {
          SetLastError(hid_text::kWriteFlashError);
          return 1;
        }
        if (static_cast<int64_t>(echoed) != address) {
          SetLastError(hid_text::kWriteFlashBadData);
          return -1;
        }
        return 0;
      });
}

int VornUSBHID::DeviceReadParam(const std::string& S, const int& address, uint8_t* data) {
  return WaitForAnswer(
      S, hid_text::kReadParam, kWaitTimeoutMs, kWaitPollMs,
      [&](uint32_t type) { return AddressFrame(type, kCmdParamRead, static_cast<uint32_t>(address), true); },
      [](HwPartInfo& p) { p.param_answer[0] = 0; }, [](const std::string&, const HwPartInfo& p) { return p.param_answer[0] != 0; },
      [&](HwPartInfo& p) {
        uint32_t echoed = ReadU24(p.param_answer + 1);
        if (echoed == kRefusedInvalidAddress) {
          SetLastError(hid_text::kReadParamInvalid);
          return 1;
        }
        if (static_cast<int64_t>(echoed) != address) {
          SetLastError(hid_text::kReadParamBadData);
          return -1;
        }
        std::memcpy(data, p.param_answer + 4, 4);
        return 0;
      });
}

int VornUSBHID::DeviceWriteParam(const std::string& S, const int& address, uint8_t* data) {
  uint8_t bytes[4];
  std::memcpy(bytes, data, 4);
  return WaitForAnswer(
      S, hid_text::kWriteParam, kWaitTimeoutMs, kWaitPollMs,
      [&](uint32_t type) { return AddressDataFrame(type, kCmdParamWrite, static_cast<uint32_t>(address), bytes); },
      [](HwPartInfo& p) { p.param_answer[0] = 0; }, [](const std::string&, const HwPartInfo& p) { return p.param_answer[0] != 0; },
      [&](HwPartInfo& p) {
        uint32_t echoed = ReadU24(p.param_answer + 1);
        if (echoed == kRefusedInvalidAddress) {
          SetLastError(hid_text::kWriteParamInvalid);
          return 1;
        }
        if (echoed == kRefusedReadOnly) {
          SetLastError(hid_text::kWriteParamReadOnly);
          return 1;
        }
        if (static_cast<int64_t>(echoed) != address) {
          SetLastError(hid_text::kWriteParamBadData);
          return -1;
        }
        std::memcpy(data, p.param_answer + 4, 4);
        return 0;
      });
}

int VornUSBHID::DeviceSaveParam(const std::string& S) {
  return WaitForAnswer(
      S, hid_text::kSaveParam, kWaitTimeoutMs, kWaitPollMs,
      [](uint32_t type) { return MakeFrame(type, kCmdParamSave, {0, 0, 0}); },
      [](HwPartInfo& p) { p.save_answer = 255; }, [](const std::string&, const HwPartInfo& p) { return p.save_answer != 255; },
      [&](HwPartInfo& p) {
        if (p.save_answer == 1) return 0;
        if (p.save_answer == 0) {
          SetLastError(hid_text::kSaveParamFailed);
          return 1;
        }
        SetLastError(hid_text::kSaveParamOdd);
        return -1;
      });
}

int VornUSBHID::SetUseCount(const std::string& S, const int& count) {
  uint8_t bytes[4];
  PutLE32(bytes, static_cast<uint32_t>(count));
  return WaitForAnswer(
      S, hid_text::kSetUseCount, kWaitTimeoutMs, kWaitPollMs,
      [&](uint32_t type) { return MakeFrame(type, kCmdSetUseCount, bytes, 4); },
      [](HwPartInfo& p) { p.use_count_answer = 0; },
      [](const std::string&, const HwPartInfo& p) { return p.use_count_answer == 1; }, [](HwPartInfo&) { return 0; });
}

int VornUSBHID::RequestUseCount(const std::string& S, int& count) {
  return WaitForAnswer(
      S, hid_text::kRequestUseCount, kWaitTimeoutMs, kWaitPollMs,
      [](uint32_t type) { return MakeFrame(type, kCmdGetUseCount); }, [](HwPartInfo& p) { p.use_count_answer = 0; },
      [](const std::string&, const HwPartInfo& p) { return p.use_count_answer == 2; },
      [&](HwPartInfo& p) {
        count = static_cast<int>(p.use_count);
        return 0;
      });
}

int VornUSBHID::RequestAxisRawData(const std::string& S, const int& axis, int16_t& a, int16_t& b, int16_t& c) {
  // The axis byte alone cannot tell an answer for axis 255 from the reset value, so the wait
  // also needs an answer to have arrived since the request was sent.
  uint64_t before = 0;
  return WaitForAnswer(
      S, hid_text::kAxisRawData, kWaitTimeoutMs, kWaitPollMs,
      [&](uint32_t type) { return MakeFrame(type, kCmdAxisRawData, {static_cast<uint8_t>(axis)}); },
      [&](HwPartInfo& p) {
        p.axis_raw_data[0] = 255;
        before = AnswerCount(*FindPartBySerial(S).path, p.type, kCmdAxisRawData);
      },
      [&](const std::string& path, const HwPartInfo& p) {
        return AnswerCount(path, p.type, kCmdAxisRawData) != before && p.axis_raw_data[0] == axis;
      },
      [&](HwPartInfo& p) {
        a = static_cast<int16_t>(ReadU16(p.axis_raw_data + 1));
        b = static_cast<int16_t>(ReadU16(p.axis_raw_data + 3));
        c = static_cast<int16_t>(ReadU16(p.axis_raw_data + 5));
        return 0;
      });
}

int VornUSBHID::RequestAxisData(const std::string& S, const int& axis, int16_t& value, int16_t& precision) {
  uint64_t before = 0;
  return WaitForAnswer(
      S, hid_text::kAxisData, kWaitTimeoutMs, kWaitPollMs,
      [&](uint32_t type) { return MakeFrame(type, kCmdAxisData, {static_cast<uint8_t>(axis)}); },
      [&](HwPartInfo& p) {
        p.axis_data[0] = 255;
        before = AnswerCount(*FindPartBySerial(S).path, p.type, kCmdAxisData);
      },
      [&](const std::string& path, const HwPartInfo& p) {
        return AnswerCount(path, p.type, kCmdAxisData) != before && p.axis_data[0] == axis;
      },
      [&](HwPartInfo& p) {
        value = static_cast<int16_t>(ReadU16(p.axis_data + 1));
        precision = static_cast<int16_t>(ReadU16(p.axis_data + 3));
        return 0;
      });
}

int VornUSBHID::SendPassThrough(const std::string& S, uint8_t* data, unsigned length) {
  if (length > 7) {
    SetLastError(hid_text::kPassThrough.send_failed);
    return -1;
  }
  return WaitForAnswer(
      S, hid_text::kPassThrough, kPassThroughTimeoutMs, kPassThroughPollMs,
      [&](uint32_t type) { return MakeFrame(type, kCmdPassThrough, data, length); },
      [](HwPartInfo& p) { p.echo_answer[0] = 0; },
      [](const std::string&, const HwPartInfo& p) { return p.echo_answer[0] == 1; },
      [&](HwPartInfo& p) {
        std::memcpy(data, p.echo_answer + 1, length);
        return 0;
      },
      // Cleared once the frame is out, so that a missing echo reads as zeros.
      [&] { std::memset(data, 0, length); });
}

// Path-addressed commands without a wait: -1 without a text when the device is not open.
int VornUSBHID::SendToPath(const std::string& path, const Frame& frame) {
  Lock lk(DeviceLock);
  int32_t handle = OpenHandleOf(path);
  if (handle == 0) return -1;
  return WriteFrame(handle, frame.data()) ? 0 : -1;
}

int VornUSBHID::SendToPart(const std::string& serial, const hid_text::SendTexts& texts,
                           const std::function<Frame(uint32_t type)>& frame) {
  Lock lk(DeviceLock);
  FoundPart found = FindPartBySerial(serial);
  if (!found.part) {
    SetLastError(texts.not_found);
    return -1;
  }
  if (!WriteFrame(found.handle, frame(found.part->type).data())) {
    SetLastError(texts.send_failed);
    return -1;
  }
  return 0;
}

int VornUSBHID::StartCalibration(const std::string& P, const uint8_t& axis) {
  return SendToPath(P, DeviceFrame(kCmdStartCalibration, {axis}));
}

int VornUSBHID::FinishCalibration(const std::string& P, const uint8_t& axis) {
  return SendToPath(P, DeviceFrame(kCmdFinishCalibration, {axis}));
}

int VornUSBHID::RequestCalibrationStatus(const std::string& P) {
  return SendToPath(P, DeviceFrame(kCmdCalibrationStatus));
}

int VornUSBHID::RequestHideStatus(const std::string& P) { return SendToPath(P, DeviceFrame(kCmdHideStatus)); }

int VornUSBHID::SetLedState(const std::string& P, const uint8_t& led, const uint8_t& value) {
  Lock lk(DeviceLock);
  int32_t handle = OpenHandleOf(P);
  if (handle == 0) return 0;  // the mapping program sets LEDs of devices that may be absent
  return WriteFrame(handle, DeviceFrame(kCmdLed, {led, value}).data()) ? 0 : -1;
}

int VornUSBHID::StartCalibrationBySerialNumber(const std::string& S, const uint8_t& axis) {
  return SendToPart(S, hid_text::kStartCalibration,
                    [&](uint32_t type) { return MakeFrame(type, kCmdStartCalibration, {axis}); });
}

int VornUSBHID::FinishCalibrationBySerialNumber(const std::string& S, const uint8_t& axis) {
  return SendToPart(S, hid_text::kFinishCalibration,
                    [&](uint32_t type) { return MakeFrame(type, kCmdFinishCalibration, {axis}); });
}

int VornUSBHID::RequestCalibrationStatusBySerialNumber(const std::string& S) {
  return SendToPart(S, hid_text::kCalibrationStatus, [](uint32_t type) { return MakeFrame(type, kCmdCalibrationStatus); });
}

int VornUSBHID::SetLedStateBySerialNumber(const std::string& S, const uint8_t& led, const uint8_t& value) {
  return SendToPart(S, hid_text::kLedState, [&](uint32_t type) { return MakeFrame(type, kCmdLed, {led, value}); });
}

int VornUSBHID::SetLcdState(const std::string& S, const uint8_t& index, const int& data) {
  const auto d = static_cast<uint32_t>(data);
  return SendToPart(S, hid_text::kLcdState, [&](uint32_t type) {
    return MakeFrame(type, kCmdLcd,
                     {index, static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
                      static_cast<uint8_t>(d >> 24)});
  });
}

int VornUSBHID::StopUpdate(const std::string& S) {
  Lock lk(DeviceLock);  // the update thread calls this with the lock already held
  FoundPart found = FindPartBySerial(S);
  if (!found.part) return -1;
  return WriteFrame(found.handle, DeviceFrame(kCmdUpdateStop).data()) ? 0 : -1;
}

int VornUSBHID::HideDevices(const std::vector<std::string>& paths) {
  if (paths.empty()) return -1;
  bool sent = false;
  for (const auto& path : paths) {
    Lock lk(DeviceLock);
    int32_t handle = OpenHandleOf(path);
    if (handle == 0) continue;
    if (!WriteFrame(handle, DeviceFrame(kCmdHide, {1}).data())) return -1;
    sent = true;
  }
  return sent ? 0 : -1;
}

int VornUSBHID::SendToFirstOpen(const std::vector<std::string>& paths, const Frame& frame) {
  for (const auto& path : paths) {
    Lock lk(DeviceLock);
    int32_t handle = OpenHandleOf(path);
    if (handle == 0) continue;
    return WriteFrame(handle, frame.data()) ? 0 : -1;
  }
  return -1;
}

int VornUSBHID::UnhideDevices(const std::vector<std::string>& paths) {
  return SendToFirstOpen(paths, DeviceFrame(kCmdHide, {0}));
}

int VornUSBHID::RestartDevices(const std::vector<std::string>& paths) {
  return SendToFirstOpen(paths, DeviceFrame(kCmdRestart));
}

int VornUSBHID::RestartDevice(const std::vector<std::string>& serials) {
  for (const auto& serial : serials) {
    Lock lk(DeviceLock);
    FoundPart found = FindPartBySerial(serial);
    if (!found.part) continue;
    return WriteFrame(found.handle, DeviceFrame(kCmdRestart).data()) ? 0 : -1;
  }
  return -1;
}

}  // namespace vorn
