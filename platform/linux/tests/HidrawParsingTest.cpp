#include <gtest/gtest.h>

#include <cerrno>

#include "DevicePath.h"
#include "HidrawParsing.h"
#include "Testbed.h"

namespace vorn::linuxhid {
namespace {

TEST(ReportDescriptorTest, SizesAndReportIds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> descriptor;
    bool ids;
    uint32_t in, out;
  };
  const std::vector<Case> cases = {
      {"vorn device", testbed::VornReportDescriptor(63), true, 63, 13},
      {"larger state than answer", testbed::VornReportDescriptor(300), true, 300, 13},
      {"no report ids", testbed::PlainReportDescriptor(8, 4), false, 8, 4},
      // Two input items of one report add up; bits round up to whole bytes.
      {"items add up",
       {0x85, 0x01, 0x75, 0x01, 0x95, 0x05, 0x81, 0x02, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02},
       true, 3, 0},
      // Push keeps the size and count; Pop brings them back.
      {"push and pop",
       {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x10, 0x81, 0x02, 0xB4, 0x91, 0x02},
       false, 16, 4},
      // A long item is stepped over whole; a 4-byte count is read whole.
      {"long item and 4-byte data",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x97, 0x05, 0x00, 0x00, 0x00, 0x81, 0x02}, false, 5, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    ReportLayout l = ParseReportDescriptor(c.descriptor.data(), c.descriptor.size());
    EXPECT_TRUE(l.valid) << c.name;
    EXPECT_EQ(l.uses_report_ids, c.ids) << c.name;
    EXPECT_EQ(l.max_input_bytes, c.in) << c.name;
    EXPECT_EQ(l.max_output_bytes, c.out) << c.name;
    EXPECT_EQ(ReadBufferLength(l), c.in + 1) << c.name << ": the report id byte is always there";
  }
}

TEST(ReportDescriptorTest, MalformedAndHugeDescriptors) {
  for (std::vector<uint8_t> cut : {std::vector<uint8_t>{0x75}, {0x96, 0x01}, {0xFE, 0x05, 0x00, 0x01}, {0xFE}}) {
    EXPECT_FALSE(ParseReportDescriptor(cut.data(), cut.size()).valid) << "item runs past the end";
  }
  // Sizes beyond any report stay bounded, so the read buffer does too.
  std::vector<uint8_t> huge = {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02};
  ReportLayout l = ParseReportDescriptor(huge.data(), huge.size());
  EXPECT_TRUE(l.valid);
  EXPECT_LE(l.max_input_bytes, 16384u);
}

TEST(SysfsAttributeTest, Numbers) {
  EXPECT_EQ(ParseHexAttribute("1a2b\n"), 0x1A2Bu);
  EXPECT_EQ(ParseHexAttribute("00"), 0u);
  EXPECT_EQ(ParseDecimalAttribute(" 2\n"), 2u);
  EXPECT_EQ(ParseDecimalAttribute("12"), 12u);
  for (const char* bad : {"", "\n", "x1", "1 2", "-1", "99999999999"}) {
    EXPECT_FALSE(ParseHexAttribute(bad).has_value()) << bad;
    EXPECT_FALSE(ParseDecimalAttribute(bad).has_value()) << bad;
  }
  EXPECT_EQ(TrimAttribute("Brantel\n"), "Brantel");
}

TEST(UsbHidIdentityTest, PathsAndInstanceIds) {
  const std::string guid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  struct Case {
    UsbHidAttributes a;
    std::string path, instance;
  };
  const std::vector<Case> cases = {
      // Composite device: the interface is named.
      {{"1a2b", "0101", "Brantel\n", "ABC123\n", " 2\n", "01\n", "1-3"},
       "\\\\?\\hid#vid_1a2b&pid_0101&mi_01#1&3&0&0001" + guid, "ABC123"},
      // One interface: no mi_NN. No serial: the port path.
      {{"1A2B", "0102", "Brantel", "", " 1", "00", "2-1.4"}, "\\\\?\\hid#vid_1a2b&pid_0102#2&1.4&0&0000" + guid,
       "2-1.4"},
      // A backslash in the serial would cut the instance id's tail short.
      {{"0f0e", "0001", "Other", "a\\b", "1", "00", "1-9"}, "\\\\?\\hid#vid_0f0e&pid_0001#1&9&0&0000" + guid, "a_b"},
  };
  for (const auto& c : cases) {
    auto id = IdentifyUsbHid(c.a);
    ASSERT_TRUE(id) << c.path;
    EXPECT_EQ(id->path, c.path);
    EXPECT_EQ(id->instance_id, c.instance);
    EXPECT_EQ(id->manufacturer, TrimAttribute(c.a.manufacturer));
  }
  EXPECT_FALSE(IdentifyUsbHid({"", "0101", "Brantel", "", "1", "00", "1-3"})) << "no vendor id";
  EXPECT_FALSE(IdentifyUsbHid({"12345", "0101", "Brantel", "", "1", "00", "1-3"})) << "not 16 bits";
  EXPECT_FALSE(IdentifyUsbHid({"1a2b", "0101", "Brantel", "", "1", "00", ""})) << "no port";
}

TEST(UsbLocationTest, PortFromDevpathHubFromDevnum) {
  EXPECT_EQ(UsbLocationText("3\n", "1\n"), "Port_#0003.Hub_#0001");
  EXPECT_EQ(UsbLocationText("1.4", "5"), "Port_#0004.Hub_#0005");
  EXPECT_EQ(UsbLocationText("2.1.12", "17"), "Port_#0012.Hub_#0017");
  EXPECT_FALSE(UsbLocationText("", "1"));
  EXPECT_FALSE(UsbLocationText("3", ""));
  EXPECT_EQ(UsbInstanceId(0x1A2B, 0x0101, "1-3"), "USB\\VID_1A2B&PID_0101\\1-3");
}

TEST(ReadErrorTest, GoneOrPassing) {
  for (int e : {ENODEV, EIO}) EXPECT_EQ(ReadErrnoStatus(e), HidReadStatus::Gone) << e;
  for (int e : {EOVERFLOW, ENOMEM, EFAULT}) EXPECT_EQ(ReadErrnoStatus(e), HidReadStatus::Failed) << e;
}

}  // namespace
}  // namespace vorn::linuxhid
