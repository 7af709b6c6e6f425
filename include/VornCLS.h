// The control-loading library: the two-channel motor unit's parameters and readings, reached
// through the process's one VornHID object at addresses taken from a parameter map in JSON
// (NewVornCLS).
//
// Parameter map: one JSON object whose members are the channels, keyed "通道1" (channel 0)
// and "通道2" (channel 1) in the ANSI code page; each holds an array of descriptors
// {"name": ..., "Offset": address, ...}. Names and "Offset" match without regard to ASCII
// case; within one map the first descriptor of a name counts.
//
// Results: 0 success; for the parameter and resolution operations 1 when the device refuses
// (invalid address, read-only parameter) and -1 for every other failure, with a last-error
// text in the ANSI code page. Reads leave their out argument unchanged on failure. Every
// operation may be called from any thread; the library's requests reach the device layer one
// at a time.
#pragma once
#include <cstdint>
#include <string>

#include "VornHID.h"
#include "VornExport.h"

class VORN_EXPORT VornCLS {
 public:
  // Reads the parameter map from the file configPath (a path in the ANSI code page, UTF-8
  // content converted to the ANSI code page) or, when configPath is empty, from the text
  // configJson as it is; builds the parameter index from it, opens the devices through
  // VornHID (which drops every callback registered there) and registers the library's
  // DirectInput handler. 0; -1 when the map cannot be read or parsed (the index and the
  // devices stay as they were); otherwise VornHID::OpenDevices' failure.
  virtual int OpenDevices(std::string configPath, std::string configJson) = 0;
  // VornHID::CloseDevices; the library's own state is kept.
  virtual int CloseDevices() = 0;
  // Replace the client callback and take the event in VornHID (away from any callback
  // registered there directly); the callback is called once at once with the current map.
  // Register after OpenDevices.
  virtual int CB_PartChange(PartChangeCallback callback) = 0;
  virtual int CB_DeviceChange(DeviceChangeCallback callback) = 0;

  // Parameters of channel 0 or 1 of the part with serial number S, 4 bytes each.
  virtual int GetChannelEnable(std::string S, int channel, int* value) = 0;
  virtual int GetMode(std::string S, int channel, int* value) = 0;
  virtual int SetMode(std::string S, int channel, int value) = 0;
  virtual int StartPositioning(std::string S, int channel) = 0;  // writes 1
  virtual int IsPositioningFinished(std::string S, int channel, int* value) = 0;
  virtual int GetDampCoef(std::string S, int channel, float* value) = 0;
  virtual int SetDampCoef(std::string S, int channel, float value) = 0;
  virtual int GetInertiaRatio(std::string S, int channel, float* value) = 0;
  virtual int SetInertiaRatio(std::string S, int channel, float value) = 0;
  virtual int GetLowGapRatio(std::string S, int channel, float* value) = 0;
  virtual int SetLowGapRatio(std::string S, int channel, float value) = 0;
  virtual int GetHighGapRatio(std::string S, int channel, float* value) = 0;
  virtual int SetHighGapRatio(std::string S, int channel, float value) = 0;
  // The unit's maximum torque resolution, read from the device and remembered.
  virtual int GetTorqueMaxResolution(std::string S, int channel, uint16_t* value) = 0;
  // The torque of the latest DirectInput state scaled to the resolution; always 0, and a
  // reading of 0 when the part or its state is unknown. Costs a device request only while
  // the resolution has not been read.
  virtual int GetCurrentTorque(std::string S, int channel, uint32_t* value) = 0;
  virtual int SetTargetTorque(std::string S, int channel, int value) = 0;
  virtual int GetPositionMaxResolution(std::string S, int channel, uint16_t* value) = 0;
  virtual int GetCurrentPostion(std::string S, int channel, uint32_t* value) = 0;
  virtual int SetTargetPostion(std::string S, int channel, int value) = 0;
  virtual int GetMotorError(std::string S, int channel, int* value) = 0;
  // A copy of the last-error text (ANSI code page); never cleared by a success.
  virtual std::string GetLastError() = 0;

 protected:
  ~VornCLS() = default;  // the single object lives as long as the process
};

// The library's single object; every call returns the same pointer. Never delete it.
VORN_EXPORT VornCLS* NewVornCLS();
