// The simulator program and its control commands, as a user meets them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "FolderCommands.h"
#include "SimLink.h"
#include "Simulator.h"

namespace vorn::devsim {
namespace {

namespace fs = std::filesystem;

// The exit status when the command ended normally, else -1; the output holds both streams in the
// order they were written.
struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr
};

Outcome RunCommand(const std::string& command) {
  Outcome r;
  // Appending " 2>&1" sends standard error into the same pipe, so a test can search one text for a
  // message whichever stream carries it; if popen fails, the output stays empty and the status
  // stays -1.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) r.output += buffer;
  int status = pipe ? pclose(pipe) : -1;
  // A command ended by a signal gives -1 rather than an exit code, so it cannot pass a check for 0
  // or 1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class DevsimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id so that test processes running side by side get
    // separate folders; remove_all clears anything left by an earlier run that had the same id.
    folder_ = fs::temp_directory_path() / ("vorn-devsim-test-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    sim_ = std::make_unique<Simulator>(folder_.string());
    // The world holds exactly one device, "stick", with one part of type 0xBE01 and a two-axis
    // controller; later checks rely on joy_list answering one device and on "list" naming "stick".
    sim_->LoadScenario({{"devices", {{{"name", "stick"}, {"parts", {{{"type", 0xBE01}}}}, {"controller", {{"axes", 2}}}}}}});
    sim_->Start();
    // The simulator is already serving when this check runs, so if VORN_BIN is unset the test body
    // is skipped and TearDown still stops it.
    const char* bin = std::getenv("VORN_BIN");
    ASSERT_NE(bin, nullptr);
    devsim_ = std::string(bin) + "/vorn-devsim";
  }
  void TearDown() override {
    // The simulator stops before its folder is removed, so it is not serving files that are being
    // deleted.
    sim_.reset();
    fs::remove_all(folder_);
  }
  // A command as `vorn-devsim ctl` carries it out: on the folder itself, or by the simulator.
  nlohmann::json Ctl(const nlohmann::json& command) {
    // Mirrors how RunCtl in vorn-devsim dispatches: a name found among the folder commands runs on
    // the folder, any other goes to the simulator. A handler's exception becomes an ok:false
    // answer carrying its text, as the program prints it.
    const FolderCommand* handler = FindFolderCommand(command.value("cmd", ""));
    if (!handler) return sim_->Control(command);
    try {
      return (*handler)(folder_.string(), command);
    } catch (const std::exception& e) {
      return {{"ok", false}, {"error", e.what()}};
    }
  }
  std::unique_ptr<Simulator> sim_;
  fs::path folder_;
  std::string devsim_;
};

TEST_F(DevsimProgramTest, SecondSimulatorOnAServedFolderRefusesToStart) {
  const fs::path scenario = folder_ / "scenario.json";
  std::FILE* f = std::fopen(scenario.c_str(), "w");
  std::fputs("{\"devices\":[]}", f);
  std::fclose(f);
  // Bounded: a simulator that takes the folder over would serve until stopped.
  Outcome second = RunCommand("timeout 10 " + devsim_ + " --dir '" + folder_.string() + "' --scenario '" +
                          scenario.string() + "'");
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find(folder_.string()), std::string::npos) << second.output;
  // The refusal names the folder and this test's process id, since this process runs the first
  // simulator.
  EXPECT_NE(second.output.find("pid " + std::to_string(getpid())), std::string::npos) << second.output;
  // The first one still serves the folder.
  Outcome ctl = RunCommand(devsim_ + " ctl --dir '" + folder_.string() + "' '{\"cmd\":\"list\"}'");
  EXPECT_EQ(ctl.status, 0) << ctl.output;
  EXPECT_NE(ctl.output.find("\"stick\""), std::string::npos) << ctl.output;

  // Once it stops, the folder can be served again.
  sim_->Stop();
  // After Stop, a fresh Simulator on the same folder starts; it is destroyed at the end of the
  // test, before TearDown.
  Simulator again(folder_.string());
  EXPECT_NO_THROW(again.Start());
}

TEST_F(DevsimProgramTest, MalformedCommandsNameTheBadField) {
  struct Case {
    nlohmann::json command;
    const char* field;
  };
  // Each case has exactly one bad field; the error must name it in quotes, so a message that names
  // a neighbouring field fails.
  const Case cases[] = {
      {{{"cmd", "fault"}, {"device", "stick"}, {"part", "banana"}, {"kind", "lose"}}, "\"part\""},
      {{{"cmd", "fault"}, {"device", "stick"}, {"kind", "lose"}, {"count", "2x"}}, "\"count\""},
      {{{"cmd", "fault"}, {"device", "stick"}, {"kind", 3}}, "\"kind\""},
      {{{"cmd", "fault"}, {"device", "stick"}, {"kind", "refuse"}, {"value", -1}}, "\"value\""},
      {{{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", "x"}}, "\"value\""},
      {{{"cmd", "button"}, {"device", "stick"}, {"index", 1}, {"pressed", "yes"}}, "\"pressed\""},
      {{{"cmd", "set_flash"}, {"device", "stick"}, {"address", "0x1g"}, {"bytes", "00"}}, "\"address\""},
      {{{"cmd", "set_flash"}, {"device", "stick"}, {"address", 4}, {"bytes", "abc"}}, "\"bytes\""},
      {{{"cmd", "report"}, {"device", "stick"}, {"bytes", "zz"}}, "\"bytes\""},
      {{{"cmd", "report"}, {"device", "stick"}, {"bytes", ""}}, "\"bytes\""},
      {{{"cmd", "fail_open"}, {"device", "stick"}, {"count", 1.5}}, "\"count\""},
      {{{"cmd", "frames"}, {"device", "stick"}, {"clear", 1}}, "\"clear\""},
      {{{"cmd", "unplug"}, {"device", 7}}, "\"device\""},
      // A device added by a command is described as in a scenario.
      {{{"cmd", "plug"}, {"add", {{"name", 5}}}}, "\"name\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"hid", "yes"}}}}, "\"hid\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"interface", 1e300}}}}, "\"interface\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"ignore_restart", 1}}}}, "\"ignore_restart\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"parts", {{"type", 48641}}}}}}, "\"parts\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"parts", {{{"type", 48641}, {"flash", {{"0x10", 5}}}}}}}}}, "\"flash\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"parts", {{{"type", 48641}, {"serial", 12}}}}}}}, "\"serial\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"controller", {{"range", {0}}}}}}}, "\"range\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"controller", {{"range", {0, 1.5}}}}}}}, "\"range\""},
      {{{"cmd", "plug"}, {"add", {{"name", "pad"}, {"controller", 3}}}}, "\"controller\""},
      // Commands that ctl carries out on the folder itself.
      {{{"cmd", "vjoy"}, {"op", 5}}, "\"op\""},
      {{{"cmd", "vjoy"}, {"op", "install"}, {"tool", 5}}, "\"tool\""},
      {{{"cmd", "display-set"}, {"topology", 1e300}}, "\"topology\""},
      {{{"cmd", "display-set"}, {"monitors", {{{"name", "a"}, {"left", 0.5}, {"top", 0}, {"right", 1}, {"bottom", 1}}}}},
       "\"left\""},
  };
  for (const Case& k : cases) {
    nlohmann::json answer = Ctl(k.command);
    // The default of true means an answer with no "ok" field counts as accepted, which fails the
    // check.
    EXPECT_FALSE(answer.value("ok", true)) << k.command.dump();
    const std::string error = answer.value("error", "");
    EXPECT_NE(error.find(k.field), std::string::npos) << k.command.dump() << " → " << error;
    // Errors must be the simulator's own wording, not text leaked from a number conversion or from
    // the JSON library.
    EXPECT_EQ(error.find("stoul"), std::string::npos) << error;
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
  }
  // A device whose description was refused does not join the world.
  const nlohmann::json list = sim_->Control({{"cmd", "list"}});
  // None of the refused plug commands above may have added the device "pad".
  for (const auto& d : list["devices"]) EXPECT_NE(d["name"], "pad");
  // Numbers may still be written as text, in decimal or hexadecimal.
  EXPECT_TRUE(sim_->Control({{"cmd", "fault"}, {"device", "stick"}, {"part", "0xBE01"}, {"kind", "lose"}, {"count", "-1"}})
                  .value("ok", false));
}

TEST_F(DevsimProgramTest, RequestsWithAFieldOfTheWrongTypeAreRefusedAndTheWorldServesOn) {
  struct Case {
    const char* request;
    const char* field;
  };
  const Case cases[] = {
      {R"({"op":5})", "\"op\""},
      {R"({"op":"hid_open","index":"x"})", "\"index\""},
      {R"({"op":"hid_open","manufacturer":7})", "\"manufacturer\""},
      {R"({"op":"hid_open","name":[]})", "\"name\""},
      {R"({"op":"joy_open","name":5})", "\"name\""},
  };
  // Each malformed request goes on a new connection: the answer must name the field, the server
  // must then close that connection, and a second connection's joy_list must still find the one
  // device.
  for (const Case& k : cases) {
    int fd = sim::Connect(folder_.string());
    ASSERT_GE(fd, 0);
    std::string text;
    ASSERT_TRUE(sim::SendMessage(fd, k.request, std::strlen(k.request)));
    ASSERT_EQ(sim::RecvMessage(fd, text, 5000), sim::RecvStatus::Ok) << k.request;
    nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    EXPECT_EQ(answer.value("ok", true), false) << k.request << " → " << text;
    EXPECT_NE(answer.value("error", "").find(k.field), std::string::npos) << k.request << " → " << text;
    // The refused connection is closed; the next one is served.
    EXPECT_EQ(sim::RecvMessage(fd, text, 5000), sim::RecvStatus::Closed) << k.request;
    close(fd);
    fd = sim::Connect(folder_.string());
    ASSERT_GE(fd, 0) << "after " << k.request;
    ASSERT_TRUE(sim::SendJson(fd, {{"op", "joy_list"}}));
    ASSERT_EQ(sim::RecvMessage(fd, text, 5000), sim::RecvStatus::Ok) << "after " << k.request;
    EXPECT_EQ(nlohmann::json::parse(text)["devices"].size(), 1u) << text;
    close(fd);
  }
}

TEST_F(DevsimProgramTest, RequestsAndCommandsNestedTooDeepAreRefusedAndTheWorldServesOn) {
  // 100,000 brackets open and 100,000 close, 200,000 bytes, far past the 1000-level limit; each
  // message puts this in a different place, including as the whole message.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string messages[] = {
      R"({"op":)" + deep + "}",
      R"({"op":"hid_open","name":)" + deep + "}",
      R"({"cmd":"axis","device":"stick","index":)" + deep + "}",
      deep,
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message.substr(0, 40));
    int fd = sim::Connect(folder_.string());
    ASSERT_GE(fd, 0);
    std::string text;
    ASSERT_TRUE(sim::SendMessage(fd, message.data(), message.size()));
    ASSERT_EQ(sim::RecvMessage(fd, text, 5000), sim::RecvStatus::Ok);
    nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    EXPECT_EQ(answer.value("ok", true), false) << text;
    // A refused message gets an answer naming the limit, and a new connection is still served
    // afterwards.
    EXPECT_NE(answer.value("error", "").find("deeper than 1000"), std::string::npos) << text;
    close(fd);
    fd = sim::Connect(folder_.string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sim::SendJson(fd, {{"op", "joy_list"}}));
    ASSERT_EQ(sim::RecvMessage(fd, text, 5000), sim::RecvStatus::Ok);
    EXPECT_EQ(nlohmann::json::parse(text)["devices"].size(), 1u) << text;
    close(fd);
  }
  // The program's command line (an argument holds at most 128 KiB) and a scenario file.
  const fs::path command = folder_ / "command.json";
  std::FILE* f = std::fopen(command.c_str(), "w");
  // Only 5000 levels here, so the file's text fits in one command-line argument.
  std::fprintf(f, "{\"cmd\":\"list\",\"x\":%s%s}", std::string(5000, '[').c_str(), std::string(5000, ']').c_str());
  std::fclose(f);
  // $(cat ...) hands the whole file to the program as a single argument.
  Outcome ctl = RunCommand(devsim_ + " ctl --dir '" + folder_.string() + "' \"$(cat '" + command.string() + "')\"");
  EXPECT_EQ(ctl.status, 1) << ctl.output;
  // The prefix {"cmd":"list","x": is 18 bytes and the object counts as level 1, so bracket k (from
  // 0) opens level k+2; level 1001 opens at offset 1017, the 1018th byte.
  EXPECT_NE(ctl.output.find("not a command object: parse error at byte 1018: arrays and objects nest deeper than 1000 levels"),
            std::string::npos)
      << ctl.output;
  // A separate, never-started simulator in a subfolder reads the same file as a scenario, so its
  // loader must refuse the depth too.
  Simulator other((folder_ / "other").string());
  try {
    other.LoadScenarioFile(command.string());
    // Reached only if LoadScenarioFile returned without throwing.
    ADD_FAILURE() << "a scenario nested too deep was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("deeper than 1000"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vorn::devsim
