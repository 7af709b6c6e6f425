// VornCLS over the process's VornHID, against the device simulator.
#include <gtest/gtest.h>

#include <fstream>

#include "ClsTexts.h"
#include "CodePage.h"
#include "JsonTexts.h"
#include "SimFixture.h"
#include "Texts.h"
#include "VornCLS.h"

namespace vorn::testing {
namespace {

// The library's resolutions outlive a test: each run has a unit of its own.
std::string SerialFor(CodePage page) {
  return page == CodePage::Utf8 ? "112233445566778899AABBCC" : "2233445566778899AABBCCDD";
}
constexpr uint32_t kPartType = 0xBE01;

// Channel 0 at 0x10, 0x14, ... in the order of the names; channel 1 the same plus 0x100.
const char* const kNames[] = {"channelEnable", "mode", "start_positioning", "stm", "dampCoef", "inertiaRatio",
                              "positionCaliLowGapRatio", "positionCaliHighGapRatio", "targetTorqueOfReportUnit",
                              "targetPositionOfReportUnit", "errorCode"};
uint32_t AddressOf(int channel, const std::string& name) {
  for (uint32_t i = 0; i < 11; ++i)
    if (name == kNames[i]) return 0x10 + 4 * i + 0x100 * static_cast<uint32_t>(channel);
  return 0;
}

// The map as the application writes it: UTF-8 with CR LF line ends. "stm" of channel 1 has
// an address that the unit does not know.
std::string MapFileText() {
  std::string text = "{\r\n";
  for (int channel = 0; channel < 2; ++channel) {
    text += std::string(channel ? ",\r\n" : "") + "  \"通道" + std::to_string(channel + 1) + "\": [\r\n";
    for (int i = 0; i < 11; ++i) {
      uint32_t address = channel == 1 && std::string(kNames[i]) == "stm" ? 0x999 : AddressOf(channel, kNames[i]);
      text += std::string(i ? ",\r\n" : "") + "    {\"name\": \"" + kNames[i] + "\", \"Offset\": " +
              std::to_string(address) + ", \"说明\": \"参数\"}";
    }
    text += "\r\n  ]";
  }
  return text + "\r\n}\r\n";
}

nlohmann::json Scenario(const std::string& serial) {
  nlohmann::json params = nlohmann::json::object();
  for (int channel = 0; channel < 2; ++channel)
    for (const char* name : kNames) params[std::to_string(AddressOf(channel, name))] = "00000000";
  nlohmann::json part = {{"type", kPartType},
                         {"serial", serial},
                         {"params", params},
                         {"read_only_params", {AddressOf(0, "targetTorqueOfReportUnit")}}};
  return {{"devices", {MakerDevice("cls", 0x121, {{"parts", {part}}, {"controller", {{"axes", 6}, {"buttons", 4}}}})}}};
}

class ClsSimTest : public SimTest, public ::testing::WithParamInterface<CodePage> {
 protected:
  void SetUp() override {
    SetAnsiCodePage(GetParam());
    StartSim(Scenario(kSerial));
    map_file_ = folder_.string() + "-参数表.json";
    std::ofstream(map_file_, std::ios::binary) << MapFileText();
    ASSERT_EQ(cls_->OpenDevices(Utf8ToAnsi(map_file_), ""), 0) << cls_->GetLastError();
    ListenForParts();
    ASSERT_TRUE(WaitFor([&] { return PartsSeen() > 0; }, 5000));
  }
  void TearDown() override {
    cls_->CB_PartChange({});
    cls_->CB_DeviceChange({});
    SimTest::TearDown();
    std::filesystem::remove(map_file_);
    SetAnsiCodePage(CodePage::Utf8);
  }
  // Counts the part-change events that show the unit's part.
  void ListenForParts() {
    cls_->CB_PartChange([this](const HwPartMap& map) {
      for (auto& [path, parts] : map)
        if (parts.count(kPartType) && parts.at(kPartType).serial_number == kSerial) ++parts_seen_;
    });
  }
  int PartsSeen() const { return parts_seen_.load(); }
  std::string Param(int channel, const char* name) {
    return Ctl({{"cmd", "part"}, {"device", "cls"}, {"part", kPartType}})["part"]["params"]
        [std::to_string(AddressOf(channel, name))];
  }
  // The axis-data requests (command 70) the unit has received since the last call.
  std::vector<std::string> AxisRequests() {
    std::vector<std::string> out;
    const nlohmann::json answer = Ctl({{"cmd", "frames"}, {"device", "cls"}, {"clear", true}});
    for (const auto& f : answer["frames"]) {
      std::string hex = f;
      if (hex.substr(12, 2) == "46") out.push_back(hex);
    }
    return out;
  }
  uint32_t Reading(bool torque, int channel) {
    uint32_t value = 0xDEAD;
    EXPECT_EQ(torque ? cls_->GetCurrentTorque(kSerial, channel, &value) : cls_->GetCurrentPostion(kSerial, channel, &value), 0);
    return value;
  }

  const std::string kSerial = SerialFor(GetParam());
  VornCLS* cls_ = NewVornCLS();
  std::string map_file_;
  std::atomic<int> parts_seen_{0};
};

TEST_P(ClsSimTest, ParametersTravelToTheMappedAddresses) {
  EXPECT_EQ(cls_->SetDampCoef(kSerial, 0, 0.5f), 0);
  EXPECT_EQ(Param(0, "dampCoef"), "0000003f");
  EXPECT_EQ(cls_->StartPositioning(kSerial, 0), 0);
  EXPECT_EQ(Param(0, "start_positioning"), "01000000");
  EXPECT_EQ(cls_->SetMode(kSerial, 1, 3), 0);
  EXPECT_EQ(Param(1, "mode"), "03000000");
  EXPECT_EQ(Param(0, "mode"), "00000000");
  EXPECT_EQ(cls_->SetTargetPostion(kSerial, 1, -2), 0);
  EXPECT_EQ(Param(1, "targetPositionOfReportUnit"), "feffffff");

  int mode = 0;
  float damp = 0;
  EXPECT_EQ(cls_->GetMode(kSerial, 1, &mode), 0);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(cls_->GetDampCoef(kSerial, 0, &damp), 0);
  EXPECT_EQ(damp, 0.5f);

  // Refusals and failures of the device layer come back with its texts.
  struct Failure {
    const char* what;
    std::function<int()> call;
    int result;
    const char* text;
  };
  int value = 0;
  const Failure failures[] = {
      {"read-only", [&] { return cls_->SetTargetTorque(kSerial, 0, 1); }, 1, hid_text::kWriteParamReadOnly},
      {"unknown address", [&] { return cls_->IsPositioningFinished(kSerial, 1, &value); }, 1, hid_text::kReadParamInvalid},
      {"unknown part", [&] { return cls_->GetMode("00", 0, &value); }, -1, hid_text::kReadParam.not_found},
  };
  for (const Failure& f : failures) {
    EXPECT_EQ(f.call(), f.result) << f.what;
    EXPECT_EQ(cls_->GetLastError(), Utf8ToAnsi(f.text)) << f.what;
  }
}

TEST_P(ClsSimTest, ReadingsScaleTheUnitsAxesByItsResolutions) {
  AxisRequests();
  uint16_t resolution = 0;
  ASSERT_EQ(cls_->GetTorqueMaxResolution(kSerial, 1, &resolution), 0);
  EXPECT_EQ(resolution, 12);  // the simulated unit's precision
  EXPECT_EQ(AxisRequests(), std::vector<std::string>{"0201be0000024604000000000000"});

  Ctl({{"cmd", "axis"}, {"device", "cls"}, {"index", 4}, {"value", 65535}});  // lRy
  EXPECT_TRUE(WaitFor([&] { return Reading(true, 1) == 12; }));
  Ctl({{"cmd", "axis"}, {"device", "cls"}, {"index", 4}, {"value", 0}});
  EXPECT_TRUE(WaitFor([&] { return Reading(true, 1) == 0; }));

  // The position resolution of channel 0 (axis 0) is asked for at the first reading only.
  Ctl({{"cmd", "axis"}, {"device", "cls"}, {"index", 0}, {"value", 32768}});  // lX
  EXPECT_TRUE(WaitFor([&] { return Reading(false, 0) == 6; }));
  EXPECT_EQ(Reading(false, 0), 6u);
  EXPECT_EQ(AxisRequests(), std::vector<std::string>{"0201be0000024600000000000000"});
}

TEST_P(ClsSimTest, TheLibraryAndItsClientShareOneVornHID) {
  EXPECT_EQ(NewVornCLS(), cls_);
  VornHID* hid = NewVornHID();
  const std::string path = PathOf("cls");

  // A direct registration takes the DirectInput states away from the library.
  Ctl({{"cmd", "axis"}, {"device", "cls"}, {"index", 3}, {"value", 65535}});  // lRx
  ASSERT_TRUE(WaitFor([&] { return Reading(true, 0) == 12; }));
  std::atomic<int32_t> direct{-1};
  hid->CB_InputData([&](const std::string& p, const DIJOYSTATE2& s) {
    if (p == path) direct = s.lRx;
  });
  Ctl({{"cmd", "axis"}, {"device", "cls"}, {"index", 3}, {"value", 0}});
  ASSERT_TRUE(WaitFor([&] { return direct.load() == 0; }));
  EXPECT_EQ(Reading(true, 0), 12u);
  hid->CB_InputData({});

  // A registration through the library replaces a direct one.
  std::atomic<int> directParts{0};
  hid->CB_PartChange([&](const HwPartMap&) { ++directParts; });
  EXPECT_GE(directParts.load(), 1);  // at once, with the current parts
  int seen = PartsSeen();
  ListenForParts();
  const int directPartsBefore = directParts.load();
  EXPECT_EQ(PartsSeen(), seen + 1);
  Ctl({{"cmd", "unplug"}, {"device", "cls"}});
  Ctl({{"cmd", "plug"}, {"device", "cls"}});
  EXPECT_TRUE(WaitFor([&] { return PartsSeen() > seen + 1; }, 5000));
  EXPECT_EQ(directParts.load(), directPartsBefore);

  // Opening again through the library drops every callback registered in VornHID.
  std::atomic<int> directDevices{0}, clsDevices{0};
  hid->CB_DeviceChange([&](const HwDeviceMap&) { ++directDevices; });
  ASSERT_EQ(cls_->OpenDevices("", "{}"), 0);
  const int directDevicesBefore = directDevices.load();
  ASSERT_EQ(cls_->CB_DeviceChange([&](const HwDeviceMap&) { ++clsDevices; }), 0);
  Ctl({{"cmd", "unplug"}, {"device", "cls"}});
  Ctl({{"cmd", "plug"}, {"device", "cls"}});
  EXPECT_TRUE(WaitFor([&] { return clsDevices.load() >= 3; }, 5000));
  EXPECT_EQ(directDevices.load(), directDevicesBefore);

  // The empty map of that open leaves no address for any parameter; a failed open keeps it.
  EXPECT_EQ(cls_->OpenDevices("", ""), -1);
  EXPECT_EQ(cls_->GetLastError(), neb::kJsonParseErrorText);
  int mode = 0;
  EXPECT_EQ(cls_->GetMode(kSerial, 0, &mode), -1);
  EXPECT_EQ(cls_->GetLastError(), std::string(cls::texts::kParamNotMapped) + "0 mode]");
  hid->CB_DeviceChange({});
}

INSTANTIATE_TEST_SUITE_P(CodePages, ClsSimTest, ::testing::Values(CodePage::Utf8, CodePage::Gbk),
                         [](const auto& info) { return info.param == CodePage::Utf8 ? "Utf8" : "Gbk"; });

}  // namespace
}  // namespace vorn::testing
