#include <gtest/gtest.h>

#include "AttributeText.h"

namespace vorn::mapconfig {
namespace {

TEST(AttributeText, NumbersReadModulo32Bits) {
  struct Case {
    const char* text;
    bool ok;
    unsigned value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  \t+7", true, 7},
      {"7abc", true, 7},
      {"12 34", true, 12},
      {"-1", true, 4294967295u},
      {"4294967295", true, 4294967295u},
      {"4294967296", true, 0},
      {"-2147483648", true, 2147483648u},
      {"99999999999999999999", true, 1661992959u},  // the low 32 bits
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {"x1", false, 0},
      {"0x10", true, 0},
      {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(missing)");
    unsigned value = 12345;
    EXPECT_EQ(ReadUnsigned(c.text, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345u);  // a failed read leaves the field alone
  }
  int value = 0;
  EXPECT_TRUE(ReadInt("-30", value));
  EXPECT_EQ(value, -30);
  EXPECT_TRUE(ReadInt("4294967295", value));
  EXPECT_EQ(value, -1);
  EXPECT_FALSE(ReadInt("--3", value));
}

TEST(AttributeText, RangePiecesSaturateOverTheUnsignedRange) {
  struct Case {
    const char* text;
    unsigned value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {" 10", 10},
      {"20x", 20},
      {"-1", 4294967295u},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
      {"-2147483648", 2147483648u},
      {"-99999999999999999999999", 2147483648u},
      {"+5", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadRangeValue(c.text), c.value);
  }
}

TEST(AttributeText, SplitStringKeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitString("1,2", ','), (V{"1", "2"}));
  EXPECT_EQ(SplitString("12", ','), (V{"12"}));
  EXPECT_EQ(SplitString("", ','), (V{""}));
  EXPECT_EQ(SplitString(",", ','), (V{"", ""}));
  EXPECT_EQ(SplitString("1,2,", ','), (V{"1", "2", ""}));
}

TEST(AttributeText, WrittenNumbersReadBack) {
  for (unsigned v : {0u, 1u, 2147483648u, 4294967295u}) {
    unsigned back = 0;
    ASSERT_TRUE(ReadUnsigned(UnsignedText(v).c_str(), back));
    EXPECT_EQ(back, v);
    EXPECT_EQ(ReadRangeValue(UnsignedText(v)), v);
  }
  EXPECT_EQ(IntText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntText(-30), "-30");
}

}  // namespace
}  // namespace vorn::mapconfig
