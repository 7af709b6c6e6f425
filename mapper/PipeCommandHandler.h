// Turns the client's replies into mapping starts, mapping ends and the end of the process.
#pragma once
#include <functional>
#include <string>

#include "ControlPipe.h"
#include "MappingControl.h"

namespace vorn {

class PipeCommandHandler {
 public:
  // exitProcess ends the process with the given status; it does not return in the program.
  PipeCommandHandler(MappingControl& engine, ControlPipe& pipe, std::function<void(int)> exitProcess);

  // Runs on ControlPipeThread with the pipe lock held (see ControlPipe::SetCommandCallback).
  void operator()(const std::string& command);
  // Set by every start command, also a failed one, so that the end undoes what it left.
  bool Mapping() const { return mapping_; }

 private:
  void Post(LOG_LEVEL level, const std::string& ansiText);

  MappingControl& engine_;
  ControlPipe& pipe_;
  std::function<void(int)> exit_process_;
  bool mapping_ = false;  // ControlPipeThread only
};

// The program's handler: the engine of GetMappingEngine(), TheControlPipe(), and _exit, so
// that no static destructor runs under the live threads.
void OnPipeCommand(const std::string& command);

}  // namespace vorn
