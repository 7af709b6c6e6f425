// VornVirtualDevice: feeds the vJoy virtual joysticks (axes, buttons, POV hats). Callers
// address a device by its 0-based index; the vJoy id is index + 1. A device is acquired at
// its first update and given up at CloseDevices. One object per process, built by the first
// NewVornVirtualDevice call and never deleted. Every operation takes the object's lock, so
// updates may come from one thread while another opens or closes.
#pragma once
#include <string>
#include <unordered_map>
#include "VornExport.h"

class VORN_EXPORT VornVirtualDevice {
 public:
  // Checks that the driver is enabled and matches, resets every device and forgets the
  // acquired ones (they stay owned, so later updates use them as they are). 0, or -1 with
  // the last error "vJoy未安装或被禁用!" or "驱动与动态库不匹配!".
  virtual int OpenDevices() = 0;
  // Gives up every device acquired since the last open. Always 0.
  virtual int CloseDevices() = 0;
  // *pid = the process owning the device (0 when none). Always 0.
  virtual int GetDeviceOwnerPid(int index, int* pid) = 0;
  // 0 when the device is configured, else -1.
  virtual int IsDeviceExists(int index) = 0;
  // Writes the given axes (keys 0-7: X, Y, Z, Rx, Ry, Rz, slider, dial; values 0-65535,
  // larger ones taken as 65535), buttons (keys 0-127; true presses, false releases) and
  // hats (keys 0-3; hundredths of a degree, -1 centred); other keys are ignored and values
  // not given keep what was last written. Acquires a free device first. 0, or -1 with the
  // last error "无法获取虚拟设备的访问权限!" (not ours, busy, missing) or "更新虚拟设备数据异常!".
  virtual int UpdateDevice(int index, std::unordered_map<int, unsigned> axes,
                           std::unordered_map<int, bool> buttons, std::unordered_map<int, int> povs) = 0;
  virtual int Reserved1() = 0;  // 0, no effect
  virtual int Reserved2() = 0;  // 0, no effect
  // The text of the last failure in the ANSI code page; a success does not clear it.
  virtual std::string GetLastError() = 0;
  // The number of buttons the device is configured with; -1 when it is not configured.
  // Last, so that the calls before it keep their places.
  virtual int GetButtonCount(int index) = 0;
  // Where the last failure was an acquisition that a call to the OS failed: that call and
  // its errno's text ("UI_DEV_CREATE: Invalid argument"), in the ANSI code page; "" after any
  // other failure. Last, as GetButtonCount.
  virtual std::string GetLastOsError() = 0;

 protected:
  ~VornVirtualDevice() = default;  // the single object lives as long as the process
};

// The library's single object; every call returns the same pointer. Never delete it.
VORN_EXPORT VornVirtualDevice* NewVornVirtualDevice();
