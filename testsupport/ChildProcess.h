// Programs of the build run as children of a test.
#pragma once
#include <cstdlib>
#include <string>

namespace vorn::testing {

// A program of the build's output folder (VORN_BIN).
inline std::string BinProgram(const std::string& name) {
  const char* bin = std::getenv("VORN_BIN");
  return std::string(bin ? bin : ".") + "/" + name;
}

}  // namespace vorn::testing
