#include "MotorReading.h"

namespace vorn::cls {

int ReadingAxisId(Reading reading, int channel) {
  if (channel != 0 && channel != 1) return -1;
  return (reading == Reading::Torque ? 3 : 0) + channel;
}

int32_t ReadingAxisValue(Reading reading, int channel, const DIJOYSTATE2& state) {
  if (channel != 0 && channel != 1) return 0;
  if (reading == Reading::Torque) return channel == 0 ? state.lRx : state.lRy;
  return channel == 0 ? state.lX : state.lY;
}

uint32_t ScaleReading(uint32_t resolution, int32_t axis) {
  const double scaled = static_cast<double>(resolution) * static_cast<double>(static_cast<uint32_t>(axis)) / 65535.0;
  // Only a resolution above 16 bits with an axis outside its range could go past 32 bits.
  return scaled < 4294967296.0 ? static_cast<uint32_t>(scaled) : UINT32_MAX;
}

}  // namespace vorn::cls
