// Game controllers (DirectInput's place): enumerate the attached controllers and poll each
// one's DIJOYSTATE2. Backends: the device simulator (VORN_SIM); without it, evdev.
//
// A backend keeps each opened controller's state itself. The controller reports its changes
// (the simulator pushes them, evdev sends events); Poll takes in what came since, without
// waiting, and GetState reads memory: a caller may poll every millisecond without a round
// trip to the device.
//
// A JoystickInput object is used by one thread at a time (the HID layer calls it with its
// device lock held); each JoystickDevice by one thread at a time too (its input thread once
// it is set up).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DirectInputTypes.h"

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

struct JoystickInstance {
  GUID instance_guid{};
  GUID product_guid{};     // Data1: product id in the high 16 bits, vendor id in the low 16
  std::string product_name;  // UTF-8
};

struct JoystickCaps {
  uint32_t axes = 0;
  uint32_t buttons = 0;
  uint32_t povs = 0;
};

class JoystickDevice {
 public:
  virtual ~JoystickDevice() = default;
  // The controller's interface path (DevicePath.h format).
  virtual std::u16string InterfacePath() = 0;
  virtual bool GetCapabilities(JoystickCaps& caps) = 0;
  // Sets the logical range of every axis and slider (DirectInput's DIPROP_RANGE).
  virtual bool SetAxisRange(int32_t min, int32_t max) = 0;
  // HID usage of the object at a state offset (kFirstSliderOffset, kSecondSliderOffset);
  // false when the controller has no object there.
  virtual bool ObjectUsageAtOffset(uint32_t offset, uint32_t& usage) = 0;
  virtual bool Acquire() = 0;
  // False once the controller went away.
  virtual bool Poll() = 0;
  // A descriptor that polls readable (or hung up) whenever Poll has something to take in, so
  // that a reader of many controllers asks them all in one system call and calls Poll only on
  // those that have something; -1 when Poll must be called every time. Valid while the
  // device lives.
  virtual int ReadyHandle() { return -1; }
  // The state as last reported, never waiting on the controller. Axes come in the logical
  // range set with SetAxisRange; false once the controller went away (unplugged, or its
  // backend lost it), leaving state as it was.
  virtual bool GetState(DIJOYSTATE2& state) = 0;
  virtual void Unacquire() = 0;
};

class JoystickInput {
 public:
  virtual ~JoystickInput() = default;
  // False when the controllers cannot be enumerated.
  virtual bool EnumDevices(std::vector<JoystickInstance>& out) = 0;
  // nullptr when the controller cannot be opened, errno saying why as an open of a device
  // node does: ENODEV for one the last EnumDevices did not give (or that has gone since),
  // else the errno of the call that failed (evdev: the node's open or a set-up ioctl; the
  // simulator: the connection's error, ETIMEDOUT when it does not answer, ECONNRESET when it
  // hangs up, EPROTO for an answer it does not understand). An opened one has its state
  // already.
  virtual std::shared_ptr<JoystickDevice> CreateDevice(const GUID& instance) = 0;
};

// nullptr when no joystick backend can be had (DirectInput8Create's failure).
std::unique_ptr<JoystickInput> CreateJoystickInput();

}  // namespace vorn

#pragma GCC visibility pop
