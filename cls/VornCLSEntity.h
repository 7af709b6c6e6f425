// The implementation of VornCLS over one VornHID object. The library builds one of these
// over the process's VornHID (NewVornCLS); tests build their own over a fake.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "CJsonObject.h"
#include "MotorReading.h"
#include "VornCLS.h"

namespace vorn::cls {

class VornCLSEntity final : public VornCLS {
 public:
  explicit VornCLSEntity(VornHID* hid) : hid_(hid) {}
  VornCLSEntity(const VornCLSEntity&) = delete;
  VornCLSEntity& operator=(const VornCLSEntity&) = delete;
  ~VornCLSEntity() = default;

  int OpenDevices(std::string configPath, std::string configJson) override;
  int CloseDevices() override;
  int CB_PartChange(PartChangeCallback callback) override;
  int CB_DeviceChange(DeviceChangeCallback callback) override;
  int GetChannelEnable(std::string S, int channel, int* value) override;
  int GetMode(std::string S, int channel, int* value) override;
  int SetMode(std::string S, int channel, int value) override;
  int StartPositioning(std::string S, int channel) override;
  int IsPositioningFinished(std::string S, int channel, int* value) override;
  int GetDampCoef(std::string S, int channel, float* value) override;
  int SetDampCoef(std::string S, int channel, float value) override;
  int GetInertiaRatio(std::string S, int channel, float* value) override;
  int SetInertiaRatio(std::string S, int channel, float value) override;
  int GetLowGapRatio(std::string S, int channel, float* value) override;
  int SetLowGapRatio(std::string S, int channel, float value) override;
  int GetHighGapRatio(std::string S, int channel, float* value) override;
  int SetHighGapRatio(std::string S, int channel, float value) override;
  int GetTorqueMaxResolution(std::string S, int channel, uint16_t* value) override;
  int GetCurrentTorque(std::string S, int channel, uint32_t* value) override;
  int SetTargetTorque(std::string S, int channel, int value) override;
  int GetPositionMaxResolution(std::string S, int channel, uint16_t* value) override;
  int GetCurrentPostion(std::string S, int channel, uint32_t* value) override;
  int SetTargetPostion(std::string S, int channel, int value) override;
  int GetMotorError(std::string S, int channel, int* value) override;
  std::string GetLastError() override;

  // The handlers registered with VornHID, called on its threads.
  void HandleInputData(const std::string& path, const DIJOYSTATE2& state);
  void HandlePartChange(const HwPartMap& map);
  void HandleDeviceChange(const HwDeviceMap& map);

 private:
  // Parameters travel as 4 bytes, little-endian; a float as its IEEE-754 single form.
  int ReadParam(const std::string& S, int channel, const char* name, uint32_t& bits);
  int WriteParam(const std::string& S, int channel, const char* name, uint32_t bits);
  int ReadInt(const std::string& S, int channel, const char* name, int* value);
  int ReadFloat(const std::string& S, int channel, const char* name, float* value);
  int WriteFloat(const std::string& S, int channel, const char* name, float value);
  bool LookUpAddress(int channel, const char* name, uint32_t& address);
  int RequestMaxResolution(const std::string& S, int axisId, uint16_t* value);
  int MaxResolution(Reading reading, const std::string& S, int channel, uint16_t* value);
  uint32_t CurrentReading(Reading reading, const std::string& S, int channel);
  void SetLastError(const std::string& ansi);

  VornHID* const hid_;

  // Serialises the requests sent through VornHID; taken before StateLock.
  std::mutex ParamLock;

  // IndexLock guards ParamDocument and ParamIndex (their lookups fill caches).
  std::mutex IndexLock;
  neb::CJsonObject ParamDocument;  // the latest map parsed (empty after a parse failure)
  neb::CJsonObject ParamIndex;     // channel key → name → copy of the descriptor

  // StateLock guards everything below; never held while a client callback or VornHID runs.
  std::mutex StateLock;
  std::string last_error_;  // ANSI code page
  PartChangeCallback client_part_callback_;
  DeviceChangeCallback client_device_callback_;
  HwPartMap part_map_;                                      // the latest map of HandlePartChange
  std::unordered_map<std::string, std::string> PartPaths;   // part serial → device path
  std::unordered_map<std::string, DIJOYSTATE2> InputStates;  // device path → latest state
  std::unordered_map<std::string, std::unordered_map<int, uint32_t>> ResolutionCache;  // serial → axis id → resolution
};

}  // namespace vorn::cls
