// Device requests: commands to a device or a part, and the requests that wait for answers.
#include <cassert>
#include <chrono>
#include <cstring>

#include "Clock.h"
#include "HidProtocol.h"
#include "Texts.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr uint32_t kPassThroughTimeoutMs = 200;
constexpr uint32_t kPassThroughPollMs = 1;

void PutLE32(uint8_t out[4], uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

VornUSBHID::FoundPart VornUSBHID::FindPartBySerial(const std::string& serial) {
  assert(DeviceLock.HeldByThisThread());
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
  assert(DeviceLock.HeldByThisThread());
  auto device = hw_device_map.find(path);
  return device == hw_device_map.end() ? 0 : device->second.handle;
}

uint64_t VornUSBHID::AnswerCount(const std::string& path, uint32_t type, uint8_t command) {
  assert(DeviceLock.HeldByThisThread());
  auto it = answer_counts_.find(AnswerKey(path, type, command));
  return it == answer_counts_.end() ? 0 : it->second;
}

std::string VornUSBHID::AnswerKey(const std::string& path, uint32_t type, uint8_t command) {
  return path + '\n' + std::to_string(type) + '\n' + std::to_string(command);
}

int VornUSBHID::WaitForAnswer(const std::string& serial, const AnswerWait& wait) {
  Lock lk(DeviceLock);
  FoundPart found = FindPartBySerial(serial);
  if (!found.part) {
    SetLastError(wait.texts.not_found);
    return -1;
  }
  wait.reset(*found.part);
  if (!WriteFrame(found.handle, wait.frame(found.part->type).data())) {
    SetLastError(wait.texts.send_failed);
    TellIoError(found.handle);
    return -1;
  }
  if (wait.sent) wait.sent();
  const uint32_t start = ClockMs();
  while (ClockMs() - start < wait.timeout_ms) {
    // The reader wakes this wait when it stores an answer; the poll interval bounds how
    // late a part that went away is noticed.
    answer_stored_.wait_for(lk, std::chrono::milliseconds(wait.poll_ms));
    found = FindPartBySerial(serial);
    if (!found.part) {
      SetLastError(wait.texts.gone);
      return -1;
    }
    if (wait.present(*found.path, *found.part)) return wait.evaluate(*found.part);
  }
  SetLastError(wait.texts.timeout);
  return -1;
}

// How the answer to a flash or parameter request is judged: its slot holds the command byte
// (0 until an answer came), the 24-bit address echoed or a refusal code, and 4 data bytes.
struct AddressAnswer {
  uint8_t (HwPartInfo::*slot)[8];
  struct Refusal {
    uint32_t code;
    const char* text;
  };
  std::vector<Refusal> refusals;  // result 1 with the text
  const char* bad_data;           // an echo of another address: result -1
};

namespace {

const AddressAnswer kReadFlashAnswer{&HwPartInfo::flash_answer, {{kRefusedFlashError, hid_text::kReadFlashError}},
                                     hid_text::kReadFlashBadData};
const AddressAnswer kWriteFlashAnswer{&HwPartInfo::flash_answer, {{kRefusedFlashError, hid_text::kWriteFlashError}},
                                      hid_text::kWriteFlashBadData};
const AddressAnswer kReadParamAnswer{&HwPartInfo::param_answer,
                                     {{kRefusedInvalidAddress, hid_text::kReadParamInvalid}},
                                     hid_text::kReadParamBadData};
const AddressAnswer kWriteParamAnswer{&HwPartInfo::param_answer,
                                      {{kRefusedInvalidAddress, hid_text::kWriteParamInvalid},
                                       {kRefusedReadOnly, hid_text::kWriteParamReadOnly}},
                                      hid_text::kWriteParamBadData};

}  // namespace

int VornUSBHID::AddressRequest(const std::string& S, const hid_text::WaitTexts& texts, const AddressAnswer& answer,
                               int address, const std::function<Frame(uint32_t type)>& frame, uint8_t* data) {
  const auto slot = answer.slot;
  return WaitForAnswer(
      S, {.texts = texts,
          .frame = frame,
          .reset = [slot](HwPartInfo& p) { (p.*slot)[0] = 0; },
          .present = [slot](const std::string&, const HwPartInfo& p) { return (p.*slot)[0] != 0; },
          .evaluate = [&](HwPartInfo& p) {
            const uint8_t* got = p.*slot;
            const uint32_t echoed = ReadU24(got + 1);
            for (const AddressAnswer::Refusal& refusal : answer.refusals)
              if (echoed == refusal.code) {
                SetLastError(refusal.text);
                return 1;
              }
            if (static_cast<int64_t>(echoed) != address) {
              SetLastError(answer.bad_data);
              return -1;
            }
            if (data) std::memcpy(data, got + 4, 4);
            return 0;
          }});
}
int VornUSBHID::ReadFlash(const std::string& S, const int& address, uint8_t* data) {
  return AddressRequest(S, hid_text::kReadFlash, kReadFlashAnswer, address, [&](uint32_t type) {
    return AddressFrame(type, kCmdFlashRead, static_cast<uint32_t>(address), true);
  }, data);
}

int VornUSBHID::WriteFlash(const std::string& S, const int& address, const int& value) {
  uint8_t bytes[4];
  PutLE32(bytes, static_cast<uint32_t>(value));
  return AddressRequest(S, hid_text::kWriteFlash, kWriteFlashAnswer, address, [&](uint32_t type) {
    return AddressDataFrame(type, kCmdFlashWrite, static_cast<uint32_t>(address), bytes);
  }, nullptr);
}

int VornUSBHID::DeviceReadParam(const std::string& S, const int& address, uint8_t* data) {
  return AddressRequest(S, hid_text::kReadParam, kReadParamAnswer, address, [&](uint32_t type) {
    return AddressFrame(type, kCmdParamRead, static_cast<uint32_t>(address), true);
  }, data);
}

int VornUSBHID::DeviceWriteParam(const std::string& S, const int& address, uint8_t* data) {
  uint8_t bytes[4];
  std::memcpy(bytes, data, 4);
  return AddressRequest(S, hid_text::kWriteParam, kWriteParamAnswer, address, [&](uint32_t type) {
    return AddressDataFrame(type, kCmdParamWrite, static_cast<uint32_t>(address), bytes);
  }, data);
}

int VornUSBHID::DeviceSaveParam(const std::string& S) {
  return WaitForAnswer(
      S, {.texts = hid_text::kSaveParam,
          .frame = [](uint32_t type) { return MakeFrame(type, kCmdParamSave, {0, 0, 0}); },
          .reset = [](HwPartInfo& p) { p.save_answer = 255; },
          .present = [](const std::string&, const HwPartInfo& p) { return p.save_answer != 255; },
          .evaluate = [&](HwPartInfo& p) {
            if (p.save_answer == 1) return 0;
            if (p.save_answer == 0) {
              SetLastError(hid_text::kSaveParamFailed);
              return 1;
            }
            SetLastError(hid_text::kSaveParamOdd);
            return -1;
          }});
}

int VornUSBHID::SetUseCount(const std::string& S, const int& count) {
  uint8_t bytes[4];
  PutLE32(bytes, static_cast<uint32_t>(count));
  return WaitForAnswer(
      S, {.texts = hid_text::kSetUseCount,
          .frame = [&](uint32_t type) { return MakeFrame(type, kCmdSetUseCount, bytes, 4); },
          .reset = [](HwPartInfo& p) { p.use_count_answer = 0; },
          .present = [](const std::string&, const HwPartInfo& p) { return p.use_count_answer == 1; },
          .evaluate = [](HwPartInfo&) { return 0; }});
}

int VornUSBHID::RequestUseCount(const std::string& S, int& count) {
  return WaitForAnswer(
      S, {.texts = hid_text::kRequestUseCount,
          .frame = [](uint32_t type) { return MakeFrame(type, kCmdGetUseCount); },
          .reset = [](HwPartInfo& p) { p.use_count_answer = 0; },
          .present = [](const std::string&, const HwPartInfo& p) { return p.use_count_answer == 2; },
          .evaluate = [&](HwPartInfo& p) {
            count = static_cast<int>(p.use_count);
            return 0;
          }});
}

template <size_t N>
int VornUSBHID::AxisRequest(const std::string& S, const hid_text::WaitTexts& texts, uint8_t command,
                            uint8_t (HwPartInfo::*slot)[N], int axis, const std::function<void(const uint8_t*)>& take) {
  // The axis byte alone cannot tell an answer for axis 255 from the reset value, so the wait
  // also needs an answer to have arrived since the request was sent.
  uint64_t before = 0;
  return WaitForAnswer(
      S, {.texts = texts,
          .frame = [&](uint32_t type) { return MakeFrame(type, command, {static_cast<uint8_t>(axis)}); },
          .reset = [&](HwPartInfo& p) {
            (p.*slot)[0] = 255;
            before = AnswerCount(*FindPartBySerial(S).path, p.type, command);
          },
          .present = [&](const std::string& path, const HwPartInfo& p) {
            return AnswerCount(path, p.type, command) != before && (p.*slot)[0] == axis;
          },
          .evaluate = [&](HwPartInfo& p) {
            take(p.*slot + 1);
            return 0;
          }});
}

int VornUSBHID::RequestAxisRawData(const std::string& S, const int& axis, int16_t& a, int16_t& b, int16_t& c) {
  return AxisRequest(S, hid_text::kAxisRawData, kCmdAxisRawData, &HwPartInfo::axis_raw_data, axis,
                     [&](const uint8_t* got) {
                       a = static_cast<int16_t>(ReadU16(got));
                       b = static_cast<int16_t>(ReadU16(got + 2));
                       c = static_cast<int16_t>(ReadU16(got + 4));
                     });
}

int VornUSBHID::RequestAxisData(const std::string& S, const int& axis, int16_t& value, int16_t& precision) {
  return AxisRequest(S, hid_text::kAxisData, kCmdAxisData, &HwPartInfo::axis_data, axis, [&](const uint8_t* got) {
    value = static_cast<int16_t>(ReadU16(got));
    precision = static_cast<int16_t>(ReadU16(got + 2));
  });
}

int VornUSBHID::SendPassThrough(const std::string& S, uint8_t* data, unsigned length) {
  if (length > 7) {
    SetLastError(hid_text::kPassThrough.send_failed);
    return -1;
  }
  return WaitForAnswer(
      S, {.texts = hid_text::kPassThrough,
          .timeout_ms = kPassThroughTimeoutMs,
          .poll_ms = kPassThroughPollMs,
          .frame = [&](uint32_t type) { return MakeFrame(type, kCmdPassThrough, data, length); },
          .reset = [](HwPartInfo& p) { p.echo_answer[0] = 0; },
          .present = [](const std::string&, const HwPartInfo& p) { return p.echo_answer[0] == 1; },
          .evaluate = [&](HwPartInfo& p) {
            std::memcpy(data, p.echo_answer + 1, length);
            return 0;
          },
          // Cleared once the frame is out, so that a missing echo reads as zeros.
          .sent = [&] { std::memset(data, 0, length); }});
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
    TellIoError(found.handle);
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
