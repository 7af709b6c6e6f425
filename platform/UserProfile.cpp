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

std::string UserConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/vorn";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/vorn";
  return "";
}

}  // namespace vorn
