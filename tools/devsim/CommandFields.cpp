#include "CommandFields.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "SimDevice.h"

namespace vorn::devsim {

int64_t ParseInteger(const nlohmann::json& value, const std::string& what, int64_t min, int64_t max) {
  int64_t n = 0;
  bool ok = false;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      ok = false;
    } else {
      n = value.get<int64_t>();
      ok = true;
    }
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    n = std::strtoll(begin, &end, 0);
    ok = !text.empty() && *end == '\0' && errno == 0 && text.find_first_of(" \t\n") == std::string::npos;
  }
  if (!ok || n < min || n > max)
    throw std::runtime_error(what + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) +
                             ", not " + value.dump());
  return n;
}

int64_t IntegerField(const nlohmann::json& object, const char* key, int64_t fallback, int64_t min, int64_t max) {
  if (!object.contains(key)) return fallback;
  return ParseInteger(object[key], std::string("\"") + key + "\"", min, max);
}

bool BoolField(const nlohmann::json& object, const char* key, bool fallback) {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_boolean())
    throw std::runtime_error(std::string("\"") + key + "\" must be true or false, not " + object[key].dump());
  return object[key].get<bool>();
}

std::string TextField(const nlohmann::json& object, const char* key, const std::string& fallback) {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_string())
    throw std::runtime_error(std::string("\"") + key + "\" must be a text, not " + object[key].dump());
  return object[key].get<std::string>();
}

std::vector<uint8_t> HexField(const nlohmann::json& object, const char* key, const std::string& fallback) {
  const std::string text = TextField(object, key, fallback);
  try {
    return FromHex(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("\"") + key + "\": " + e.what());
  }
}

}  // namespace vorn::devsim
