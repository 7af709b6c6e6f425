// What the command handler needs of the mapping engine.
#pragma once
#include <string>

namespace vorn {

class MappingControl {
 public:
  // 0, or -1 with the last-error text set (ANSI code page).
  virtual int StartMapping(std::string path) = 0;
  virtual int EndMapping() = 0;
  virtual std::string GetLastErrorText() = 0;

 protected:
  ~MappingControl() = default;
};

}  // namespace vorn
