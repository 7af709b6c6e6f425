#include "Conversions.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "CodePage.h"

namespace vorn::addon {
namespace {

TEST(ConversionsTest, IntegersAreWrittenFromTheDoubleValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t int32;
    uint32_t low32;
  } cases[] = {
      {3.9, 3, 3},
      {-3.9, -3, 0xFFFFFFFDu},
      {-1, -1, 0xFFFFFFFFu},
      {2147483647.9, 2147483647, 2147483647u},
      {2147483648.0, INT32_MIN, 2147483648u},
      {4294967295.0, INT32_MIN, 4294967295u},
      {4294967296.0 + 5, INT32_MIN, 5u},
      {-2147483648.0, INT32_MIN, 0x80000000u},
      {-2147483649.0, INT32_MIN, 0x7FFFFFFFu},
      {nan, INT32_MIN, 0},
      {inf, INT32_MIN, 0},
      {-inf, INT32_MIN, 0},
      {9223372036854775808.0, INT32_MIN, 0},  // 2^63: outside the 64-bit range
      {-9223372036854775808.0, INT32_MIN, 0},  // -2^63 fits and its low bits are 0
      {1e300, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateToInt32(c.in), c.int32) << c.in;
    EXPECT_EQ(TruncateToInt64Low32(c.in), c.low32) << c.in;
  }
  // Narrowed to 8 bits: 257 sends 1, -1 sends 255, NaN and out-of-range values send 0.
  EXPECT_EQ(static_cast<uint8_t>(TruncateToInt32(257)), 1);
  EXPECT_EQ(static_cast<uint8_t>(TruncateToInt32(-1)), 255);
  EXPECT_EQ(static_cast<uint8_t>(TruncateToInt32(nan)), 0);
  EXPECT_EQ(static_cast<uint16_t>(TruncateToInt32(5e9)), 0);
}

TEST(ConversionsTest, FloatsRoundToNearest) {
  EXPECT_EQ(ToFloat32(0.1), 0.1f);
  EXPECT_EQ(ToFloat32(16777217.0), 16777216.0f);  // halfway: to even
  EXPECT_EQ(ToFloat32(16777219.0), 16777220.0f);
  EXPECT_EQ(ToFloat32(3.4028235e38), std::numeric_limits<float>::max());
  EXPECT_EQ(ToFloat32(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(ToFloat32(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(ToFloat32(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ConversionsTest, HexadecimalTexts) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0x1A", 26},      {"1a", 26},          {"1A zzz", 26},        {"  \t1A", 26},     {"zz1A", 0},
      {"", 0},           {"0x", 0},           {"1A0", 0x1A0},        {"0x1A0", 0x1A0},   {"-1A", 0xFFFFFFE6u},
      {"+ff", 255},      {"FFFFFFFF", 0xFFFFFFFFu}, {"123456789", 0x23456789u},
      {"FFFFFFFFFFFFFFFFFF", 0xFFFFFFFFu},  // saturates at the largest 64-bit value
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHex32(c.text), c.value) << c.text;
}

class TextConversionTest : public ::testing::TestWithParam<CodePage> {
 protected:
  void SetUp() override { SetAnsiCodePage(GetParam()); }
  void TearDown() override { SetAnsiCodePage(CodePage::Utf8); }
};

TEST_P(TextConversionTest, RoundTripsAndFailures) {
  const std::string chinese = "设备\xE5\x8D\x87\xE7\xBA\xA7";  // 设备升级
  EXPECT_EQ(Utf8ToWide(chinese), u"设备升级");
  EXPECT_EQ(WideToUtf8(u"设备升级"), chinese);
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");  // a surrogate pair

  const std::string ansi = WideToAnsi(u"设备升级");
  EXPECT_EQ(ansi, GetParam() == CodePage::Gbk ? std::string("\xC9\xE8\xB1\xB8\xC9\xFD\xBC\xB6") : chinese);
  EXPECT_EQ(AnsiToWide(ansi), u"设备升级");
  EXPECT_EQ(AnsiToUtf8(ansi), chinese);
  EXPECT_EQ(Utf8ToAnsiPath("/tmp/" + chinese), WideToAnsi(u"/tmp/") + ansi);
  EXPECT_EQ(WideToAnsi(std::u16string(u"ab\0cd", 5)), "ab");  // up to the first NUL

  // Thai has no code in GBK: the whole text converts to "".
  EXPECT_EQ(WideToAnsi(u"a\u0E01"), GetParam() == CodePage::Gbk ? "" : "a\xE0\xB8\x81");
  if (GetParam() == CodePage::Gbk) {
    EXPECT_EQ(AnsiToWide("\xC9"), u"");  // a lead byte alone
  }
}

TEST_P(TextConversionTest, MalformedUtf8SaysBadConversion) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Utf8ToWide("ab\xFF"), u"");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "");  // a lone surrogate
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "bad conversion\nbad conversion\n");
}

INSTANTIATE_TEST_SUITE_P(CodePages, TextConversionTest, ::testing::Values(CodePage::Utf8, CodePage::Gbk),
                         [](const auto& info) { return info.param == CodePage::Gbk ? "Gbk" : "Utf8"; });

}  // namespace
}  // namespace vorn::addon
