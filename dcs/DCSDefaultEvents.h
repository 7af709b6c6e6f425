// The VornDefaultEvents object: only the last error.
#pragma once
#include <string>

#include "VornDefaultEvents.h"

namespace vorn::dcs {

class DCSDefaultEvents final : public VornDefaultEvents {
 public:
  int ResetDefaultEvents(const std::string& inputDir, const DefaultEventFileMap& devices) override;
  std::string GetLastError() override { return last_error_; }

 private:
  int Fail(const char* utf8Text);

  std::string last_error_;  // ANSI code page
};

}  // namespace vorn::dcs
