// mapper: the mapping program, commanded through its control pipe. It takes nothing from its
// command line and ends only through a command, a broken pipe, or from outside.
#include <unistd.h>

#include <cstdio>

#include "Clock.h"
#include "ControlPipe.h"
#include "MappingEngine.h"
#include "PipeCommandHandler.h"

namespace {

// Static initialisation, in this order: the pipe and its thread, then the engine. The first
// message is due 300 ms after the pipe exists; main installs the handler well before.
[[maybe_unused]] const bool pipeStarted = [] {
  vorn::TheControlPipe().Start([](const std::string& reason) {
    // Without its pipe the program could be neither commanded nor ended.
    std::fprintf(stderr, "mapper: %s\n", reason.c_str());
    ::_exit(1);
  });
  return true;
}();
[[maybe_unused]] vorn::MappingEngine& engine = vorn::GetMappingEngine();

}  // namespace

int main() {
  vorn::SetCommandCallback(vorn::OnPipeCommand);
  for (;;) vorn::SleepMs(100);
}
