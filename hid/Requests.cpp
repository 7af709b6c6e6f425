// Device requests: commands to a device or a part, and the requests that wait for answers.
#include "VornUSBHID.h"

namespace vorn {

int VornUSBHID::StartUpdate(const std::string&, const std::string&) { return -1; }
bool VornUSBHID::HandOverToUpdate(const std::string&, HwPartInfo&) { return false; }
int VornUSBHID::StopUpdate(const std::string&) { return -1; }
int VornUSBHID::HideDevices(const std::vector<std::string>&) { return -1; }
int VornUSBHID::UnhideDevices(const std::vector<std::string>&) { return -1; }
int VornUSBHID::RequestHideStatus(const std::string&) { return -1; }
int VornUSBHID::RestartDevices(const std::vector<std::string>&) { return -1; }
int VornUSBHID::RestartDevice(const std::vector<std::string>&) { return -1; }
int VornUSBHID::StartCalibration(const std::string&, const uint8_t&) { return -1; }
int VornUSBHID::FinishCalibration(const std::string&, const uint8_t&) { return -1; }
int VornUSBHID::RequestCalibrationStatus(const std::string&) { return -1; }
int VornUSBHID::StartCalibrationBySerialNumber(const std::string&, const uint8_t&) { return -1; }
int VornUSBHID::FinishCalibrationBySerialNumber(const std::string&, const uint8_t&) { return -1; }
int VornUSBHID::RequestCalibrationStatusBySerialNumber(const std::string&) { return -1; }
int VornUSBHID::ReadFlash(const std::string&, const int&, uint8_t*) { return -1; }
int VornUSBHID::WriteFlash(const std::string&, const int&, const int&) { return -1; }
int VornUSBHID::SendPassThrough(const std::string&, uint8_t*, unsigned) { return -1; }
int VornUSBHID::SetUseCount(const std::string&, const int&) { return -1; }
int VornUSBHID::RequestUseCount(const std::string&, int&) { return -1; }
int VornUSBHID::RequestAxisRawData(const std::string&, const int&, int16_t&, int16_t&, int16_t&) { return -1; }
int VornUSBHID::RequestAxisData(const std::string&, const int&, int16_t&, int16_t&) { return -1; }
int VornUSBHID::DeviceReadParam(const std::string&, const int&, uint8_t*) { return -1; }
int VornUSBHID::DeviceWriteParam(const std::string&, const int&, uint8_t*) { return -1; }
int VornUSBHID::DeviceSaveParam(const std::string&) { return -1; }
int VornUSBHID::SetLedState(const std::string&, const uint8_t&, const uint8_t&) { return 0; }
int VornUSBHID::SetLedStateBySerialNumber(const std::string&, const uint8_t&, const uint8_t&) { return -1; }
int VornUSBHID::SetLcdState(const std::string&, const uint8_t&, const int&) { return -1; }

}  // namespace vorn
