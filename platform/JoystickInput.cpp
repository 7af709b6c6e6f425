/*
 * Picks the joystick input backend: the simulated one when sim::Active() holds, else the evdev
 * one.
 */
#include "JoystickInput.h"

#include "LinuxBackends.h"
#include "SimBackends.h"
#include "SimLink.h"

namespace vorn {

std::unique_ptr<JoystickInput> CreateJoystickInput() {
  if (sim::Active()) return sim::CreateSimJoystickInput();
  return linuxhid::CreateEvdevJoystickInput();
}

}  // namespace vorn
