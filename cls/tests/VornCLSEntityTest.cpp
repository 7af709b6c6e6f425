/*
 * Tests VornCLSEntity over a gMock implementation of VornHID. The entity reads a parameter map,
 * from a file when a path is given and otherwise from the JSON text. It indexes each channel's
 * parameter addresses and turns parameter reads and writes into DeviceReadParam and
 * DeviceWriteParam calls at those addresses. FakeHid keeps the handlers the entity registers, so a
 * test can push part changes, device changes and DirectInput states into the entity. EntityTest's
 * Open loads the default map first, and Connect announces a unit with kSerial at kPath and feeds
 * it a state, which the reading tests rely on.
 */
#include "VornCLSEntity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ClsTexts.h"
#include "JsonTexts.h"
#include "ParamMap.h"

namespace vorn::cls {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgReferee;

// The device layer as VornCLS uses it; the registrations keep the handler and, like VornHID,
// call the part and device handlers at once with the current map.
class FakeHid : public VornHID {
 public:
  // These are default actions only. Each registration stores its callback in a public field so a
  // test can fire it later. The part and device registrations also call the callback at once: the
  // part one with current_parts, the device one with an empty map.
  FakeHid() {
    ON_CALL(*this, CB_InputData(_)).WillByDefault(Invoke([this](InputDataCallback cb) {
      input = std::move(cb);
      return 0;
    }));
    ON_CALL(*this, CB_PartChange(_)).WillByDefault(Invoke([this](PartChangeCallback cb) {
      parts = std::move(cb);
      if (parts) parts(current_parts);
      return 0;
    }));
    ON_CALL(*this, CB_DeviceChange(_)).WillByDefault(Invoke([this](DeviceChangeCallback cb) {
      devices = std::move(cb);
      if (devices) devices(HwDeviceMap{});
      return 0;
    }));
    // GetLastError has a fixed default text, so an error copied from the device layer is never
    // empty.
    ON_CALL(*this, GetLastError()).WillByDefault(Return(std::string("hid text")));
  }
  // Under NiceMock, a mocked method with no expectation or default action returns 0 for int.
  MOCK_METHOD(int, OpenDevices, (), (override));
  MOCK_METHOD(int, CloseDevices, (), (override));
  MOCK_METHOD(int, StartUpdate, (const std::string&, const std::string&), (override));
  MOCK_METHOD(int, StopUpdate, (const std::string&), (override));
  MOCK_METHOD(int, HideDevices, (const std::vector<std::string>&), (override));
  MOCK_METHOD(int, UnhideDevices, (const std::vector<std::string>&), (override));
  MOCK_METHOD(int, RequestHideStatus, (const std::string&), (override));
  MOCK_METHOD(int, RestartDevices, (const std::vector<std::string>&), (override));
  MOCK_METHOD(int, RestartDevice, (const std::vector<std::string>&), (override));
  MOCK_METHOD(int, StartCalibration, (const std::string&, const uint8_t&), (override));
  MOCK_METHOD(int, FinishCalibration, (const std::string&, const uint8_t&), (override));
  MOCK_METHOD(int, RequestCalibrationStatus, (const std::string&), (override));
  MOCK_METHOD(int, StartCalibrationBySerialNumber, (const std::string&, const uint8_t&), (override));
  MOCK_METHOD(int, FinishCalibrationBySerialNumber, (const std::string&, const uint8_t&), (override));
  MOCK_METHOD(int, RequestCalibrationStatusBySerialNumber, (const std::string&), (override));
  MOCK_METHOD(int, ReadFlash, (const std::string&, const int&, uint8_t*), (override));
  MOCK_METHOD(int, WriteFlash, (const std::string&, const int&, const int&), (override));
  MOCK_METHOD(int, SendPassThrough, (const std::string&, uint8_t*, unsigned), (override));
  MOCK_METHOD(int, SetUseCount, (const std::string&, const int&), (override));
  MOCK_METHOD(int, RequestUseCount, (const std::string&, int&), (override));
  MOCK_METHOD(int, RequestAxisRawData, (const std::string&, const int&, int16_t&, int16_t&, int16_t&), (override));
  MOCK_METHOD(int, RequestAxisData, (const std::string&, const int&, int16_t&, int16_t&), (override));
  MOCK_METHOD(int, DeviceReadParam, (const std::string&, const int&, uint8_t*), (override));
  MOCK_METHOD(int, DeviceWriteParam, (const std::string&, const int&, uint8_t*), (override));
  MOCK_METHOD(int, DeviceSaveParam, (const std::string&), (override));
  MOCK_METHOD(int, CB_Data, (DataCallback), (override));
  MOCK_METHOD(int, CB_InputData, (InputDataCallback), (override));
  MOCK_METHOD(int, CB_PartChange, (PartChangeCallback), (override));
  MOCK_METHOD(int, CB_DeviceChange, (DeviceChangeCallback), (override));
  MOCK_METHOD(int, CB_UpdateProgress, (UpdateProgressCallback), (override));
  MOCK_METHOD(int, SetLedState, (const std::string&, const uint8_t&, const uint8_t&), (override));
  MOCK_METHOD(int, SetLedStateBySerialNumber, (const std::string&, const uint8_t&, const uint8_t&), (override));
  MOCK_METHOD(int, SetLcdState, (const std::string&, const uint8_t&, const int&), (override));
  MOCK_METHOD(std::string, GetLastError, (), (override));

  // The handlers the entity registered most recently; each is empty until the entity registers it.
  InputDataCallback input;
  PartChangeCallback parts;
  DeviceChangeCallback devices;
  // The part map handed to the part handler when it is registered; Connect sets it before
  // triggering a registration.
  HwPartMap current_parts;
};

const std::string kSerial = "112233445566778899AABBCC";
// The device path under which parts and input states arrive.
const std::string kPath = "\\\\?\\hid#vid_1a2b&pid_0101#cls";

// Formats the first four bytes in memory order, so 3 sent as a little-endian int32 shows as
// 03000000.
std::string Hex(const uint8_t* data) {
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", data[0], data[1], data[2], data[3]);
  return text;
}

// Both channels; channel 1's addresses are channel 0's plus 0x100.
std::string ParamMap() {
  // The parameter names looked up by the entity; their order sets the addresses below.
  const char* names[] = {"channelEnable", "mode", "start_positioning", "stm", "dampCoef", "inertiaRatio",
                         "positionCaliLowGapRatio", "positionCaliHighGapRatio", "targetTorqueOfReportUnit",
                         "targetPositionOfReportUnit", "errorCode"};
  std::string text = "{";
  for (int channel = 0; channel < 2; ++channel) {
    text += std::string(channel ? "," : "") + "\"" + ChannelKey(channel) + "\":[";
    // Parameter i of channel c sits at 0x10 + 4*i + 0x100*c. For example, "mode" (i = 1) is 0x14
    // in channel 0, and "errorCode" (i = 10) is 0x138 in channel 1.
    for (int i = 0; i < 11; ++i)
      text += std::string(i ? "," : "") + "{\"name\":\"" + names[i] + "\",\"Offset\":" +
              std::to_string(0x10 + 4 * i + 0x100 * channel) + "}";
    text += "]";
  }
  return text + "}";
}

class EntityTest : public ::testing::Test {
 protected:
  // Lets the device layer's OpenDevices succeed. With an empty path the entity takes json as the
  // map text.
  void Open(const std::string& json = ParamMap()) {
    ON_CALL(hid_, OpenDevices()).WillByDefault(Return(0));
    ASSERT_EQ(cls_.OpenDevices("", json), 0);
  }
  // The unit as a part of the device, with the given DirectInput state.
  void Connect(const DIJOYSTATE2& state) {
    HwPartInfo part;
    part.serial_number = kSerial;
    // kPath holds one part, carrying kSerial, so states that arrive for kPath count as that
    // unit's.
    hid_.current_parts = {{kPath, {{0xBE01, part}}}};
    // Through FakeHid's registration, this delivers current_parts to the entity's part handler.
    cls_.CB_PartChange({});
    ASSERT_TRUE(hid_.input);
    // The state arrives through the stored input handler, the way the device layer delivers input.
    hid_.input(kPath, state);
  }

  NiceMock<FakeHid> hid_;
  // hid_ is declared first, so it is built before cls_ and destroyed after it.
  VornCLSEntity cls_{&hid_};
};

TEST_F(EntityTest, OpenReadsTheMapThenOpensAndListens) {
  ::testing::InSequence order;
  EXPECT_CALL(hid_, OpenDevices()).WillOnce(Return(0));
  EXPECT_CALL(hid_, CB_InputData(_));
  EXPECT_EQ(cls_.OpenDevices("", ParamMap()), 0);
  EXPECT_TRUE(hid_.input);
}

TEST_F(EntityTest, OpenFailuresLeaveDevicesAndIndexAlone) {
  Open();
  struct Case {
    std::string path;
    std::string json;
    std::string text;
  };
  const std::string missing = std::filesystem::temp_directory_path() / "vorn-cls-missing.json";
  // A path that cannot be opened fails even with a valid map text, and the error names the path.
  // An empty text gives the bare parse error. A broken text gives the parse error followed by the
  // rest of the text from where parsing stopped, here "}".
  const Case cases[] = {
      {missing, ParamMap(), std::string(texts::kFileOpenFailed) + missing + "]"},  // the path wins
      {"", "", neb::kJsonParseErrorText},
      {"", "{\"a\": [1,}", std::string(neb::kJsonParseErrorText) + "}"},
  };
  // When the map fails, nothing reaches the device layer.
  EXPECT_CALL(hid_, OpenDevices()).Times(0);
  EXPECT_CALL(hid_, CB_InputData(_)).Times(0);
  for (const Case& c : cases) {
    EXPECT_EQ(cls_.OpenDevices(c.path, c.json), -1) << c.json;
    EXPECT_EQ(cls_.GetLastError(), c.text);
  }
  // The index from the first Open is kept, so "mode" still resolves to 0x14.
  EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0x14, _)).WillOnce(Return(0));  // the first map's "mode"
  int mode = 0;
  EXPECT_EQ(cls_.GetMode(kSerial, 0, &mode), 0);

  // A failed open of the devices is passed on without a text of the library's own.
  EXPECT_CALL(hid_, OpenDevices()).WillOnce(Return(-1));
  EXPECT_EQ(cls_.OpenDevices("", ParamMap()), -1);
  // The error text from the last failed map remains, since the failed device open sets none.
  EXPECT_EQ(cls_.GetLastError(), cases[2].text);
}

TEST_F(EntityTest, OpenReadsAFileWhenGivenAPath) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vorn-cls-map.json";
  // The "\r\n}" after the map is ignored, because parsing stops after the first value.
  std::ofstream(file, std::ios::binary) << ParamMap() << "\r\n}";
  ON_CALL(hid_, OpenDevices()).WillByDefault(Return(0));
  // With a path given, the text "not json" is never parsed.
  EXPECT_EQ(cls_.OpenDevices(file.string(), "not json"), 0);
  std::filesystem::remove(file);
  // 0x138 is channel 1's "errorCode", which shows that the file's map was indexed.
  EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0x138, _)).WillOnce(Return(0));
  int code = 0;
  EXPECT_EQ(cls_.GetMotorError(kSerial, 1, &code), 0);
}

TEST_F(EntityTest, WritesSendTheValueBytesToTheMappedAddress) {
  Open();
  struct Case {
    const char* what;
    std::function<int()> write;
    int address;
    std::string bytes;
  };
  // Each expected text is the value's four bytes in memory order. 0.5f is 0x3F000000 and goes as
  // 0000003f; -1 goes as ffffffff; 0x01020304 goes as 04030201.
  const Case cases[] = {
      {"SetMode", [&] { return cls_.SetMode(kSerial, 0, 3); }, 0x14, "03000000"},
      {"StartPositioning", [&] { return cls_.StartPositioning(kSerial, 1); }, 0x118, "01000000"},
      {"SetDampCoef", [&] { return cls_.SetDampCoef(kSerial, 0, 0.5f); }, 0x20, "0000003f"},
      {"SetInertiaRatio", [&] { return cls_.SetInertiaRatio(kSerial, 1, -2.0f); }, 0x124, "000000c0"},
      {"SetLowGapRatio", [&] { return cls_.SetLowGapRatio(kSerial, 0, 1.0f); }, 0x28, "0000803f"},
      {"SetHighGapRatio", [&] { return cls_.SetHighGapRatio(kSerial, 0, 0.25f); }, 0x2C, "0000803e"},
      {"SetTargetTorque", [&] { return cls_.SetTargetTorque(kSerial, 0, -1); }, 0x30, "ffffffff"},
      {"SetTargetPostion", [&] { return cls_.SetTargetPostion(kSerial, 1, 0x01020304); }, 0x134, "04030201"},
  };
  for (const Case& c : cases) {
    std::string sent;
    // Each case expects exactly one write, at its mapped address.
    EXPECT_CALL(hid_, DeviceWriteParam(kSerial, c.address, _)).WillOnce(Invoke([&](auto&, auto&, uint8_t* data) {
      sent = Hex(data);
      std::memset(data, 0x5A, 4);  // the echo is not handed back
      return 0;
    }));
    EXPECT_EQ(c.write(), 0) << c.what;
    EXPECT_EQ(sent, c.bytes) << c.what;
  }
}

TEST_F(EntityTest, ReadsTakeTheFourBytesOnlyOnSuccess) {
  Open();
  // Builds an action that fills the four-byte buffer and returns result, so success and failure
  // can be tried with the same bytes.
  auto answer = [](std::vector<uint8_t> bytes, int result) {
    return Invoke([bytes, result](auto&, auto&, uint8_t* data) {
      std::memcpy(data, bytes.data(), 4);
      return result;
    });
  };
  // Both outputs start at 7, so an untouched output can be told apart from a written one.
  int value = 7;
  float ratio = 7;
  EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0x10, _)).WillOnce(answer({1, 0, 0, 0}, 0));
  EXPECT_EQ(cls_.GetChannelEnable(kSerial, 0, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0x11C, _)).WillOnce(answer({0xFE, 0xFF, 0xFF, 0xFF}, 0));
  EXPECT_EQ(cls_.IsPositioningFinished(kSerial, 1, &value), 0);
  // FE FF FF FF read as a little-endian int32 is -2.
  EXPECT_EQ(value, -2);
  EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0x24, _)).WillOnce(answer({0xCD, 0xCC, 0xCC, 0x3D}, 0));
  EXPECT_EQ(cls_.GetInertiaRatio(kSerial, 0, &ratio), 0);
  // CD CC CC 3D is 0x3DCCCCCD, the float nearest 0.1.
  EXPECT_EQ(ratio, 0.1f);
  EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0x128, _)).WillOnce(answer({0, 0, 0x80, 0x3F}, 0));
  EXPECT_EQ(cls_.GetLowGapRatio(kSerial, 1, &ratio), 0);
  EXPECT_EQ(ratio, 1.0f);

  // A refusal or failure is passed on with the device layer's text; the value stays.
  for (int result : {1, -1}) {
    EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0x2C, _)).WillOnce(answer({1, 2, 3, 4}, result));
    // The device layer's error text is asked for once per failure and then handed out by the
    // entity's own GetLastError.
    EXPECT_CALL(hid_, GetLastError()).WillOnce(Return("refused " + std::to_string(result)));
    EXPECT_EQ(cls_.GetHighGapRatio(kSerial, 0, &ratio), result);
    EXPECT_EQ(ratio, 1.0f);
    EXPECT_EQ(cls_.GetLastError(), "refused " + std::to_string(result));
  }
  // A write passes on a refusal and its text in the same way.
  EXPECT_CALL(hid_, DeviceWriteParam(kSerial, 0x30, _)).WillOnce(Return(1));
  EXPECT_CALL(hid_, GetLastError()).WillOnce(Return("read-only"));
  EXPECT_EQ(cls_.SetTargetTorque(kSerial, 0, 5), 1);
  EXPECT_EQ(cls_.GetLastError(), "read-only");
}

TEST_F(EntityTest, ParametersWithoutAValidAddressAreNeverSent) {
  const std::string key = ChannelKey(0);
  // "mode" has no Offset and "stm" has a string Offset. "dampCoef" at 16777216 is 2^24, one past
  // 24 bits. "errorCode" at 16777215.5 truncates to 0xFFFFFF.
  Open("{\"" + key + "\":[{\"name\":\"mode\"},{\"name\":\"stm\",\"Offset\":\"16\"},"
       "{\"name\":\"dampCoef\",\"Offset\":16777216},{\"name\":\"errorCode\",\"Offset\":16777215.5}]}");
  // None of the rejected parameters may reach the device.
  EXPECT_CALL(hid_, DeviceReadParam(_, _, _)).Times(0);
  EXPECT_CALL(hid_, DeviceWriteParam(_, _, _)).Times(0);
  int value = 9;
  float ratio = 9;
  EXPECT_EQ(cls_.GetMode(kSerial, 0, &value), -1);  // no "Offset"
  EXPECT_EQ(cls_.GetLastError(), std::string(texts::kParamNotMapped) + "0 mode]");
  EXPECT_EQ(cls_.SetMode(kSerial, 0, 1), -1);
  // "stm" is the address IsPositioningFinished reads.
  EXPECT_EQ(cls_.IsPositioningFinished(kSerial, 0, &value), -1);  // "Offset" is a string
  EXPECT_EQ(cls_.SetDampCoef(kSerial, 0, 1), -1);                 // beyond 24 bits
  EXPECT_EQ(cls_.SetTargetTorque(kSerial, 0, 1), -1);             // not in the map
  EXPECT_EQ(cls_.SetTargetTorque(kSerial, 1, 1), -1);             // no such channel
  // The error text names the channel and the parameter of the last failure only.
  EXPECT_EQ(cls_.GetLastError(), std::string(texts::kParamNotMapped) + "1 targetTorqueOfReportUnit]");
  // Failed reads leave their outputs untouched.
  EXPECT_EQ(value, 9);
  EXPECT_EQ(ratio, 9);
  EXPECT_CALL(hid_, DeviceReadParam(kSerial, 0xFFFFFF, _)).WillOnce(Return(0));  // 16777215.5 truncates
  EXPECT_EQ(cls_.GetMotorError(kSerial, 0, &value), 0);
}

TEST_F(EntityTest, ResolutionsComeFromTheAxisDataAndAreRemembered) {
  Open();
  DIJOYSTATE2 state{};
  // Channel 1 torque reads lRy and channel 1 position reads lY; channel 0 uses lRx and lX.
  state.lX = 65535, state.lY = 32768, state.lRx = 0, state.lRy = 65535;
  Connect(state);
  // The action sets the third argument to 123 and the fourth to the given precision; only the
  // fourth becomes the resolution.
  auto resolution = [](int16_t precision) {
    return DoAll(SetArgReferee<2>(int16_t{123}), SetArgReferee<3>(precision), Return(0));
  };
  uint16_t value = 0;
  // Channel 1's torque axis has id 4.
  EXPECT_CALL(hid_, RequestAxisData(kSerial, 4, _, _)).WillOnce(resolution(2000));
  EXPECT_EQ(cls_.GetTorqueMaxResolution(kSerial, 1, &value), 0);
  EXPECT_EQ(value, 2000);
  uint32_t reading = 1;
  // lRy at 65535 with resolution 2000 scales to 2000.
  EXPECT_EQ(cls_.GetCurrentTorque(kSerial, 1, &reading), 0);  // cached: no request
  EXPECT_EQ(reading, 2000u);
  state.lRy = 0;
  hid_.input(kPath, state);
  EXPECT_EQ(cls_.GetCurrentTorque(kSerial, 1, &reading), 0);
  EXPECT_EQ(reading, 0u);

  // The position resolution is asked for once, at the first reading.
  EXPECT_CALL(hid_, RequestAxisData(kSerial, 1, _, _)).WillOnce(resolution(-1));  // 65535
  // Position 32768 at resolution 65535 scales to 32768 each time, while the resolution is
  // requested only once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cls_.GetCurrentPostion(kSerial, 1, &reading), 0);
    EXPECT_EQ(reading, 32768u);
  }
  EXPECT_CALL(hid_, RequestAxisData(kSerial, 0, _, _)).WillOnce(resolution(1000));
  EXPECT_EQ(cls_.GetPositionMaxResolution(kSerial, 0, &value), 0);
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(cls_.GetCurrentPostion(kSerial, 0, &reading), 0);
  // lX at 65535 with resolution 1000 gives 1000.
  EXPECT_EQ(reading, 1000u);

  // A channel the unit does not have is not asked for.
  EXPECT_CALL(hid_, RequestAxisData(_, _, _, _)).Times(0);
  value = 7;
  EXPECT_EQ(cls_.GetTorqueMaxResolution(kSerial, 2, &value), -1);
  EXPECT_EQ(cls_.GetLastError(), std::string(texts::kNoSuchChannel) + "2]");
  EXPECT_EQ(value, 7);
  // Channel -1 gives a zero reading and result 0 rather than an error.
  EXPECT_EQ(cls_.GetCurrentTorque(kSerial, -1, &reading), 0);
  EXPECT_EQ(reading, 0u);
}

TEST_F(EntityTest, AFailedResolutionGivesZeroUntilOneIsRead) {
  Open();
  DIJOYSTATE2 state{};
  state.lRx = 65535;
  Connect(state);
  // The single failed request leaves the resolution at zero, so both readings give 0 and the error
  // keeps the device layer's text.
  EXPECT_CALL(hid_, RequestAxisData(kSerial, 3, _, _)).WillOnce(Return(-1));
  EXPECT_CALL(hid_, GetLastError()).WillOnce(Return("time-out"));
  uint32_t reading = 5;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cls_.GetCurrentTorque(kSerial, 0, &reading), 0);
    EXPECT_EQ(reading, 0u);
  }
  EXPECT_EQ(cls_.GetLastError(), "time-out");
  uint16_t value = 0;
  // Asking for the resolution again replaces the failed one with 300, and lRx at 65535 then scales
  // to 300.
  EXPECT_CALL(hid_, RequestAxisData(kSerial, 3, _, _)).WillOnce(DoAll(SetArgReferee<3>(int16_t{300}), Return(0)));
  EXPECT_EQ(cls_.GetTorqueMaxResolution(kSerial, 0, &value), 0);
  EXPECT_EQ(cls_.GetCurrentTorque(kSerial, 0, &reading), 0);
  EXPECT_EQ(reading, 300u);
}

TEST_F(EntityTest, ReadingsFollowTheLatestPartsAndStates) {
  Open();
  // Every resolution request answers 1000.
  ON_CALL(hid_, RequestAxisData(_, _, _, _)).WillByDefault(DoAll(SetArgReferee<3>(int16_t{1000}), Return(0)));
  uint32_t reading = 9;
  DIJOYSTATE2 state{};
  state.lX = 32768;
  // No part is known at kPath yet, so this state yields no reading.
  hid_.input(kPath, state);  // a state before the part is known
  EXPECT_EQ(cls_.GetCurrentPostion(kSerial, 0, &reading), 0);
  EXPECT_EQ(reading, 0u);
  Connect(state);
  EXPECT_EQ(cls_.GetCurrentPostion(kSerial, 0, &reading), 0);
  // lX at 32768 with resolution 1000 gives 500 (32768 * 1000 / 65535, truncated).
  EXPECT_EQ(reading, 500u);
  hid_.parts(HwPartMap{{kPath, {}}});  // the part has gone
  // With the part gone, the reading falls back to 0.
  EXPECT_EQ(cls_.GetCurrentPostion(kSerial, 0, &reading), 0);
  EXPECT_EQ(reading, 0u);
}

TEST_F(EntityTest, ClientCallbacksGetTheMapsThroughTheLibrary) {
  Open();
  HwPartInfo part;
  part.serial_number = kSerial;
  hid_.current_parts = {{kPath, {{0xBE01, part}}}};
  std::vector<size_t> partCalls, deviceCalls;
  // The client callbacks record the size of each map they receive.
  EXPECT_EQ(cls_.CB_PartChange([&](const HwPartMap& m) { partCalls.push_back(m.size()); }), 0);
  EXPECT_EQ(cls_.CB_DeviceChange([&](const HwDeviceMap& m) { deviceCalls.push_back(m.size()); }), 0);
  EXPECT_EQ(partCalls, std::vector<size_t>{1});  // at once, with the current map
  EXPECT_EQ(deviceCalls, std::vector<size_t>{0});
  // Later changes from the device layer reach the client callbacks with their own maps.
  hid_.parts(HwPartMap{});
  HwDeviceMap devices;
  devices[kPath].path = kPath;
  hid_.devices(devices);
  EXPECT_EQ(partCalls, (std::vector<size_t>{1, 0}));
  EXPECT_EQ(deviceCalls, (std::vector<size_t>{0, 1}));
  // An empty client callback: the handlers stay registered and call nothing.
  EXPECT_EQ(cls_.CB_PartChange({}), 0);
  EXPECT_EQ(cls_.CB_DeviceChange({}), 0);
  hid_.parts(HwPartMap{});
  hid_.devices(devices);
  EXPECT_EQ(partCalls.size(), 2u);
  EXPECT_EQ(deviceCalls.size(), 2u);

  // CloseDevices is passed on to the device layer.
  EXPECT_CALL(hid_, CloseDevices()).WillOnce(Return(0));
  EXPECT_EQ(cls_.CloseDevices(), 0);
}

}  // namespace
}  // namespace vorn::cls
