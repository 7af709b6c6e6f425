// The state holder of the mapping program: starts and ends a mapping run for the command
// handler. Called on ControlPipeThread only.
#pragma once
#include <mutex>
#include <string>

#include "MappingControl.h"

namespace vorn {

class MappingEngine : public MappingControl {
 public:
  int StartMapping(std::string path) override;
  int EndMapping() override;
  std::string GetLastErrorText() override;

 private:
  std::mutex engineLock_;
  bool running_ = false;   // guarded by engineLock_
  std::string lastError_;  // ControlPipeThread only
};

// The process's engine. The first call makes the program's own folder the current
// directory, so that relative mapping-file paths resolve against it.
MappingEngine& GetMappingEngine();

}  // namespace vorn
