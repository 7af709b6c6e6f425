#include "PipeCommandHandler.h"

#include <unistd.h>

#include <utility>

#include "CodePage.h"
#include "MapperTexts.h"
#include "MappingEngine.h"

namespace vorn {

PipeCommandHandler::PipeCommandHandler(MappingControl& engine, ControlPipe& pipe,
                                       std::function<void(int)> exitProcess)
    : engine_(engine), pipe_(pipe), exit_process_(std::move(exitProcess)) {}

void PipeCommandHandler::Post(LOG_LEVEL level, const std::string& ansiText) { pipe_.PostLog(level, ansiText); }

void PipeCommandHandler::operator()(const std::string& command) {
  if (command.size() < 4) return;
  if (command.ends_with(pipewire::StartSuffix)) {
    if (engine_.StartMapping(command) != 0)
      Post(LOG_LEVEL::ERROR, Utf8ToAnsi(texts::StartFailed) + engine_.GetLastErrorText());
    Post(LOG_LEVEL::INFO, Utf8ToAnsi(texts::StartDone));
    mapping_ = true;
  } else if (command == pipewire::EndCommand) {
    if (mapping_ && engine_.EndMapping() != 0)
      Post(LOG_LEVEL::ERROR, Utf8ToAnsi(texts::EndFailed) + engine_.GetLastErrorText());
    Post(LOG_LEVEL::INFO, Utf8ToAnsi(texts::EndDone));
    mapping_ = false;
    exit_process_(0);
  } else if (command == pipewire::OfflineNotice) {
    if (mapping_) engine_.EndMapping();
    mapping_ = false;
    exit_process_(0);
  }
}

void OnPipeCommand(const std::string& command) {
  static PipeCommandHandler handler(GetMappingEngine(), TheControlPipe(), [](int status) {
    TheControlPipe().RemovePipeFile();
    ::_exit(status);
  });
  handler(command);
}

}  // namespace vorn
