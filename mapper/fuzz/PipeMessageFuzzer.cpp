// libFuzzer driver: whatever the client replies on mapper's control pipe, the server takes
// the text of each reply and its command handler turns it into starts, ends and the end of
// the process as the protocol says, and queues only well-formed log lines.
//
// Input: replies separated by 0xFF bytes, each cut to what one read of the server takes.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "ControlPipe.h"
#include "ControlPipeWire.h"
#include "MappingControl.h"
#include "PipeCommandHandler.h"

namespace {

using namespace vorn;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// An engine whose start fails for a path that names a missing file, as a real one does.
class FakeEngine final : public MappingControl {
 public:
  int StartMapping(std::string path) override {
    ++starts;
    last_path = path;
    return path.find("missing") == std::string::npos ? 0 : -1;
  }
  int EndMapping() override {
    ++ends;
    return 0;
  }
  std::string GetLastErrorText() override { return last_path + " not loaded"; }
  int starts = 0, ends = 0;
  std::string last_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeEngine engine;
  ControlPipe pipe("VornFuzzPipe");  // never started: log lines stay queued
  int exits = 0;
  PipeCommandHandler handler(engine, pipe, [&](int status) {
    Check(status == 0, "the process ends with status 0");
    ++exits;
  });
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t begin = 0; begin <= input.size();) {
    size_t next = input.find('\xFF', begin);
    if (next == std::string::npos) next = input.size();
    // What one read of the server keeps of the reply.
    const std::string reply = input.substr(begin, std::min(next - begin, pipewire::ServerReadBytes));
    begin = next + 1;
    const std::string text = pipewire::MessageText(reply);
    Check(text.size() <= reply.size() && text.find('\0') == std::string::npos, "the text ends at the first NUL");
    if (reply.empty() || text == pipewire::Heartbeat) continue;

    const int starts = engine.starts, ends = engine.ends, exited = exits;
    const bool wasMapping = handler.Mapping();
    handler(text);
    const bool start = text.size() >= 4 && text.ends_with(pipewire::StartSuffix);
    const bool end = text.size() >= 4 && !start && (text == pipewire::EndCommand || text == pipewire::OfflineNotice);
    Check(engine.starts == starts + (start ? 1 : 0), "a start only for a reply naming a .xml file");
    Check(!start || engine.last_path == text, "the start loads the file the reply names");
    Check(exits == exited + (end ? 1 : 0), "the process ends only at EndMapping or Off-line");
    Check(engine.ends == ends + (end && wasMapping ? 1 : 0), "an end only of a mapping that was started");
    Check(handler.Mapping() == (start || (!end && wasMapping)), "mapping after a start, until an end");
    for (std::string line = pipe.NextMessage(); line != pipewire::Heartbeat; line = pipe.NextMessage())
      Check(line.size() > 3 && line[1] == '-' && line.compare(1, 3, pipewire::LevelSeparator) == 0,
            "a queued line is a level and its text");
  }
  return 0;
}
