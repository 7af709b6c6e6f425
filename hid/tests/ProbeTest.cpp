// vornhid-probe's command line, run as a user runs it against the simulator of this test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "SimFixture.h"
#include "Texts.h"

namespace vorn::testing {
namespace {

const std::string kSerial = "112233445566778899AABBCC";

struct ProbeRun {
  int status = -1;
  std::string out, err;
};

class ProbeTest : public SimTest {
 protected:
  void SetUp() override {
    if (LinuxBackend()) GTEST_SKIP() << "the probe is a process of its own, which this process's testbed does not serve";
    StartSim({{"devices",
               {MakerDevice("stick", 0x101, {{"parts", {{{"type", 0xBE01}, {"serial", kSerial}, {"flash", {{"0x160", "01020304"}}}}}}})}}});
    const char* bin = std::getenv("VORN_BIN");
    ASSERT_NE(bin, nullptr);
    probe_ = std::string(bin) + "/vornhid-probe";
  }
  ProbeRun Probe(const std::string& args, const std::string& env = "") {
    const std::string err = (folder_ / "probe.err").string();
    FILE* pipe = popen((env + " " + probe_ + " " + args + " 2>" + err).c_str(), "r");
    ProbeRun r;
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) r.out += line;
    int status = pipe ? pclose(pipe) : -1;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    return r;
  }
  int Opens() { return Ctl({{"cmd", "stats"}})["opens"].get<int>(); }
  std::string probe_;
};

TEST_F(ProbeTest, BadCommandLinesGiveTheUsageAndSendNothing) {
  const char* cases[] = {
      "--write-flash " "112233445566778899AABBCC 0x160",  // the value is missing
      "--write-flash 112233445566778899AABBCC 0x160 0x1g",
      "--read-flash 112233445566778899AABBCC banana",
      "--read-flash 112233445566778899AABBCC",
      "--read-flash --data 0x160",
      "--read-param 112233445566778899AABBCC 0x10 --bogus",
      "--write-param 112233445566778899AABBCC 0x10 123",
      "--seconds abc",
      "--seconds",
      "--read-flash 112233445566778899AABBCC 1 --save-param 112233445566778899AABBCC",
      "extra",
  };
  for (const char* args : cases) {
    ProbeRun r = Probe(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("usage: vornhid-probe"), std::string::npos) << args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << args << ": " << r.out;
  }
  EXPECT_EQ(Opens(), 0) << "a bad command line opens no device";

  ProbeRun help = Probe("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: vornhid-probe"), std::string::npos);
  EXPECT_TRUE(help.err.empty()) << help.err;
  EXPECT_EQ(Opens(), 0);
}

TEST_F(ProbeTest, RequestResultsGiveTheExitStatusAndTheLibrarysText) {
  ProbeRun read = Probe("--seconds 2 --read-flash " + kSerial + " 0x160");
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("\"data\":\"01020304\""), std::string::npos) << read.out;

  ProbeRun unknown = Probe("--seconds 0.5 --read-flash 000000000000000000000000 0x160");
  EXPECT_EQ(unknown.status, 1) << unknown.out;
  EXPECT_NE(unknown.err.find(hid_text::kReadFlash.not_found), std::string::npos) << unknown.err;

  Ctl({{"cmd", "fault"}, {"device", "stick"}, {"command", 6}, {"kind", "refuse"}, {"value", 0xFFFFFD}});
  ProbeRun refused = Probe("--seconds 2 --write-flash " + kSerial + " 0x160 -1");
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.err.find(hid_text::kWriteFlashError), std::string::npos) << refused.err;
  std::vector<std::string> writes;
  const nlohmann::json frames = Ctl({{"cmd", "frames"}, {"device", "stick"}});
  for (const auto& f : frames["frames"])
    if (f.get<std::string>().substr(12, 2) == "06") writes.push_back(f);
  EXPECT_EQ(writes, std::vector<std::string>{"0201be00000806600100ffffffff"});  // -1 as the 32-bit word, not 0
}

TEST_F(ProbeTest, FolderThatNoSimulatorServesIsNamed) {
  const std::string empty = (folder_ / "nobody").string();
  std::filesystem::create_directories(empty);
  ProbeRun r = Probe("--seconds 0.2", "VORN_SIM='" + empty + "'");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(empty), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no device simulator"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vorn::testing
