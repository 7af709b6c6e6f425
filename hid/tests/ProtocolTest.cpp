#include <gtest/gtest.h>

#include <cstring>

#include "HidProtocol.h"
#include "SimFixture.h"

namespace vorn {
namespace {

std::string Hex(const Frame& f) { return devsim::ToHex(f.data(), f.size()); }

Frame AnswerFrame(uint32_t type, uint8_t length, uint8_t command, std::vector<uint8_t> payload) {
  Frame r{};
  uint32_t source = kAnswerSourceBase + type;
  r[0] = 2;
  for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(source >> (8 * i));
  r[5] = length;
  r[6] = command;
  for (size_t i = 0; i < payload.size() && i < 7; ++i) r[7 + i] = payload[i];
  return r;
}

TEST(ProtocolTest, QueryFramesAreGolden) {
  std::vector<std::string> frames;
  for (uint8_t code : kInfoCodes)
    for (const Frame& f : QueryFrames(code)) frames.push_back(Hex(f));
  EXPECT_EQ(frames, (std::vector<std::string>{
                        "0201000000010100000000000000",
                        "0201000000010200000000000000",
                        "0201000000010300000000000000",
                        "02010000000405" "9c000000000000",
                        "02010000000405" "a0000000000000",
                        "02010000000405" "a4000000000000",
                        "02010000000405" "04000000000000",
                        "0201000000011800000000000000",
                    }));
}

TEST(ProtocolTest, AnswerLengthDecidesWhetherTheEffectApplies) {
  struct Case {
    uint8_t command, length;
    std::vector<uint8_t> payload;
    bool applied;
  };
  const Case cases[] = {
      {kCmdHardware, 5, {0x34, 0x12, 0x02, 0x01}, true},
      {kCmdHardware, 4, {0x34, 0x12, 0x02, 0x01}, false},
      {kCmdSerial, 7, {1, 2, 3, 0x0A, 0x0B, 0x0C}, true},
      {kCmdSerial, 8, {1, 2, 3, 0x0A, 0x0B, 0x0C}, false},
      {kCmdPassThrough, 3, {9, 8}, true},  // any length
      {kCmdPassThrough, 1, {}, true},
      {kCmdMode, 2, {1}, true},
      {kCmdMode, 3, {1}, false},
      {kCmdStartCalibration, 3, {9, 1}, true},  // axis above 7: nothing stored
      {40, 1, {}, false},                       // unknown code
      {kCmdUpdateFirst, 2, {0}, false},         // update answers are not the reader's
  };
  for (const Case& c : cases) {
    HwPartInfo part;
    HwDeviceInfo device;
    Frame r = AnswerFrame(0xBE01, c.length, c.command, c.payload);
    AnswerEffects fx = ApplyAnswer(r.data(), part, device, {});
    EXPECT_EQ(fx.applied, c.applied) << int(c.command) << "/" << int(c.length);
    if (!c.applied) {
      EXPECT_EQ(part.hardware_version, 0);
      EXPECT_EQ(part.serial_number, "");
      EXPECT_EQ(part.device_mode, 0);
    }
    for (uint8_t v : device.axis_calibration_respond) EXPECT_EQ(v, 0);
  }
}

TEST(ProtocolTest, SerialNumbersFromAnswerThreeAndFlashWords) {
  uint32_t counter = 0;
  std::vector<std::string> known;
  SerialContext serials{[&](const std::string& s) {
                          for (auto& k : known)
                            if (k == s) return true;
                          return false;
                        },
                        &counter};
  auto flash = [](uint32_t address, std::vector<uint8_t> data) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(address), 0, 0};
    p.insert(p.end(), data.begin(), data.end());
    return AnswerFrame(0xBE01, 8, kCmdFlashRead, p);
  };
  HwPartInfo part;
  HwDeviceInfo device;
  ApplyAnswer(AnswerFrame(0xBE01, 7, kCmdSerial, {1, 2, 3, 0x0A, 0x0B, 0x0C}).data(), part, device, serials);
  EXPECT_EQ(part.serial_number, "0102030A0B0C");
  ApplyAnswer(flash(0xA0, {0x55, 0x66, 0x77, 0x88}).data(), part, device, serials);
  EXPECT_EQ(part.serial_number, std::string(8, '\xFF') + "55667788" + std::string(8, '\xFF'));
  ApplyAnswer(flash(0xA0, {0, 0, 0, 0}).data(), part, device, serials);  // a filled slot stays
  EXPECT_EQ(part.serial_words, 1);
  ApplyAnswer(flash(0x9C, {0x11, 0x22, 0x33, 0x44}).data(), part, device, serials);
  ApplyAnswer(flash(0xA4, {0x99, 0xAA, 0xBB, 0xCC}).data(), part, device, serials);
  EXPECT_EQ(part.serial_number, "112233445566778899AABBCC");
  EXPECT_EQ(part.serial_words, 3);
  ApplyAnswer(AnswerFrame(0xBE01, 7, kCmdSerial, {9, 9, 9, 9, 9, 9}).data(), part, device, serials);
  EXPECT_EQ(part.serial_number, "112233445566778899AABBCC");  // a set serial is kept

  // Parts whose flash serials equal one already known get synthetic serials.
  known.push_back("112233445566778899AABBCC");
  for (const char* expected : {"000000000000000000000000", "000000000000000000000001"}) {
    HwPartInfo twin;
    for (uint32_t a : {0x9Cu, 0xA0u})
      ApplyAnswer(flash(a, a == 0x9C ? std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}
                                      : std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88})
                      .data(),
                  twin, device, serials);
    ApplyAnswer(flash(0xA4, {0x99, 0xAA, 0xBB, 0xCC}).data(), twin, device, serials);
    EXPECT_EQ(twin.serial_number, expected);
  }
}

TEST(ProtocolTest, FirmwareCompleteAndCalibrationAnswers) {
  HwPartInfo part;
  HwDeviceInfo device;
  ApplyAnswer(AnswerFrame(0xBE01, 8, kCmdFlashRead, {4, 0, 0, 0, 0, 0, 1}).data(), part, device, {});
  EXPECT_TRUE(part.firmware_complete);
  ApplyAnswer(AnswerFrame(0xBE01, 3, kCmdStartCalibration, {2, 1}).data(), part, device, {});
  ApplyAnswer(AnswerFrame(0xBE01, 3, kCmdFinishCalibration, {3, 0}).data(), part, device, {});
  EXPECT_EQ(device.axis_calibration_respond[2], 1);
  EXPECT_EQ(device.axis_calibration_respond[3], 2);
  // An axis above 7 has no slot: nothing changes and the clients are not told.
  for (uint8_t command : {kCmdStartCalibration, kCmdFinishCalibration})
    for (uint8_t axis : {8, 9, 255}) {
      const HwDeviceInfo before = device;
      AnswerEffects ignored = ApplyAnswer(AnswerFrame(0xBE01, 3, command, {axis, 1}).data(), part, device, {});
      EXPECT_FALSE(ignored.device_changed) << int(command) << " axis " << int(axis);
      EXPECT_EQ(0, std::memcmp(before.axis_calibration_respond, device.axis_calibration_respond, 8));
    }
  AnswerEffects fx = ApplyAnswer(AnswerFrame(0xBE01, 3, kCmdCalibrationStatus, {5, 6}).data(), part, device, {});
  EXPECT_TRUE(fx.device_changed);
  EXPECT_EQ(device.axis_calibration_rightful, 5);
  EXPECT_EQ(device.axis_calibration_status, 6);
  EXPECT_TRUE(ApplyAnswer(AnswerFrame(0xBE01, 1, kCmdRestart, {}).data(), part, device, {}).erase_part);
}

}  // namespace
}  // namespace vorn
