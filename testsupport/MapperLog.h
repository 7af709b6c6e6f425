// The log lines that mapper sends over its pipe, as a link in this process hands them on:
// each kept as "level-->text", the level in decimal as on the pipe.
#pragma once
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "VornMapLink.h"

namespace vorn::testing {

class MapperLog {
 public:
  // Takes over the link's log callback until the object goes.
  explicit MapperLog(VornMapLink& link) : link_(link) {
    link_.CB_Read([this](const LOG_LEVEL& level, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(std::to_string(static_cast<int>(level)) + "-->" + text);
    });
  }
  ~MapperLog() { link_.CB_Read(nullptr); }
  MapperLog(const MapperLog&) = delete;
  MapperLog& operator=(const MapperLog&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  long Count(const std::string& line) {
    auto all = Lines();
    return std::count(all.begin(), all.end(), line);
  }
  bool Has(const std::string& line) { return Count(line) > 0; }
  // The lines of level ERROR.
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (const std::string& line : Lines())
      if (line.rfind("0-->", 0) == 0) out.push_back(line);
    return out;
  }
  // Every line so far, indented, one a line: for a failure's message.
  std::string All() {
    std::string all;
    for (const auto& line : Lines()) all += "  " + line + "\n";
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  VornMapLink& link_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace vorn::testing
