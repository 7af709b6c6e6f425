// The maker's USB vendor id: the only vendor whose DirectInput states the add-on passes on
// to JavaScript (other game controllers, vJoy's among them, stay silent).
#pragma once
#include <cstdint>

namespace vorn::addon {

inline constexpr uint32_t AcceptedVendorId = 0x1A2B;

}  // namespace vorn::addon
