#include "ParamMap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CodePage.h"
#include "ConfigText.h"
#include "../../platform/tests/HostileFiles.h"
#include "MotorReading.h"
#include "TimeLimit.h"

namespace vorn::cls {
namespace {

const std::string kGbkStem = "\xCD\xA8\xB5\xC0";              // "通道" in GBK
const std::string kUtf8Stem = "\xE9\x80\x9A\xE9\x81\x93";    // "通道" in UTF-8

class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePage(CodePage::Utf8); }
};

std::string Fixture(const std::string& name) {
  const char* dir = std::getenv("VORN_TEST_DATA");
  return std::string(dir ? dir : ".") + "/" + name;
}

// A file in a fresh folder; the folder goes with the test.
class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() / ("vorn-cls-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& utf8Name, const std::string& content) {
    std::filesystem::path file = path_ / std::filesystem::u8path(utf8Name);
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  static inline int counter_ = 0;
};

TEST_F(CodePageTest, ChannelKeysAreInTheAnsiCodePage) {
  SetAnsiCodePage(CodePage::Gbk);
  EXPECT_EQ(ChannelKey(0), kGbkStem + "1");
  EXPECT_EQ(ChannelKey(1), kGbkStem + "2");
  EXPECT_EQ(ChannelKey(-3), kGbkStem + "-2");
  EXPECT_EQ(ChannelKey(2147483647), kGbkStem + "2147483648");
  SetAnsiCodePage(CodePage::Utf8);
  EXPECT_EQ(ChannelKey(0), kUtf8Stem + "1");
}

TEST_F(CodePageTest, IndexKeepsTheFirstDescriptorOfANameAndValidAddresses) {
  SetAnsiCodePage(CodePage::Gbk);
  // The fixture holds GBK bytes, as a map read from a file becomes in that code page.
  std::ifstream in(Fixture("param-map-gbk.json"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  neb::CJsonObject document, index;
  ASSERT_TRUE(document.LoadText(text));
  BuildParamIndex(document, index);

  struct Case {
    int channel;
    const char* name;
    bool found;
    uint32_t address;
  };
  const Case cases[] = {
      {0, "mode", true, 4096},      // "Mode" later in the channel is dropped
      {0, "MODE", true, 4096},      // names match without regard to ASCII case
      {0, "dampCoef", true, 12},    // a real is truncated
      {0, "", true, 77},            // a descriptor without a name
      {0, "stm", false, 0},         // -1.5 reads as 4294967295: beyond the address space
      {1, "mode", true, 8192},      // "OFFSET" matches without regard to case
      {1, "errorCode", false, 0},   // "Offset" is a string
      {1, "dampCoef", false, 0},    // not in the channel
      {2, "mode", false, 0},        // no such channel
  };
  for (const Case& c : cases) {
    uint32_t address = 0xAAAA;
    EXPECT_EQ(FindParamAddress(index, c.channel, c.name, address), c.found) << c.channel << " " << c.name;
    EXPECT_EQ(address, c.found ? c.address : 0xAAAAu) << c.channel << " " << c.name;
  }
}

TEST(ParamMapTest, ALaterMapReplacesTheIndex) {
  neb::CJsonObject document, index;
  const std::string key = ChannelKey(0);
  ASSERT_TRUE(document.LoadText("{\"" + key + "\":[{\"name\":\"mode\",\"Offset\":16},{\"name\":\"stm\",\"Offset\":20}]}"));
  BuildParamIndex(document, index);
  ASSERT_TRUE(document.LoadText("{\"" + key + "\":[{\"name\":\"mode\",\"Offset\":32}]} trailing"));
  BuildParamIndex(document, index);
  uint32_t address = 0;
  EXPECT_TRUE(FindParamAddress(index, 0, "mode", address));
  EXPECT_EQ(address, 32u);
  EXPECT_FALSE(FindParamAddress(index, 0, "stm", address));
  // Members that are not arrays, and a document that is not an object, index nothing.
  ASSERT_TRUE(document.LoadText("[{\"name\":\"mode\",\"Offset\":1}]"));
  BuildParamIndex(document, index);
  EXPECT_FALSE(FindParamAddress(index, 0, "mode", address));
  ASSERT_TRUE(document.LoadText("{\"" + key + "\":{\"name\":\"mode\",\"Offset\":1}}"));
  BuildParamIndex(document, index);
  EXPECT_FALSE(FindParamAddress(index, 0, "mode", address));
}

// A key given twice reads its first value, as a member lookup finds it.
TEST(ParamMapTest, ARepeatedChannelKeyReadsItsFirstList) {
  neb::CJsonObject document, index;
  const std::string key = ChannelKey(0);
  ASSERT_TRUE(document.LoadText("{\"" + key + "\":[{\"name\":\"mode\",\"Offset\":16}],\"" + ChannelKey(1) +
                                "\":[{\"name\":\"mode\",\"Offset\":8}],\"" + key +
                                "\":[{\"name\":\"mode\",\"Offset\":32},{\"name\":\"stm\",\"Offset\":20}]}"));
  BuildParamIndex(document, index);
  uint32_t address = 0;
  EXPECT_TRUE(FindParamAddress(index, 0, "mode", address));
  EXPECT_EQ(address, 16u);
  EXPECT_FALSE(FindParamAddress(index, 0, "stm", address));
  EXPECT_TRUE(FindParamAddress(index, 1, "mode", address));
  EXPECT_EQ(address, 8u);
}

// The index of a long map is built in one pass over it: walking the list from its head for
// each value took seconds here, and minutes at the sizes a map file may have.
TEST(ParamMapTest, ALongMapIsIndexedInOnePass) {
  constexpr int kValues = 20000;
  std::string text = "{\"" + ChannelKey(0) + "\":[";
  for (int i = 0; i < kValues; ++i)
    text += (i ? ",{\"name\":\"p" : "{\"name\":\"p") + std::to_string(i) + "\",\"Offset\":" + std::to_string(i) + "}";
  text += "]}";
  neb::CJsonObject document, index;
  ASSERT_TRUE(document.LoadText(text));
  const auto start = std::chrono::steady_clock::now();
  BuildParamIndex(document, index);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, vorn::testing::Limit(1000)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  uint32_t address = 0;
  EXPECT_TRUE(FindParamAddress(index, 0, "P" + std::to_string(kValues - 1), address));
  EXPECT_EQ(address, static_cast<uint32_t>(kValues - 1));
}

TEST_F(CodePageTest, Utf8ToAnsiNeverFails) {
  struct Case {
    CodePage page;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {CodePage::Gbk, "", ""},
      {CodePage::Gbk, "\"通道1\"", "\"" + kGbkStem + "1\""},
      {CodePage::Gbk, "a😀b", "a?b"},                     // no code in GBK
      {CodePage::Gbk, "a\xFF" "b", "a?b"},                 // ill-formed
      {CodePage::Gbk, std::string("ab\0cd", 5), "ab"},     // up to the first NUL
      {CodePage::Utf8, "通道😀", "通道😀"},
      {CodePage::Utf8, "a\xE9\x80" "b", "a\xEF\xBF\xBD" "b"},                 // cut short: one U+FFFD
      {CodePage::Utf8, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {CodePage::Utf8, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const Case& c : cases) {
    SetAnsiCodePage(c.page);
    EXPECT_EQ(Utf8ToAnsi(c.in), c.out) << c.in;
  }
}

TEST_F(CodePageTest, ConfigFilesAreReadWholeInTheAnsiCodePage) {
  TempFolder folder;
  std::string text;
  SetAnsiCodePage(CodePage::Gbk);
  // A file named in GBK, holding UTF-8 with CR LF line ends.
  folder.Write("参数.json", "{\r\n\"通道1\": [\"a\r\rb\r\n\"]}\r\n\r");
  const std::string gbkPath = folder.path() + "/" + Utf8ToAnsi("参数.json");
  ASSERT_TRUE(ReadConfigFile(gbkPath, text));
  EXPECT_EQ(text, "{\n\"" + kGbkStem + "1\": [\"a\r\rb\n\"]}\n\r");

  text = "stale";
  EXPECT_FALSE(ReadConfigFile(folder.path() + "/missing.json", text));
  EXPECT_EQ(text, "");
  // Nothing but a regular file of a sane size is read, and nothing is waited on.
  const vorn::testing::HostileFiles hostile(folder.path());
  for (const std::string& path : hostile.Paths()) {
    bool read = true;
    EXPECT_TRUE(hostile.FinishesInTime([&] { read = ReadConfigFile(path, text); })) << path;
    EXPECT_FALSE(read) << path;
  }
  SetAnsiCodePage(CodePage::Utf8);
  EXPECT_FALSE(ReadConfigFile(gbkPath, text));  // that name is not UTF-8
}

TEST(MotorReadingTest, AxesAndScaling) {
  DIJOYSTATE2 state{};
  state.lX = 1, state.lY = 2, state.lRx = 3, state.lRy = 4;
  struct Case {
    Reading reading;
    int channel;
    int axisId;
    int32_t value;
  };
  const Case cases[] = {
      {Reading::Torque, 0, 3, 3}, {Reading::Torque, 1, 4, 4},     {Reading::Position, 0, 0, 1},
      {Reading::Position, 1, 1, 2}, {Reading::Torque, 2, -1, 0}, {Reading::Position, -1, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadingAxisId(c.reading, c.channel), c.axisId) << c.channel;
    EXPECT_EQ(ReadingAxisValue(c.reading, c.channel, state), c.value) << c.channel;
  }

  struct Scale {
    uint32_t resolution;
    int32_t axis;
    uint32_t reading;
  };
  const Scale scales[] = {
      {1000, 32768, 500}, {2000, 65535, 2000}, {2000, 0, 0},          {0, 65535, 0},
      {65535, 65535, 65535}, {3, 21845, 1},    {3, 21844, 0},         {65535, 1, 1},
      {1, -1, 65537},  // out of range: taken as unsigned
      {UINT32_MAX, -1, UINT32_MAX},
  };
  for (const Scale& s : scales) EXPECT_EQ(ScaleReading(s.resolution, s.axis), s.reading) << s.resolution << " " << s.axis;
}

}  // namespace
}  // namespace vorn::cls
