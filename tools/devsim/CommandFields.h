// Fields of a control command or a scenario object, read with errors that name the field
// (std::runtime_error), so that a malformed command says what is wrong with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::devsim {

// A number, or a text in decimal or 0x-hexadecimal, within [min, max].
int64_t IntegerField(const nlohmann::json& object, const char* key, int64_t fallback, int64_t min, int64_t max);
inline uint32_t NumberField(const nlohmann::json& object, const char* key, uint32_t fallback) {
  return static_cast<uint32_t>(IntegerField(object, key, fallback, 0, UINT32_MAX));
}
inline int IntField(const nlohmann::json& object, const char* key, int fallback) {
  return static_cast<int>(IntegerField(object, key, fallback, INT32_MIN, INT32_MAX));
}
bool BoolField(const nlohmann::json& object, const char* key, bool fallback);
std::string TextField(const nlohmann::json& object, const char* key, const std::string& fallback = "");
// Hexadecimal digits (blanks allowed between them).
std::vector<uint8_t> HexField(const nlohmann::json& object, const char* key, const std::string& fallback = "");

// A number written as a JSON number or text (for values that are not fields of an object).
int64_t ParseInteger(const nlohmann::json& value, const std::string& what, int64_t min, int64_t max);

}  // namespace vorn::devsim
