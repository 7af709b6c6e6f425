// Factory test waveforms: triangle and sine torque or position set-points for the two
// channels of the motor unit, evaluated at a time within a cycle (NewVornFactoryTest).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include "VornExport.h"

// Passed by value; the field order is fixed. The four limits are read as unsigned 32-bit
// values (a negative value stands for its two's-complement form).
struct FactoryTestSetting {
  uint32_t Mode = 0;  // 0 torque triangle, 1 torque sine, 2 position triangle, 3 position sine
  int32_t MaxTorque = 0;
  int32_t MinTorque = 0;
  int32_t MaxPosition = 0;
  int32_t MinPosition = 0;
  uint32_t Cycle = 0;             // period, in the unit of the time given to GetOutput
  bool Enable[4] = {};            // entries 0 and 1 enable channels 0 and 1; 2 and 3 unused
};

struct FactoryTestChannelOutput {
  bool ChannelEnable = false;
  uint32_t Torque = 0;
  bool TorqueEnable = false;      // the waveform drives Torque
  uint32_t Position = 0;
  bool PositionEnable = false;    // the waveform drives Position
};

struct FactoryTestOutput {
  FactoryTestChannelOutput channels[2];  // channel 0, then channel 1
};

// One piece of a waveform over the phase interval [x0, x1] (both ends included); y0 and y1
// are its values at the ends. func writes the value at a phase and returns 0.
struct WaveSegment {
  float x0 = 0;
  float x1 = 0;
  float y0 = 0;
  float y1 = 0;
  std::function<int(float phase, float& value)> func;
};

// Called from one thread at a time (the add-on's JavaScript thread); no operation fails.
class VORN_EXPORT VornFactoryTest {
 public:
  // Stores the setting and builds the waveform of every enabled channel; a mode above 3
  // changes only the stored setting. Returns 0.
  virtual int SetSetting(FactoryTestSetting setting) = 0;
  // Evaluates every enabled channel at time (taken as unsigned) within the cycle and copies
  // the whole output block into out; a disabled channel keeps its last values. Returns 0.
  virtual int GetOutput(int time, FactoryTestOutput& out) = 0;
  // Always empty: no operation sets an error.
  virtual std::string GetLastError() = 0;

 protected:
  ~VornFactoryTest() = default;  // the single object lives as long as the process
};

// The library's single object; every call returns the same pointer. Never delete it.
VORN_EXPORT VornFactoryTest* NewVornFactoryTest();
