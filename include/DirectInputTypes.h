// The DirectInput records the system passes around, declared with fixed-width integers so
// that they keep their Windows layout on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Guid.h"

// Extended joystick state. Axes are set to the range 0..65535; POV values are hundredths of
// a degree clockwise from north, 0xFFFFFFFF when centred; a button is pressed when its byte
// has bit 7 set.
struct DIJOYSTATE2 {
  int32_t lX;
  int32_t lY;
  int32_t lZ;
  int32_t lRx;
  int32_t lRy;
  int32_t lRz;
  int32_t rglSlider[2];
  uint32_t rgdwPOV[4];
  uint8_t rgbButtons[128];
  int32_t lVX;
  int32_t lVY;
  int32_t lVZ;
  int32_t lVRx;
  int32_t lVRy;
  int32_t lVRz;
  int32_t rglVSlider[2];
  int32_t lAX;
  int32_t lAY;
  int32_t lAZ;
  int32_t lARx;
  int32_t lARy;
  int32_t lARz;
  int32_t rglASlider[2];
  int32_t lFX;
  int32_t lFY;
  int32_t lFZ;
  int32_t lFRx;
  int32_t lFRy;
  int32_t lFRz;
  int32_t rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272, "DIJOYSTATE2 keeps its 272-byte layout");

// The state offsets of the two sliders, by which a controller's objects are asked for.
inline constexpr uint32_t kFirstSliderOffset = offsetof(DIJOYSTATE2, rglSlider);
inline constexpr uint32_t kSecondSliderOffset = kFirstSliderOffset + sizeof(int32_t);
static_assert(kFirstSliderOffset == 24);
