#include "VJoyDriver.h"

#include <optional>

#include "SimBackends.h"
#include "SimLink.h"
#include "UinputVJoy.h"
#include "VJoySim.h"

namespace vorn {

JOYSTICK_POSITION_V2 VJoyResetPosition(unsigned id) {
  JOYSTICK_POSITION_V2 p;
  p.bDevice = static_cast<uint8_t>(id);
  for (int32_t JOYSTICK_POSITION_V2::*axis :
       {&JOYSTICK_POSITION_V2::wAxisX, &JOYSTICK_POSITION_V2::wAxisY, &JOYSTICK_POSITION_V2::wAxisZ,
        &JOYSTICK_POSITION_V2::wAxisXRot, &JOYSTICK_POSITION_V2::wAxisYRot, &JOYSTICK_POSITION_V2::wAxisZRot,
        &JOYSTICK_POSITION_V2::wSlider, &JOYSTICK_POSITION_V2::wDial})
    p.*axis = kVJoyAxisCentre;
  return p;
}

bool vJoyEnabled() {
  if (!sim::Active()) return linuxhid::uinputvjoy::vJoyEnabled();
  return sim::vjoy::vJoyEnabled();
}

bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion) {
  if (!sim::Active()) return linuxhid::uinputvjoy::DriverMatch(interfaceVersion, driverVersion);
  return sim::vjoy::DriverMatch(interfaceVersion, driverVersion);
}

int GetVJDStatus(unsigned id) {
  if (!sim::Active()) return linuxhid::uinputvjoy::GetVJDStatus(id);
  return sim::vjoy::GetVJDStatus(id);
}

bool AcquireVJD(unsigned id) {
  if (!sim::Active()) return linuxhid::uinputvjoy::AcquireVJD(id);
  return sim::vjoy::AcquireVJD(id);
}

void RelinquishVJD(unsigned id) {
  if (!sim::Active()) return linuxhid::uinputvjoy::RelinquishVJD(id);
  sim::vjoy::RelinquishVJD(id);
}

bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position) {
  if (!sim::Active()) return linuxhid::uinputvjoy::UpdateVJD(id, position);
  return sim::vjoy::UpdateVJD(id, position);
}

bool ResetAll() {
  if (!sim::Active()) return linuxhid::uinputvjoy::ResetAll();
  return sim::vjoy::ResetAll();
}

bool isVJDExists(unsigned id) {
  if (!sim::Active()) return linuxhid::uinputvjoy::isVJDExists(id);
  return sim::vjoy::isVJDExists(id);
}

int GetOwnerPid(unsigned id) {
  if (!sim::Active()) return linuxhid::uinputvjoy::GetOwnerPid(id);
  return sim::vjoy::GetOwnerPid(id);
}

int VJoyButtonCount(unsigned id) {
  const std::string folder = !sim::Active() ? linuxhid::UserVJoyFolder() : sim::Folder();
  std::optional<vjoyfiles::Config> config = folder.empty() ? std::nullopt : vjoyfiles::ReadConfig(folder);
  if (!config || !config->devices.count(id)) return -1;
  return config->devices.at(id).buttons;
}

}  // namespace vorn
