// The four data bytes of a flash, parameter or LCD request as one 32-bit value: byte 0 is
// its least significant byte.
#pragma once
#include <array>
#include <cstdint>

namespace vorn::addon {

inline uint32_t WordFromBytes(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline std::array<uint8_t, 4> BytesFromWord(uint32_t word) {
  return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
          static_cast<uint8_t>(word >> 24)};
}

}  // namespace vorn::addon
