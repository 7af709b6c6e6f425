#include "VornCLSEntity.h"

#include <bit>

#include "ClsTexts.h"
#include "ConfigText.h"
#include "ParamMap.h"

namespace vorn::cls {
namespace {

void PutLE32(uint8_t out[4], uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t in[4]) {
  return in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

void VornCLSEntity::SetLastError(const std::string& ansi) {
  std::lock_guard<std::mutex> guard(StateLock);
  last_error_ = ansi;
}

std::string VornCLSEntity::GetLastError() {
  std::lock_guard<std::mutex> guard(StateLock);
  return last_error_;
}

int VornCLSEntity::OpenDevices(std::string configPath, std::string configJson) {
  std::string text;
  if (!configPath.empty()) {
    if (!ReadConfigFile(configPath, text)) {
      SetLastError(texts::kFileOpenFailed + configPath + texts::kFileOpenFailedEnd);
      return -1;
    }
  } else {
    text = std::move(configJson);  // a text given directly is taken as it is
  }
  {
    std::lock_guard<std::mutex> guard(IndexLock);
    if (!ParamDocument.LoadText(text)) {
      SetLastError(ParamDocument.ErrorText());
      return -1;
    }
    BuildParamIndex(ParamDocument, ParamIndex);
  }
  // Opening drops every callback in VornHID, the library's own handlers included.
  int result = hid_->OpenDevices();
  if (result != 0) return result;
  return hid_->CB_InputData([this](const std::string& path, const DIJOYSTATE2& state) { HandleInputData(path, state); });
}

int VornCLSEntity::CloseDevices() { return hid_->CloseDevices(); }

int VornCLSEntity::CB_PartChange(PartChangeCallback callback) {
  {
    std::lock_guard<std::mutex> guard(StateLock);
    client_part_callback_ = std::move(callback);
  }
  return hid_->CB_PartChange([this](const HwPartMap& map) { HandlePartChange(map); });
}

int VornCLSEntity::CB_DeviceChange(DeviceChangeCallback callback) {
  {
    std::lock_guard<std::mutex> guard(StateLock);
    client_device_callback_ = std::move(callback);
  }
  return hid_->CB_DeviceChange([this](const HwDeviceMap& map) { HandleDeviceChange(map); });
}

void VornCLSEntity::HandleInputData(const std::string& path, const DIJOYSTATE2& state) {
  std::lock_guard<std::mutex> guard(StateLock);
  InputStates[path] = state;
}

void VornCLSEntity::HandlePartChange(const HwPartMap& map) {
  PartChangeCallback callback;
  {
    std::lock_guard<std::mutex> guard(StateLock);
    part_map_ = map;
    PartPaths.clear();
    for (const auto& [path, parts] : part_map_)
      for (const auto& [type, part] : parts) PartPaths[part.serial_number] = path;
    callback = client_part_callback_;
  }
  if (callback) callback(map);
}

void VornCLSEntity::HandleDeviceChange(const HwDeviceMap& map) {
  DeviceChangeCallback callback;
  {
    std::lock_guard<std::mutex> guard(StateLock);
    callback = client_device_callback_;
  }
  if (callback) callback(map);
}

bool VornCLSEntity::LookUpAddress(int channel, const char* name, uint32_t& address) {
  {
    std::lock_guard<std::mutex> guard(IndexLock);
    if (FindParamAddress(ParamIndex, channel, name, address)) return true;
  }
  // Sending to a made-up address would change some other parameter of the unit.
  SetLastError(texts::kParamNotMapped + std::to_string(channel) + " " + name + texts::kParamNotMappedEnd);
  return false;
}

int VornCLSEntity::ReadParam(const std::string& S, int channel, const char* name, uint32_t& bits) {
  uint32_t address = 0;
  if (!LookUpAddress(channel, name, address)) return -1;
  uint8_t data[4] = {};
  {
    std::lock_guard<std::mutex> guard(ParamLock);
    int result = hid_->DeviceReadParam(S, static_cast<int>(address), data);
    if (result != 0) {
      SetLastError(hid_->GetLastError());
      return result;
    }
  }
  bits = GetLE32(data);
  return 0;
}

int VornCLSEntity::WriteParam(const std::string& S, int channel, const char* name, uint32_t bits) {
  uint32_t address = 0;
  if (!LookUpAddress(channel, name, address)) return -1;
  uint8_t data[4];
  PutLE32(data, bits);
  std::lock_guard<std::mutex> guard(ParamLock);
  int result = hid_->DeviceWriteParam(S, static_cast<int>(address), data);
  if (result != 0) SetLastError(hid_->GetLastError());
  return result;
}

int VornCLSEntity::ReadInt(const std::string& S, int channel, const char* name, int* value) {
  uint32_t bits = 0;
  int result = ReadParam(S, channel, name, bits);
  if (result == 0) *value = static_cast<int>(bits);
  return result;
}

int VornCLSEntity::ReadFloat(const std::string& S, int channel, const char* name, float* value) {
  uint32_t bits = 0;
  int result = ReadParam(S, channel, name, bits);
  if (result == 0) *value = std::bit_cast<float>(bits);
  return result;
}

int VornCLSEntity::WriteFloat(const std::string& S, int channel, const char* name, float value) {
  return WriteParam(S, channel, name, std::bit_cast<uint32_t>(value));
}

int VornCLSEntity::GetChannelEnable(std::string S, int channel, int* value) {
  return ReadInt(S, channel, texts::kChannelEnable, value);
}
int VornCLSEntity::GetMode(std::string S, int channel, int* value) { return ReadInt(S, channel, texts::kMode, value); }
int VornCLSEntity::SetMode(std::string S, int channel, int value) {
  return WriteParam(S, channel, texts::kMode, static_cast<uint32_t>(value));
}
int VornCLSEntity::StartPositioning(std::string S, int channel) {
  return WriteParam(S, channel, texts::kStartPositioning, 1);
}
int VornCLSEntity::IsPositioningFinished(std::string S, int channel, int* value) {
  return ReadInt(S, channel, texts::kPositioningState, value);
}
int VornCLSEntity::GetDampCoef(std::string S, int channel, float* value) {
  return ReadFloat(S, channel, texts::kDampCoef, value);
}
int VornCLSEntity::SetDampCoef(std::string S, int channel, float value) {
  return WriteFloat(S, channel, texts::kDampCoef, value);
}
int VornCLSEntity::GetInertiaRatio(std::string S, int channel, float* value) {
  return ReadFloat(S, channel, texts::kInertiaRatio, value);
}
int VornCLSEntity::SetInertiaRatio(std::string S, int channel, float value) {
  return WriteFloat(S, channel, texts::kInertiaRatio, value);
}
int VornCLSEntity::GetLowGapRatio(std::string S, int channel, float* value) {
  return ReadFloat(S, channel, texts::kLowGapRatio, value);
}
int VornCLSEntity::SetLowGapRatio(std::string S, int channel, float value) {
  return WriteFloat(S, channel, texts::kLowGapRatio, value);
}
int VornCLSEntity::GetHighGapRatio(std::string S, int channel, float* value) {
  return ReadFloat(S, channel, texts::kHighGapRatio, value);
}
int VornCLSEntity::SetHighGapRatio(std::string S, int channel, float value) {
  return WriteFloat(S, channel, texts::kHighGapRatio, value);
}
int VornCLSEntity::SetTargetTorque(std::string S, int channel, int value) {
  return WriteParam(S, channel, texts::kTargetTorque, static_cast<uint32_t>(value));
}
int VornCLSEntity::SetTargetPostion(std::string S, int channel, int value) {
  return WriteParam(S, channel, texts::kTargetPosition, static_cast<uint32_t>(value));
}
int VornCLSEntity::GetMotorError(std::string S, int channel, int* value) {
  return ReadInt(S, channel, texts::kErrorCode, value);
}

int VornCLSEntity::RequestMaxResolution(const std::string& S, int axisId, uint16_t* value) {
  int16_t axisValue = 0, precision = 0;
  {
    std::lock_guard<std::mutex> guard(ParamLock);
    int result = hid_->RequestAxisData(S, axisId, axisValue, precision);
    if (result != 0) {
      SetLastError(hid_->GetLastError());
      return result;
    }
  }
  *value = static_cast<uint16_t>(precision);
  std::lock_guard<std::mutex> guard(StateLock);
  ResolutionCache[S][axisId] = *value;
  return 0;
}

int VornCLSEntity::MaxResolution(Reading reading, const std::string& S, int channel, uint16_t* value) {
  const int axisId = ReadingAxisId(reading, channel);
  if (axisId < 0) {
    // The unit has channels 0 and 1 only; any other would ask for another axis.
    SetLastError(texts::kNoSuchChannel + std::to_string(channel) + texts::kNoSuchChannelEnd);
    return -1;
  }
  return RequestMaxResolution(S, axisId, value);
}

int VornCLSEntity::GetTorqueMaxResolution(std::string S, int channel, uint16_t* value) {
  return MaxResolution(Reading::Torque, S, channel, value);
}
int VornCLSEntity::GetPositionMaxResolution(std::string S, int channel, uint16_t* value) {
  return MaxResolution(Reading::Position, S, channel, value);
}

uint32_t VornCLSEntity::CurrentReading(Reading reading, const std::string& S, int channel) {
  const int axisId = ReadingAxisId(reading, channel);
  if (axisId < 0) return 0;  // no such channel: no axis value
  int32_t axisValue = 0;
  bool cached = false;
  {
    std::lock_guard<std::mutex> guard(StateLock);
    auto path = PartPaths.find(S);
    auto state = path == PartPaths.end() ? InputStates.end() : InputStates.find(path->second);
    if (state != InputStates.end()) axisValue = ReadingAxisValue(reading, channel, state->second);
    auto part = ResolutionCache.find(S);
    cached = part != ResolutionCache.end() && part->second.count(axisId);
  }
  if (!cached) {
    uint16_t ignored = 0;
    RequestMaxResolution(S, axisId, &ignored);
  }
  uint32_t resolution;
  {
    // A failed request leaves resolution 0, so the reading stays 0 without asking again
    // until a resolution is read successfully.
    std::lock_guard<std::mutex> guard(StateLock);
    resolution = ResolutionCache[S][axisId];
  }
  return ScaleReading(resolution, axisValue);
}

int VornCLSEntity::GetCurrentTorque(std::string S, int channel, uint32_t* value) {
  *value = CurrentReading(Reading::Torque, S, channel);
  return 0;
}
int VornCLSEntity::GetCurrentPostion(std::string S, int channel, uint32_t* value) {
  *value = CurrentReading(Reading::Position, S, channel);
  return 0;
}

}  // namespace vorn::cls
