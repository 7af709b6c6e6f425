/*
 * Drives PipeCommandHandler with a fake engine and a ControlPipe. Each case sends one command and
 * reads back the lines written, the exit status asked for, and the starts and ends made. A last
 * test runs the real MappingEngine on a missing file.
 */
#include "PipeCommandHandler.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../../mapconfig/MapConfigTexts.h"
#include "CodePage.h"
#include "MapperTexts.h"
#include "MappingEngine.h"

namespace vorn {
namespace {

// Records each start path and counts ends, returning whatever results a case sets. Its text <why>
// shows where the handler appends the engine's reason.
struct FakeEngine : MappingControl {
  int startResult = 0, endResult = 0;
  std::vector<std::string> starts;
  int ends = 0;
  int StartMapping(std::string path) override {
    starts.push_back(path);
    return startResult;
  }
  int EndMapping() override {
    ++ends;
    return endResult;
  }
  std::string GetLastErrorText() override { return "<why>"; }
};

// Collects messages up to the first "On-line" one.
std::vector<std::string> Drain(ControlPipe& pipe) {
  std::vector<std::string> lines;
  for (std::string m; (m = pipe.NextMessage()) != "On-line";) lines.push_back(m);
  return lines;
}

TEST(PipeCommandHandlerTest, CommandTable) {
  struct Case {
    std::string command;
    bool mappingBefore;
    int engineResult;  // of the start or end the command runs
    std::vector<std::string> lines;
    std::optional<int> exitStatus;
    bool mappingAfter;
    int starts, ends;
  };
  // Only a command ending in lowercase .xml starts a run, and a start while mapping starts again
  // without an end. A failed start still writes its start line. EndMapping must match exactly: it
  // exits with 0 and calls the engine only while mapping. Off-line ends and exits with no lines.
  const Case cases[] = {
      {".xml", false, -1, {"0-->Failed to StartMapping!<why>", "2-->Start mapping!"}, {}, true, 1, 0},
      {"maps/a.xml", false, 0, {"2-->Start mapping!"}, {}, true, 1, 0},
      {"b.xml", true, 0, {"2-->Start mapping!"}, {}, true, 1, 0},  // starts again over the run
      {"a.XML", false, 0, {}, {}, false, 0, 0},
      {"ab", true, 0, {}, {}, true, 0, 0},
      {"", false, 0, {}, {}, false, 0, 0},
      {"On-line", true, 0, {}, {}, true, 0, 0},
      {"EndMappingX", true, 0, {}, {}, true, 0, 0},
      {"EndMapping", false, 0, {"2-->End mapping!"}, 0, false, 0, 0},
      {"EndMapping", true, 0, {"2-->End mapping!"}, 0, false, 0, 1},
      {"EndMapping", true, -1, {"0-->Failed to EndMapping!<why>", "2-->End mapping!"}, 0, false, 0, 1},
      {"Off-line", true, -1, {}, 0, false, 0, 1},  // the end's result is not reported
      {"Off-line", false, 0, {}, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("command \"" + c.command + "\" mapping " + std::to_string(c.mappingBefore));
    FakeEngine engine;
    ControlPipe pipe;
    std::optional<int> exitStatus;
    PipeCommandHandler handler(engine, pipe, [&](int s) { exitStatus = s; });
    // The earlier run's lines and start are cleared, so each case checks only its own command.
    if (c.mappingBefore) {
      handler("before.xml");
      Drain(pipe);
      engine.starts.clear();
    }
    engine.startResult = engine.endResult = c.engineResult;
    handler(c.command);
    EXPECT_EQ(Drain(pipe), c.lines);
    EXPECT_EQ(exitStatus, c.exitStatus);
    EXPECT_EQ(handler.Mapping(), c.mappingAfter);
    EXPECT_EQ(static_cast<int>(engine.starts.size()), c.starts);
    if (c.starts) {
      EXPECT_EQ(engine.starts[0], c.command);
    }
    EXPECT_EQ(engine.ends, c.ends);
  }
}

TEST(PipeCommandHandlerTest, EngineStartFailsAsAnUnloadableConfiguration) {
  MappingEngine engine;
  EXPECT_EQ(engine.StartMapping("does-not-exist.xml"), -1);
  EXPECT_EQ(engine.GetLastErrorText().rfind(Utf8ToAnsi(texts::ReadConfigFailed) + "does-not-exist.xml" +
                                                Utf8ToAnsi(mapconfig::texts::kOpenFailed),
                                            0),
            0u)
      << engine.GetLastErrorText();
  // Ending after a failed start returns 0.
  EXPECT_EQ(engine.EndMapping(), 0);
}

}  // namespace
}  // namespace vorn
