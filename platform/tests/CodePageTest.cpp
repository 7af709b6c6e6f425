#include "CodePage.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// "创建心跳设备线程失败！" in GBK.
const std::string kMessageUtf8 = "创建心跳设备线程失败！";
const std::string kMessageGbk =
    "\xB4\xB4\xBD\xA8\xD0\xC4\xCC\xF8\xC9\xE8\xB1\xB8\xCF\xDF\xB3\xCC\xCA\xA7\xB0\xDC\xA3\xA1";

class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePage(CodePage::Utf8); }
};

TEST_F(CodePageTest, GbkRoundTripOfChineseMessage) {
  SetAnsiCodePage(CodePage::Gbk);
  EXPECT_EQ(Utf8ToAnsi(kMessageUtf8), kMessageGbk);
  EXPECT_EQ(AnsiToUtf8(kMessageGbk), kMessageUtf8);
  EXPECT_EQ(Utf16ToAnsi(Utf8ToUtf16(kMessageUtf8)), kMessageGbk);
  EXPECT_EQ(Utf16ToUtf8(AnsiToUtf16(kMessageGbk)), kMessageUtf8);
}

TEST_F(CodePageTest, Utf8SettingIsIdentityForValidText) {
  SetAnsiCodePage(CodePage::Utf8);
  EXPECT_EQ(Utf8ToAnsi(kMessageUtf8), kMessageUtf8);
  EXPECT_EQ(AnsiToUtf8(kMessageUtf8), kMessageUtf8);
}

TEST_F(CodePageTest, UnrepresentableOrMalformedTextGivesEmpty) {
  struct Case {
    CodePage cp;
    std::string utf8;
  };
  const Case cases[] = {
      {CodePage::Gbk, "snow \xE2\x98\x83"},       // U+2603 has no GBK form
      {CodePage::Gbk, "\xF0\x9F\x98\x80"},         // emoji
      {CodePage::Gbk, "bad \xC3"},                 // cut-off sequence
      {CodePage::Utf8, "bad \xFF\xFE"},            // not UTF-8 at all
  };
  for (const Case& c : cases) {
    SetAnsiCodePage(c.cp);
    bool ok = true;
    EXPECT_EQ(Utf8ToAnsi(c.utf8, &ok), "") << c.utf8;
    EXPECT_FALSE(ok);
  }
  SetAnsiCodePage(CodePage::Gbk);
  bool ok = true;
  EXPECT_EQ(AnsiToUtf8("\x81", &ok), "");  // lone lead byte
  EXPECT_FALSE(ok);
  EXPECT_EQ(Utf8ToAnsi("", &ok), "");
  EXPECT_TRUE(ok);
}

TEST_F(CodePageTest, AnsiPathOpensTheUtf8FileName) {
  const std::string dir = ::testing::TempDir();
  const std::string utf8Path = dir + "/固件.bin";
  std::FILE* f = std::fopen(utf8Path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  for (CodePage cp : {CodePage::Utf8, CodePage::Gbk}) {
    SetAnsiCodePage(cp);
    std::FILE* g = OpenAnsiPath(Utf8ToAnsi(utf8Path));
    ASSERT_NE(g, nullptr) << static_cast<int>(cp);
    std::fclose(g);
  }
  std::remove(utf8Path.c_str());
}

TEST(AsciiLowerTest, LowersOnlyAscii) {
  EXPECT_EQ(AsciiLower("\\\\?\\HID#VID_1A2B&PID_3C4D"), "\\\\?\\hid#vid_1a2b&pid_3c4d");
  EXPECT_EQ(AsciiLower("\xC3\x80"), "\xC3\x80");
}

}  // namespace
}  // namespace vorn
