// The motor unit's axes: which axis id and which DirectInput field carry a channel's torque
// and position, and how an axis value turns into a reading.
#pragma once
#include <cstdint>

#include "DirectInputTypes.h"

namespace vorn::cls {

enum class Reading { Torque, Position };

// The axis id of RequestAxisData for the channel (torque 3 and 4, position 0 and 1); -1 for
// a channel other than 0 and 1.
int ReadingAxisId(Reading reading, int channel);

// The channel's axis value in the state (torque lRx and lRy, position lX and lY); 0 for a
// channel other than 0 and 1.
int32_t ReadingAxisValue(Reading reading, int channel, const DIJOYSTATE2& state);

// resolution × axis ÷ 65535 in double precision, both taken as unsigned 32-bit, truncated:
// 0 at axis 0, the resolution at axis 65535.
uint32_t ScaleReading(uint32_t resolution, int32_t axis);

}  // namespace vorn::cls
