// Reading and writing of vJoy's JSON files (VJoyFiles.h and the simulated driver's files):
// inside the platform layer only.
#pragma once
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "BoundedJson.h"
#include "UniqueFd.h"
#include "VJoyFiles.h"
#include "WholeFile.h"

namespace vorn::vjoyfiles::io {

using nlohmann::json;

inline std::string FileOf(const std::string& dir, const std::string& name) { return StateFolder(dir) + "/" + name; }

// A file that is there but cannot be used; what() says why.
struct BadFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON object in the file; nullopt with `error` empty for a missing file, else with
// what is wrong with it.
inline std::optional<json> ReadObject(const std::string& path, std::string& error) {
  error.clear();
  std::string text;
  WholeFileResult read = ReadWholeFile(path, text, kWholeFileLimit);
  if (!read.ok()) {
    if (read.step != WholeFileResult::Step::Open || read.error != ENOENT) error = std::strerror(read.error);
    return std::nullopt;
  }
  json j = ParseBoundedJson(text, &error);
  if (j.is_object()) return j;
  if (!j.is_discarded()) error = "not a JSON object";
  return std::nullopt;
}

// A whole number within [low, high], checked before it is converted: a number out of the
// range (1e300), with a fraction or of another type is refused. A whole number written
// with a fraction part ("8.0") is taken.
inline int64_t WholeNumber(const json& value, const std::string& what, int64_t low, int64_t high) {
  bool ok = false;
  int64_t n = 0;
  if (value.is_number_unsigned()) {
    ok = value.get<uint64_t>() <= static_cast<uint64_t>(high);
    if (ok) n = static_cast<int64_t>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    ok = true;
    n = value.get<int64_t>();
  } else if (value.is_number_float()) {
    // The limits are 32-bit numbers here, exact as doubles.
    double d = value.get<double>();
    ok = std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(low) && d <= static_cast<double>(high);
    if (ok) n = static_cast<int64_t>(d);
  }
  if (!ok || n < low || n > high)
    throw BadFile(what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not " + value.dump());
  return n;
}

template <class T>
T Whole(const json& object, const char* key, T fallback, const std::string& where = "",
        int64_t low = std::numeric_limits<T>::min(), int64_t high = std::numeric_limits<T>::max()) {
  if (!object.contains(key)) return fallback;
  return static_cast<T>(WholeNumber(object[key], "\"" + std::string(key) + "\"" + where, low, high));
}

inline bool Flag(const json& object, const char* key, bool fallback, const std::string& where = "") {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_boolean())
    throw BadFile("\"" + std::string(key) + "\"" + where + " must be true or false, not " + object[key].dump());
  return object[key].get<bool>();
}

inline std::vector<std::string> Texts(const json& object, const char* key, const std::string& where = "") {
  std::vector<std::string> texts;
  if (!object.contains(key)) return texts;
  const json& list = object[key];
  bool ok = list.is_array();
  for (size_t i = 0; ok && i < list.size(); ++i) {
    ok = list[i].is_string();
    if (ok) texts.push_back(list[i].get<std::string>());
  }
  if (!ok) throw BadFile("\"" + std::string(key) + "\"" + where + " must be a list of texts, not " + list.dump());
  return texts;
}

// The whole object in `path`, or nullopt when it is missing or any field is bad.
template <class T>
std::optional<T> ReadFileAs(const std::string& path, T (*parse)(const json&)) {
  std::string error;
  std::optional<json> j = ReadObject(path, error);
  if (!j) return std::nullopt;
  try {
    return parse(*j);
  } catch (const BadFile&) {
    return std::nullopt;
  }
}

inline void WriteJson(const std::string& path, const json& value) {
  std::string why;
  if (!ReplaceFileText(path, value.dump() + "\n", FileSync::Flush, &why))
    throw std::runtime_error("cannot write " + path + ": " + why);
}

// Holds an flock on a file for the life of the object.
class FileLock {
 public:
  FileLock(const std::string& path, int operation) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ && flock(fd_.get(), operation) != 0) fd_.reset();
  }
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

inline json ConfigToJson(const Config& config) {
  json devices = json::object();
  for (const auto& [id, d] : config.devices)
    devices[std::to_string(id)] = {{"axes", d.axes}, {"buttons", d.buttons}, {"povs", d.povs}};
  return {{"enabled", config.enabled}, {"driver_version", config.driver_version}, {"devices", devices}};
}

}  // namespace vorn::vjoyfiles::io
