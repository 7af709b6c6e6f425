// A whole mapping run in this process: a simulated controller, the simulated vJoy and a
// mapping file of our own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "SimFixture.h"
#include "PipeTestSupport.h"
#include "StickMappingXml.h"
#include "CodePage.h"
#include "EventEvaluator.h"
#include "MapLink.h"
#include "MapperLog.h"
#include "MapperTexts.h"
#include "MappingEngine.h"
#include "VJoySim.h"
#include "../../vjoy/VirtualDeviceTexts.h"

// The deadlines that each thread of this process sleeps to (exported from the binary, so that
// the libraries' calls come here), kept while a test asks for them.
namespace {
std::atomic<bool> keepingDeadlines{false};
std::mutex deadlinesLock;
std::map<long, std::vector<uint64_t>> deadlines;  // by thread id; guarded by deadlinesLock
}  // namespace

extern "C" __attribute__((visibility("default"))) int clock_nanosleep(clockid_t clock, int flags,
                                                                      const timespec* request, timespec* remain) {
  static auto real = reinterpret_cast<int (*)(clockid_t, int, const timespec*, timespec*)>(
      dlsym(RTLD_NEXT, "clock_nanosleep"));
  if ((flags & TIMER_ABSTIME) && keepingDeadlines.load()) {
    std::lock_guard guard(deadlinesLock);
    std::vector<uint64_t>& kept = deadlines[syscall(SYS_gettid)];
    if (kept.size() < 1000) kept.push_back(uint64_t(request->tv_sec) * 1000000000u + uint64_t(request->tv_nsec));
  }
  return real(clock, flags, request, remain);
}

namespace vorn {
namespace {

namespace vs = vjoysim;
namespace vf = vjoyfiles;

// Stick axis 0 through a "J" curve to vJoy axis X; stick button 1 holds vJoy button 3 and
// lights LED 5 of the stick.
std::string MappingXml(const std::string& stickPath) {
  testing::StickMapping m;
  m.extra_outputs =
      R"(                    <Led event_name="" comment="" initial_time="0" final_time="0" order="0" delay="0" device_id="0" index="5" direction="" initial_velocity="" final_velocity="" acceleration="" target_val="65535" />
)";
  return testing::StickMappingXml(stickPath, m);
}


// The link of libVornMapLink in this process, in a pipe folder of the test's own.
struct ServedLink {
  testing::TempPipeFolder pipeFolder;
  MapLink link;
  testing::MapperLog log{link};
};

class MappingRunTest : public testing::SimTest {
 protected:
  // mapper over the pipe, once mapping has started: button 1 of the stick reaches vJoy's
  // button 3, then EndMapping ends mapper with status 0.
  void PressReachesVJoyThenMapperEnds(MapLink& link, testing::ChildProcess& mapper) {
    Ctl({{"cmd", "button"}, {"device", "stick"}, {"index", 1}, {"pressed", true}});
    JOYSTICK_POSITION_V2 p{};
    EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && (p.lButtons & (1u << 3)) != 0; }));
    link.EndMapping();
    int status = 0;
    ASSERT_TRUE(mapper.WaitExit(5000, status));
    EXPECT_EQ(testing::ExitCode(status), 0);
    link.Stop();
  }
  void SetUp() override {
    nlohmann::json stick = testing::MakerDevice(
        "stick", 0x101,
        {{"controller", {{"axes", 2}, {"buttons", 8}}},
         {"parts", {{{"type", 48641}, {"serial", "112233445566778899AABBCC"}, {"serial3", "0102030A0B0C"}}}}});
    StartSim({{"devices", {stick}}});
    vf::Config config;
    config.devices[1] = {{"X", "Y"}, 8, 1};
    vf::WriteConfig(folder_.string(), config);
    file_ = (folder_ / "mapping.xml").string();
  }
  void TearDown() override {
    engine_.reset();
    testing::SimTest::TearDown();
  }
  void WriteMapping(const std::string& xml) { std::ofstream(file_) << xml; }
  bool Position(JOYSTICK_POSITION_V2& p) { return vs::ReadPosition(folder_.string(), 1, p); }
  // Where a stick value v puts its vJoy axis through the "J" curve of MappingXml.
  static int32_t OnVJoy(uint32_t v) {
    AxisMap curve;
    curve.curve_type = "J";
    curve.x_pos = 50;
    curve.y_pos = 25;
    return static_cast<int32_t>(*CurveValue(curve, v) * int64_t{32768} / 65535);  // the driver's range
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(lines_lock_);
    return lines_;
  }

  std::vector<std::string> Errors() {
    std::lock_guard lock(lines_lock_);
    return errors_;
  }

  std::string file_;
  std::mutex lines_lock_;
  std::vector<std::string> lines_, errors_;
  std::unique_ptr<MappingEngine> engine_ = std::make_unique<MappingEngine>(
      NewMapConfig(), NewVornHID(), NewVornVirtualDevice(), [this](LOG_LEVEL level, const std::string& line) {
        std::lock_guard lock(lines_lock_);
        lines_.push_back(line);
        if (level == LOG_LEVEL::ERROR) errors_.push_back(line);
      });
};

TEST_F(MappingRunTest, InputsReachVJoyAndTheDeviceLeds) {
  WriteMapping(MappingXml(PathOf("stick")));
  ASSERT_EQ(engine_->StartMapping(file_), 0) << engine_->GetLastErrorText();
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines()[0], "Device num:1,AxisMap num:1,AxisEvent num:0,ButtonEvent num:1,CapEvent num:0");

  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", 40000}});
  const int32_t expected = OnVJoy(40000);
  ASSERT_LT(expected, 15000);  // the curve bends the value well below the input
  JOYSTICK_POSITION_V2 p{};
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && p.wAxisX == expected; })) << p.wAxisX << " " << expected;

  Ctl({{"cmd", "button"}, {"device", "stick"}, {"index", 1}, {"pressed", true}});
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && (p.lButtons & (1u << 3)) != 0; }));
  EXPECT_TRUE(testing::WaitFor([&] {
    return sim_->Control({{"cmd", "device_state"}, {"device", "stick"}})["leds"].value("5", 0) == 255;
  })) << sim_->Control({{"cmd", "device_state"}, {"device", "stick"}}).dump();
  Ctl({{"cmd", "button"}, {"device", "stick"}, {"index", 1}, {"pressed", false}});
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && (p.lButtons & (1u << 3)) == 0; }));

  EXPECT_EQ(engine_->EndMapping(), 0) << engine_->GetLastErrorText();
}

// The axes reach vJoy as mapping starts, from the device's first state, before any move; on
// vJoy's 0 to 32768 the "S" curve runs from 0 through 16383 to 32767, the "J" curve up to 32768.
TEST_F(MappingRunTest, AxesAreSentAtTheStartAndReachTheirCurvesEnds) {
  testing::StickMapping m;
  m.curve_type = "S";
  std::string xml = testing::StickMappingXml(PathOf("stick"), m);
  const std::string first = "        <Axis device_id=\"0\" index=\"0\"";
  const size_t at = xml.find(first);
  ASSERT_NE(at, std::string::npos);
  std::string second = xml.substr(at, xml.find('\n', at) + 1 - at);
  for (auto [from, to] : {std::pair{R"(index="0")", R"(index="1")"}, std::pair{R"(v_index="0")", R"(v_index="1")"},
                          std::pair{R"(curve_type="S")", R"(curve_type="J")"}, std::pair{R"(y_pos="25")", R"(y_pos="50")"}})
    second.replace(second.find(from), std::string(from).size(), to);
  xml.insert(at, second);
  WriteMapping(xml);
  ASSERT_EQ(engine_->StartMapping(file_), 0) << engine_->GetLastErrorText();
  JOYSTICK_POSITION_V2 p{};
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && p.wAxisX == 16383 && p.wAxisY == 16383; }))
      << p.wAxisX << " " << p.wAxisY;
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", 65535}});
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 1}, {"value", 65535}});
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && p.wAxisX == 32767 && p.wAxisY == 32768; }))
      << p.wAxisX << " " << p.wAxisY;
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", 0}});
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 1}, {"value", 0}});
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && p.wAxisX == 0 && p.wAxisY == 0; }))
      << p.wAxisX << " " << p.wAxisY;
  EXPECT_EQ(engine_->EndMapping(), 0);
}

// A state that the input thread delivers is evaluated by the map cycle that follows within
// the same millisecond, not one map cycle later for how the two threads' starts fell: the
// input cycle runs on whole milliseconds and the map cycle a fixed part of one after it.
TEST_F(MappingRunTest, MapCycleFollowsTheInputCycleWithinAMillisecond) {
  WriteMapping(MappingXml(PathOf("stick")));
  {
    std::lock_guard guard(deadlinesLock);
    deadlines.clear();
  }
  keepingDeadlines = true;
  ASSERT_EQ(engine_->StartMapping(file_), 0) << engine_->GetLastErrorText();
  // The threads by the shortest step between their deadlines (a late wake-up skips some): 1 ms
  // the input thread, 5 ms the map cycle.
  auto periodic = [](uint64_t stepMs) {
    std::lock_guard guard(deadlinesLock);
    for (const auto& [thread, kept] : deadlines) {
      uint64_t step = UINT64_MAX;
      for (size_t i = 1; i < kept.size(); ++i) step = std::min(step, kept[i] - kept[i - 1]);
      if (kept.size() >= 5 && step == stepMs * 1000000u) return kept;
    }
    return std::vector<uint64_t>();
  };
  std::vector<uint64_t> input, map;
  EXPECT_TRUE(testing::WaitFor([&] {
    input = periodic(1);
    map = periodic(5);
    return !input.empty() && !map.empty();
  }));
  keepingDeadlines = false;
  EXPECT_EQ(engine_->EndMapping(), 0);
  ASSERT_FALSE(input.empty() || map.empty());
  auto intoMs = [](uint64_t d) { return d % 1000000u; };
  EXPECT_EQ(std::count_if(input.begin(), input.end(), [&](uint64_t d) { return intoMs(d) != 0; }), 0)
      << "input deadlines off the whole milliseconds, of " << input.size();
  // Past the input cycle's work, and soon enough that the same millisecond's state is fresh.
  EXPECT_EQ(std::count_if(map.begin(), map.end(), [&](uint64_t d) { return intoMs(d) == 0 || intoMs(d) > 500000u; }), 0)
      << "map deadlines not just after an input cycle, of " << map.size() << ", the first " << intoMs(map[0])
      << " ns into its millisecond";
}

TEST_F(MappingRunTest, AButtonBeyondItsDevicesCountIsAnError) {
  // vJoy device 1 has 8 buttons: button 9 and button 100 are not there.
  std::string xml = MappingXml(PathOf("stick"));
  const std::string out = R"(v_index="3" way="hold")";
  ASSERT_NE(xml.find(out), std::string::npos);
  xml.replace(xml.find(out), out.size(), R"(v_index="99" way="hold")");
  xml.insert(xml.find("<Led "), R"(<Button event_name="" comment="" initial_time="0" final_time="0" order="0" delay="0" v_device_id="0" v_index="8" way="hold" />
                    <Button event_name="" comment="" initial_time="0" final_time="0" order="0" delay="0" v_device_id="0" v_index="7" way="hold" />
                    )");
  WriteMapping(xml);
  ASSERT_EQ(engine_->StartMapping(file_), 0) << engine_->GetLastErrorText();
  const std::string head = Utf8ToAnsi(texts::ButtonBeyondCount);
  EXPECT_EQ(Errors(), (std::vector<std::string>{head + "vJoy 1 button 9 of 8", head + "vJoy 1 button 100 of 8"}));
  EXPECT_EQ(engine_->EndMapping(), 0);
}

TEST_F(MappingRunTest, FailedStartsReportTheirStep) {
  WriteMapping(MappingXml(PathOf("stick")));
  vf::Config off;
  off.enabled = false;
  vf::WriteConfig(folder_.string(), off);
  ASSERT_EQ(engine_->StartMapping(file_), -1);
  EXPECT_EQ(engine_->GetLastErrorText().rfind(Utf8ToAnsi(texts::VirtualOpenFailed), 0), 0u) << engine_->GetLastErrorText();
  // A start that fails after its build leaves no tables behind, so that it can be retried.
  vf::Config on;
  on.devices[1] = {{"X", "Y"}, 8, 1};
  vf::WriteConfig(folder_.string(), on);
  ASSERT_EQ(engine_->StartMapping(file_), 0) << engine_->GetLastErrorText();
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", 40000}});
  JOYSTICK_POSITION_V2 p{};
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && p.wAxisX == OnVJoy(40000); })) << p.wAxisX;
  EXPECT_EQ(engine_->EndMapping(), 0);

  // The same axis mapped twice: the tables refuse the configuration before any device opens.
  std::string xml = MappingXml(PathOf("stick"));
  const std::string axisLine = xml.substr(xml.find("        <Axis "), xml.find("<Events>") - xml.find("        <Axis "));
  xml.insert(xml.find("        <Events>"), axisLine);
  WriteMapping(xml);
  EXPECT_EQ(engine_->StartMapping(file_), -1);
  EXPECT_EQ(engine_->GetLastErrorText(), Utf8ToAnsi(std::string(texts::UpdateConfigFailed) + texts::AxisMappedTwice));
  EXPECT_EQ(engine_->EndMapping(), 0);
}

// A worker thread that cannot start fails the start and ends the half run: the next start
// runs both threads again instead of taking the half run for running.
TEST_F(MappingRunTest, AThreadThatCannotStartFailsTheStartAndEndsTheRun) {
  WriteMapping(MappingXml(PathOf("stick")));
  struct Case {
    int refused;  // the start refused: 1 MapThread, 2 SendThread
    const char* text;
  };
  for (const Case& c : {Case{1, texts::MapThreadFailed}, Case{2, texts::SendThreadFailed}}) {
    SCOPED_TRACE(c.text);
    std::atomic<int> starts{0}, running{0};
    std::atomic<bool> refusing{true};
    engine_ = std::make_unique<MappingEngine>(
        NewMapConfig(), NewVornHID(), NewVornVirtualDevice(), nullptr, [&](std::function<void()> body) {
          if (refusing && ++starts == c.refused)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
          ++running;
          return std::thread([&running, body = std::move(body)] {
            body();
            --running;
          });
        });
    ASSERT_EQ(engine_->StartMapping(file_), -1);
    EXPECT_EQ(engine_->GetLastErrorText(), Utf8ToAnsi(c.text));
    EXPECT_EQ(running.load(), 0) << "a thread of the failed start still runs";

    refusing = false;
    ASSERT_EQ(engine_->StartMapping(file_), 0) << engine_->GetLastErrorText();
    EXPECT_EQ(running.load(), 2);
    const uint32_t value = 30000 + 10000 * c.refused;
    Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", value}});
    JOYSTICK_POSITION_V2 p{};
    EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && p.wAxisX == OnVJoy(value); })) << p.wAxisX;
    EXPECT_EQ(engine_->EndMapping(), 0);
    EXPECT_EQ(running.load(), 0);
  }
}

// A vJoy device that another process owns: its failure is reported once a run, and the
// device the run can have is fed all the same.
TEST_F(MappingRunTest, VJoyDeviceItCannotHaveIsReportedOnceARun) {
  testing::StickMapping m;
  m.extra_outputs =
      R"(                    <Button event_name="" comment="" initial_time="0" final_time="0" order="0" delay="0" v_device_id="1" v_index="0" way="hold" />
)";
  WriteMapping(testing::StickMappingXml(PathOf("stick"), m));
  vf::Config config;
  config.devices[1] = {{"X", "Y"}, 8, 1};
  config.devices[2] = {{"X"}, 8, 0};
  vf::WriteConfig(folder_.string(), config);
  const std::string lock = vf::StateFolder(folder_.string()) + "/owner-2.lock";
  int owner = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(owner, 0);
  ASSERT_EQ(::write(owner, "1\n", 2), 2);
  ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);

  const std::string reported = Utf8ToAnsi(virtual_device_text::kNoAccess) + "->vJoy 2";
  JOYSTICK_POSITION_V2 p{};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(engine_->StartMapping(file_), 0) << engine_->GetLastErrorText();
    for (bool pressed : {true, false, true, false}) {
      Ctl({{"cmd", "button"}, {"device", "stick"}, {"index", 1}, {"pressed", pressed}});
      EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && ((p.lButtons & (1u << 3)) != 0) == pressed; }));
    }
    EXPECT_EQ(engine_->EndMapping(), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>(run, reported));
  }
  ::close(owner);
}

TEST_F(MappingRunTest, MapperProgramMapsUntilEndMapping) {
  WriteMapping(MappingXml(PathOf("stick")));
  ServedLink served;
  MapLink& link = served.link;
  link.StartMapping(file_);
  link.Start();
  testing::ChildProcess mapper("mapper");
  ASSERT_TRUE(mapper.Started());
  ASSERT_TRUE(testing::WaitFor([&] { return served.log.Count("2-->Start mapping!") == 1; }, 5000));
  EXPECT_EQ(served.log.Lines().front(), "2-->Device num:1,AxisMap num:1,AxisEvent num:0,ButtonEvent num:1,CapEvent num:0");
  EXPECT_TRUE(served.log.Errors().empty());
  for (const std::string& line : served.log.Lines()) EXPECT_NE(line.rfind("1-->", 0), 0u) << line;
  PressReachesVJoyThenMapperEnds(link, mapper);
}

// A value that loads but maps wrongly, and a device of the file that is not connected, are
// each said in one WARN line as mapping starts; mapping starts all the same.
TEST_F(MappingRunTest, MapperWarnsOfValuesThatMapWronglyAndOfDevicesNotConnected) {
  std::string xml = MappingXml(PathOf("stick"));
  for (auto [from, to] :
       {std::pair{R"(<Axis device_id="0" index="0" )", R"(<Axis device_id="0" index="0" deadzone="5" )"},
        std::pair{R"(        </Devices>)", R"(            <Device device_id="1" path="/dev/nowhere" vid="1" pid="2" vendor_name="" product_name="" />
        </Devices>)"}}) {
    ASSERT_NE(xml.find(from), std::string::npos) << from;
    xml.replace(xml.find(from), std::string(from).size(), to);
  }
  WriteMapping(xml);
  ServedLink served;
  MapLink& link = served.link;
  link.StartMapping(file_);
  link.Start();
  testing::ChildProcess mapper("mapper");
  ASSERT_TRUE(mapper.Started());
  ASSERT_TRUE(testing::WaitFor([&] { return served.log.Count("2-->Start mapping!") == 1; }, 5000));
  std::vector<std::string> warnings;
  for (const std::string& line : served.log.Lines())
    if (line.rfind("1-->", 0) == 0) warnings.push_back(line);
  EXPECT_EQ(warnings, (std::vector<std::string>{"1-->Mapping/Axis[1]: deadzone=\"5\": not read, ignored",
                                                "1-->" + std::string(texts::DeviceNotConnected) + "/dev/nowhere"}))
      << served.log.All();
  EXPECT_TRUE(served.log.Errors().empty()) << served.log.All();
  PressReachesVJoyThenMapperEnds(link, mapper);
  // A clean end leaves no lock behind: neither the pipe's nor the vJoy device's.
  EXPECT_FALSE(std::filesystem::exists(served.pipeFolder.File("VornMapIn.lock")));
  EXPECT_FALSE(std::filesystem::exists(vf::StateFolder(folder_.string()) + "/owner-1.lock"));
}

// mapper over the pipe: a second start whose file maps an axis already mapped is refused and
// mapping goes on as it was; a second start that holds adds its configuration.
TEST_F(MappingRunTest, SecondStartAddsItsConfigurationOnlyWhenItsBuildHolds) {
  WriteMapping(MappingXml(PathOf("stick")));
  // The same layout on stick axis 1 to vJoy Y and stick button 2 to vJoy button 4.
  std::string other = MappingXml(PathOf("stick"));
  for (auto [from, to] : {std::pair{R"(index="0" event_name="" comment="" v_device_id="0" v_index="0")",
                                    R"(index="1" event_name="" comment="" v_device_id="0" v_index="1")"},
                          std::pair{R"(<Button device_id="0" index="1" />)", R"(<Button device_id="0" index="2" />)"},
                          std::pair{R"(v_index="3" way="hold")", R"(v_index="4" way="hold")"}}) {
    ASSERT_NE(other.find(from), std::string::npos) << from;
    other.replace(other.find(from), std::string(from).size(), to);
  }
  const std::string otherFile = (folder_ / "other.xml").string();
  std::ofstream(otherFile) << other;

  ServedLink served;
  MapLink& link = served.link;
  auto starts = [&] { return served.log.Count("2-->Start mapping!"); };
  link.StartMapping(file_);
  link.Start();
  testing::ChildProcess mapper("mapper");
  ASSERT_TRUE(mapper.Started());
  ASSERT_TRUE(testing::WaitFor([&] { return starts() == 1; }, 5000));

  link.StartMapping(file_);  // axis 0 once more
  ASSERT_TRUE(testing::WaitFor([&] { return starts() == 2; }, 5000));
  EXPECT_EQ(served.log.Errors(), std::vector<std::string>{"0-->" + std::string(texts::StartFailed) +
                                               Utf8ToAnsi(std::string(texts::UpdateConfigFailed) +
                                                          texts::AxisMappedTwice)});
  JOYSTICK_POSITION_V2 p{};
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", 40000}});
  EXPECT_TRUE(testing::WaitFor([&] { return Position(p) && p.wAxisX == OnVJoy(40000); })) << p.wAxisX;

  link.StartMapping(otherFile);
  ASSERT_TRUE(testing::WaitFor([&] { return starts() == 3; }, 5000));
  EXPECT_EQ(served.log.Errors().size(), 1u);
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 1}, {"value", 50000}});
  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", 20000}});
  Ctl({{"cmd", "button"}, {"device", "stick"}, {"index", 2}, {"pressed", true}});
  Ctl({{"cmd", "button"}, {"device", "stick"}, {"index", 1}, {"pressed", true}});
  EXPECT_TRUE(testing::WaitFor([&] {
    return Position(p) && p.wAxisY == OnVJoy(50000) && p.wAxisX == OnVJoy(20000) && (p.lButtons & 0x18u) == 0x18u;
  })) << p.wAxisX << " " << p.wAxisY << " " << p.lButtons;

  link.EndMapping();
  int status = 0;
  ASSERT_TRUE(mapper.WaitExit(5000, status));
  EXPECT_EQ(testing::ExitCode(status), 0);
  link.Stop();
}

}  // namespace
}  // namespace vorn
