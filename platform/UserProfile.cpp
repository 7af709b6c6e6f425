#include "UserProfile.h"

#include <cstdlib>

namespace vorn {

std::optional<std::string> UserProfileDir() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace vorn
