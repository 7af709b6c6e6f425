// The implementation of VornVirtualDevice over the platform's vJoy driver.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VJoyDriver.h"
#include "VornVirtualDevice.h"

class VirtualDevice final : public VornVirtualDevice {
 public:
  int OpenDevices() override;
  int CloseDevices() override;
  int GetDeviceOwnerPid(int index, int* pid) override;
  int IsDeviceExists(int index) override;
  int UpdateDevice(int index, std::unordered_map<int, unsigned> axes, std::unordered_map<int, bool> buttons,
                   std::unordered_map<int, int> povs) override;
  int Reserved1() override;
  int Reserved2() override;
  std::string GetLastError() override;
  int GetButtonCount(int index) override;
  std::string GetLastOsError() override;

 private:
  // Keeps the failure's text and, for a failed acquisition, why the OS failed it (UTF-8).
  int Fail(const char* text, const std::string& os_error = {});

  std::mutex lock_;                  // guards every field
  std::string last_error_;            // ANSI code page
  std::string last_os_error_;         // ANSI code page
  std::vector<unsigned> acquired_;   // vJoy ids acquired since the last open
  std::map<unsigned, vorn::JOYSTICK_POSITION_V2> positions_;  // last written, by vJoy id
};
