// The devices' HID command protocol as pure functions over bytes: 14-byte command frames
// (report id 2) and the answers that update the device and part records.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VornHID.h"

namespace vorn {

inline constexpr size_t kFrameSize = 14;
inline constexpr uint8_t kInputReportId = 1;
inline constexpr uint8_t kCommandReportId = 2;
inline constexpr uint8_t kAnswerReportId = 2;
inline constexpr uint32_t kDestinationDevice = 1;  // every part of the device receives it
inline constexpr uint32_t kAnswerSourceBase = 0x1000;

inline constexpr uint8_t kCmdAlive = 0;
inline constexpr uint8_t kCmdHardware = 1;
inline constexpr uint8_t kCmdFirmware = 2;
inline constexpr uint8_t kCmdSerial = 3;
inline constexpr uint8_t kCmdRestart = 4;
inline constexpr uint8_t kCmdFlashRead = 5;
inline constexpr uint8_t kCmdFlashWrite = 6;
inline constexpr uint8_t kCmdPassThrough = 7;
inline constexpr uint8_t kCmdMode = 24;
inline constexpr uint8_t kCmdUpdateFirst = 32;
inline constexpr uint8_t kCmdUpdateStart = 32;
inline constexpr uint8_t kCmdUpdateBlock = 33;
inline constexpr uint8_t kCmdUpdateLength = 34;
inline constexpr uint8_t kCmdUpdateChecksum = 35;
inline constexpr uint8_t kCmdUpdateStop = 36;
inline constexpr uint8_t kCmdUpdateResume = 37;
inline constexpr uint8_t kCmdUpdateLast = 37;
inline constexpr uint8_t kCmdEnterUpdate = 64;
inline constexpr uint8_t kCmdHide = 65;
inline constexpr uint8_t kCmdHideStatus = 66;
inline constexpr uint8_t kCmdSetUseCount = 67;
inline constexpr uint8_t kCmdGetUseCount = 68;
inline constexpr uint8_t kCmdAxisRawData = 69;
inline constexpr uint8_t kCmdAxisData = 70;
inline constexpr uint8_t kCmdStartCalibration = 71;
inline constexpr uint8_t kCmdFinishCalibration = 72;
inline constexpr uint8_t kCmdLed = 73;
inline constexpr uint8_t kCmdCalibrationStatus = 74;
inline constexpr uint8_t kCmdLcd = 76;
inline constexpr uint8_t kCmdParamRead = 85;
inline constexpr uint8_t kCmdParamWrite = 86;
inline constexpr uint8_t kCmdParamSave = 87;

// The information commands; a part is complete when it has answered each of them.
inline constexpr uint8_t kInfoCodes[] = {kCmdHardware, kCmdFirmware, kCmdSerial, kCmdFlashRead, kCmdMode};

// Refusal codes in the address field of answers 5, 6, 85 and 86.
inline constexpr uint32_t kRefusedFlashError = 0xFFFFFD;
inline constexpr uint32_t kRefusedInvalidAddress = 0xFFFFFF;
inline constexpr uint32_t kRefusedReadOnly = 0xFFFF01;

// Flash addresses of the three serial words and of the firmware-complete word.
inline constexpr uint32_t kSerialWordAddresses[] = {0x9C, 0xA0, 0xA4};
inline constexpr uint32_t kFirmwareCompleteAddress = 0x04;

using Frame = std::array<uint8_t, kFrameSize>;

// A frame to destination with command and payload; length = 1 + payload size (at most 7).
Frame MakeFrame(uint32_t destination, uint8_t command, std::initializer_list<uint8_t> payload = {});
Frame MakeFrame(uint32_t destination, uint8_t command, const uint8_t* payload, size_t size);
inline Frame DeviceFrame(uint8_t command, std::initializer_list<uint8_t> payload = {}) {
  return MakeFrame(kDestinationDevice, command, payload);
}
// Command plus a 24-bit address (length 4), or a 32-bit address field (also length 4).
Frame AddressFrame(uint32_t destination, uint8_t command, uint32_t address, bool thirtyTwoBits);
// Command, 24-bit address and 4 data bytes (length 8).
Frame AddressDataFrame(uint32_t destination, uint8_t command, uint32_t address, const uint8_t data[4]);

// The frames of the part query for one information code.
std::vector<Frame> QueryFrames(uint8_t code);

uint16_t ReadU16(const uint8_t* p);
uint32_t ReadU24(const uint8_t* p);
uint32_t ReadU32(const uint8_t* p);

// The answer length that each command's answer must carry for its effect; -1: any length;
// 0: not an answer that the reader applies.
int AnswerLength(uint8_t command);

struct AnswerEffects {
  bool applied = false;         // the length matched and the effect was applied
  bool device_changed = false;  // HwDeviceInfo changed (65, 66, 71, 72, 74)
  bool erase_part = false;      // the part answered the restart command
};

// What the serial-number rule needs beyond the part: whether a text is the serial number of
// any part of any device, and the counter of synthetic serial numbers.
struct SerialContext {
  std::function<bool(const std::string&)> in_use;
  uint32_t* synthetic_counter = nullptr;
};

// Applies one answer report (at least 14 bytes) to its part and device. The caller erases
// the part when erase_part is set, and marks information codes itself.
AnswerEffects ApplyAnswer(const uint8_t* report, HwPartInfo& part, HwDeviceInfo& device, const SerialContext& serials);

}  // namespace vorn
