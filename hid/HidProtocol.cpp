#include "HidProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorn {

Frame MakeFrame(uint32_t destination, uint8_t command, const uint8_t* payload, size_t size) {
  Frame f{};
  size = std::min<size_t>(size, 7);
  f[0] = kCommandReportId;
  f[1] = static_cast<uint8_t>(destination);
  f[2] = static_cast<uint8_t>(destination >> 8);
  f[3] = static_cast<uint8_t>(destination >> 16);
  f[4] = static_cast<uint8_t>(destination >> 24);
  f[5] = static_cast<uint8_t>(1 + size);
  f[6] = command;
  // payload may be null when size is 0 (an empty list), which no copy routine may be given.
  for (size_t i = 0; i < size; ++i) f[7 + i] = payload[i];
  return f;
}

Frame MakeFrame(uint32_t destination, uint8_t command, std::initializer_list<uint8_t> payload) {
  return MakeFrame(destination, command, payload.begin(), payload.size());
}

Frame AddressFrame(uint32_t destination, uint8_t command, uint32_t address, bool thirtyTwoBits) {
  const uint8_t a[3] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                        static_cast<uint8_t>(address >> 16)};
  Frame f = MakeFrame(destination, command, a, 3);
  if (thirtyTwoBits) f[10] = static_cast<uint8_t>(address >> 24);  // byte 10 lies outside the length
  return f;
}

Frame AddressDataFrame(uint32_t destination, uint8_t command, uint32_t address, const uint8_t data[4]) {
  const uint8_t p[7] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                        static_cast<uint8_t>(address >> 16), data[0], data[1], data[2], data[3]};
  return MakeFrame(destination, command, p, 7);
}

std::vector<Frame> QueryFrames(uint8_t code) {
  if (code != kCmdFlashRead) return {DeviceFrame(code)};
  std::vector<Frame> frames;
  for (uint32_t address : {kSerialWordAddresses[0], kSerialWordAddresses[1], kSerialWordAddresses[2],
                           kFirmwareCompleteAddress})
    frames.push_back(AddressFrame(kDestinationDevice, kCmdFlashRead, address, false));
  return frames;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t ReadU24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }
uint32_t ReadU32(const uint8_t* p) { return ReadU24(p) | static_cast<uint32_t>(p[3]) << 24; }

int AnswerLength(uint8_t command) {
  switch (command) {
    case kCmdAlive: case kCmdRestart: return 1;
    case kCmdHardware: case kCmdFirmware: case kCmdSetUseCount: case kCmdGetUseCount: return 5;
    case kCmdSerial: return 7;
    case kCmdFlashRead: case kCmdAxisRawData: case kCmdParamRead: case kCmdParamWrite: return 8;
    case kCmdFlashWrite: return 4;
    case kCmdPassThrough: return -1;
    case kCmdMode: case kCmdHide: case kCmdHideStatus: case kCmdParamSave: return 2;
    case kCmdAxisData: return 6;
    case kCmdStartCalibration: case kCmdFinishCalibration: case kCmdCalibrationStatus: return 3;
    default: return 0;
  }
}

namespace {

constexpr size_t kSerialLength = 24;

void ApplySerialWord(const uint8_t* r, uint32_t address, HwPartInfo& part, const SerialContext& serials) {
  if (part.serial_words >= 3) return;
  if (part.serial_number.size() != kSerialLength) part.serial_number.assign(kSerialLength, '\xFF');
  std::string working = part.serial_number;
  size_t slot = address == kSerialWordAddresses[0] ? 0 : address == kSerialWordAddresses[1] ? 8 : 16;
  if (std::all_of(working.begin() + slot, working.begin() + slot + 8, [](char c) { return c == '\xFF'; })) {
    char word[9];
    std::snprintf(word, sizeof word, "%02X%02X%02X%02X", r[10], r[11], r[12], r[13]);
    working.replace(slot, 8, word);
    part.serial_words++;
  }
  if (part.serial_words == 3 && serials.in_use && serials.in_use(working) && serials.synthetic_counter) {
    char synthetic[32];
    std::snprintf(synthetic, sizeof synthetic, "%024X", (*serials.synthetic_counter)++);
    part.serial_number = synthetic;
  } else {
    part.serial_number = working;
  }
}

}  // namespace

AnswerEffects ApplyAnswer(const uint8_t* r, HwPartInfo& part, HwDeviceInfo& device, const SerialContext& serials) {
  AnswerEffects fx;
  const uint8_t command = r[6];
  const int wanted = AnswerLength(command);
  if (wanted == 0 || (wanted > 0 && r[5] != wanted)) return fx;
  fx.applied = true;
  switch (command) {
    case kCmdAlive:
      part.alive_count = 2;
      break;
    case kCmdHardware:
      part.hardware_type = ReadU16(r + 7);
      part.hardware_version = ReadU16(r + 9);
      break;
    case kCmdFirmware:
      part.firmware_type = ReadU16(r + 7);
      part.firmware_version = ReadU16(r + 9);
      break;
    case kCmdSerial:
      if (part.serial_number.empty()) {
        char text[16];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", r[7], r[8], r[9], r[10], r[11], r[12]);
        part.serial_number = text;
      }
      break;
    case kCmdRestart:
      fx.erase_part = true;
      break;
    case kCmdFlashRead: {
      std::memcpy(part.flash_answer, r + 6, 8);
      uint32_t address = ReadU24(r + 7);
      if (address == kFirmwareCompleteAddress) part.firmware_complete = ReadU32(r + 10) != 0;
      else if (address == kSerialWordAddresses[0] || address == kSerialWordAddresses[1] ||
               address == kSerialWordAddresses[2])
        ApplySerialWord(r, address, part, serials);
      break;
    }
    case kCmdFlashWrite:
      std::memcpy(part.flash_answer, r + 6, 8);
      break;
    case kCmdPassThrough:
      part.echo_answer[0] = 1;
      std::memcpy(part.echo_answer + 1, r + 7, 7);
      break;
    case kCmdMode:
      part.device_mode = r[7];
      break;
    case kCmdHide:
    case kCmdHideStatus:
      device.hide_status = r[7] != 0;
      fx.device_changed = true;
      break;
    case kCmdSetUseCount:
    case kCmdGetUseCount:
      part.use_count_answer = command == kCmdSetUseCount ? 1 : 2;
      part.use_count = ReadU32(r + 7);
      break;
    case kCmdAxisRawData:
      std::memcpy(part.axis_raw_data, r + 7, 7);
      break;
    case kCmdAxisData:
      std::memcpy(part.axis_data, r + 7, 5);
      break;
    case kCmdStartCalibration:
    case kCmdFinishCalibration:
      if (r[7] > 7) break;  // no such axis: nothing changes, nobody is told
      device.axis_calibration_respond[r[7]] = r[8] == 1 ? 1 : 2;
      fx.device_changed = true;
      break;
    case kCmdCalibrationStatus:
      device.axis_calibration_rightful = r[7];
      device.axis_calibration_status = r[8];
      fx.device_changed = true;
      break;
    case kCmdParamRead:
    case kCmdParamWrite:
      std::memcpy(part.param_answer, r + 6, 8);
      break;
    case kCmdParamSave:
      part.save_answer = r[7];
      break;
  }
  return fx;
}

}  // namespace vorn
