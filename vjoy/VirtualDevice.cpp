/*
 * Drives virtual joysticks through the vJoy driver calls, with each public method holding lock_
 * for its whole run. OpenDevices checks that the driver is present and matches, then resets every
 * device. UpdateDevice acquires a free device on its first use and lists its id in acquired_, so
 * that CloseDevices can relinquish it. The last written record of each id is kept in positions_,
 * so an update changes only the controls it names. Failures store their texts through Fail, and
 * GetLastError and GetLastOsError read them back.
 */
#include "VirtualDevice.h"

#include <algorithm>

#include "CodePage.h"
#include "VirtualDeviceTexts.h"

namespace text = vorn::virtual_device_text;
using vorn::JOYSTICK_POSITION_V2;

namespace {

// vJoy id of a 0-based index; indexes below 0 give 0, which no device has.
unsigned VJoyId(int index) { return index < 0 ? 0u : static_cast<unsigned>(index) + 1u; }

// Axis keys 0 to 7 pick X, Y, Z, the three rotations, slider and dial, in that order.
int32_t JOYSTICK_POSITION_V2::*const kAxes[8] = {
    &JOYSTICK_POSITION_V2::wAxisX,    &JOYSTICK_POSITION_V2::wAxisY,    &JOYSTICK_POSITION_V2::wAxisZ,
    &JOYSTICK_POSITION_V2::wAxisXRot, &JOYSTICK_POSITION_V2::wAxisYRot, &JOYSTICK_POSITION_V2::wAxisZRot,
    &JOYSTICK_POSITION_V2::wSlider,   &JOYSTICK_POSITION_V2::wDial};
// Button key / 32 picks the word and key % 32 the bit; for example, button 40 is bit 8 of
// lButtonsEx1.
uint32_t JOYSTICK_POSITION_V2::*const kButtonWords[4] = {
    &JOYSTICK_POSITION_V2::lButtons, &JOYSTICK_POSITION_V2::lButtonsEx1, &JOYSTICK_POSITION_V2::lButtonsEx2,
    &JOYSTICK_POSITION_V2::lButtonsEx3};
uint32_t JOYSTICK_POSITION_V2::*const kHats[4] = {
    &JOYSTICK_POSITION_V2::bHats, &JOYSTICK_POSITION_V2::bHatsEx1, &JOYSTICK_POSITION_V2::bHatsEx2,
    &JOYSTICK_POSITION_V2::bHatsEx3};

}  // namespace

// Returns -1 so a caller can return it directly; both texts are replaced on every failure, and the
// OS text is empty when none is given.
int VirtualDevice::Fail(const char* utf8, const std::string& os_error) {
  last_error_ = vorn::Utf8ToAnsi(utf8);
  last_os_error_ = vorn::Utf8ToAnsi(os_error);
  return -1;
}

int VirtualDevice::OpenDevices() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!vorn::vJoyEnabled()) return Fail(text::kNotInstalled);
  uint16_t interfaceVersion = 0, driverVersion = 0;
  if (!vorn::DriverMatch(&interfaceVersion, &driverVersion)) return Fail(text::kDriverMismatch);
  vorn::ResetAll();
  acquired_.clear();  // reset by the driver but still ours: later updates find them owned
  return 0;
}

int VirtualDevice::CloseDevices() {
  std::lock_guard<std::mutex> guard(lock_);
  for (unsigned id : acquired_) vorn::RelinquishVJD(id);
  acquired_.clear();
  return 0;
}

// Returns 0 whatever the owner is; the owner is written only when pid is non-null.
int VirtualDevice::GetDeviceOwnerPid(int index, int* pid) {
  std::lock_guard<std::mutex> guard(lock_);
  int owner = vorn::GetOwnerPid(VJoyId(index));
  if (pid) *pid = owner;
  return 0;
}

int VirtualDevice::IsDeviceExists(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  return vorn::isVJDExists(VJoyId(index)) ? 0 : -1;
}

int VirtualDevice::UpdateDevice(int index, std::unordered_map<int, unsigned> axes,
                                std::unordered_map<int, bool> buttons, std::unordered_map<int, int> povs) {
  std::lock_guard<std::mutex> guard(lock_);
  const unsigned id = VJoyId(index);
  int status = vorn::GetVJDStatus(id);
  // A free device is acquired on first use and one already owned is reused; any other status is
  // refused without OS text.
  if (status == vorn::VJD_STAT_FREE) {
    if (!vorn::AcquireVJD(id)) return Fail(text::kNoAccess, vorn::VJoyLastOsError(id));
    acquired_.push_back(id);
  } else if (status != vorn::VJD_STAT_OWN) {
    return Fail(text::kNoAccess);
  }

  // A new record starts where a device made or reset stands, so that an axis the caller
  // leaves alone stays centred.
  JOYSTICK_POSITION_V2& position = positions_.try_emplace(id, vorn::VJoyResetPosition(id)).first->second;
  position.bDevice = static_cast<uint8_t>(id);
  // A value of 32768 becomes 32768 * 32768 / 65535 = 16384.25, which truncates to 16384; anything
  // above 65535 is clamped to 32768.
  for (const auto& [key, value] : axes) {
    if (key < 0 || key > 7) continue;
    // 0..65535 onto 0..32768; larger values would overflow the axis range.
    position.*kAxes[key] = static_cast<int32_t>(std::min(value, 65535u) * 32768.0 / 65535.0);
  }
  for (const auto& [key, pressed] : buttons) {
    if (key < 0 || key > 127) continue;
    uint32_t bit = 1u << (key % 32);
    uint32_t& word = position.*kButtonWords[key / 32];
    word = pressed ? (word | bit) : (word & ~bit);
  }
  for (const auto& [key, value] : povs) {
    if (key < 0 || key > 3) continue;
    position.*kHats[key] = static_cast<uint32_t>(value);
  }
  // The merged record stays in positions_ even when the driver refuses it.
  if (!vorn::UpdateVJD(id, position)) return Fail(text::kUpdateFailed);
  return 0;
}

int VirtualDevice::Reserved1() { return 0; }
int VirtualDevice::Reserved2() { return 0; }

std::string VirtualDevice::GetLastError() {
  std::lock_guard<std::mutex> guard(lock_);
  return last_error_;
}

int VirtualDevice::GetButtonCount(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  return vorn::VJoyButtonCount(VJoyId(index));
}

std::string VirtualDevice::GetLastOsError() {
  std::lock_guard<std::mutex> guard(lock_);
  return last_os_error_;
}

VornVirtualDevice* NewVornVirtualDevice() {
  // Every call returns the same instance.
  static VirtualDevice* device = new VirtualDevice;  // built on the first call, never deleted
  return device;
}
