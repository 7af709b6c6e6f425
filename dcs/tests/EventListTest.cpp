#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../../platform/tests/HostileFiles.h"
#include "CodePage.h"
#include "DcsTestSupport.h"
#include "DefaultEventsTexts.h"
#include "EventsBindingTexts.h"
#include "VornDefaultEvents.h"
#include "VornEventsBinding.h"

namespace vorn::dcs::test {
namespace {

class EventListTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePage(CodePage::Utf8); }

  std::string WriteList(const std::string& name, const std::string& xml) {
    fs::path path = dir_.path() / name;
    WriteBytes(path, xml);
    return path.string();
  }

  VornEventsBinding* binding_ = NewVornEventsBinding("DCS");
  TempDir dir_;
};

std::map<std::string, std::string> Sorted(const EventCategoryMap& map) {
  return {map.begin(), map.end()};
}

TEST(FactoryTest, OnlyExactlyDcsGivesTheOneObject) {
  ASSERT_NE(NewVornEventsBinding("DCS"), nullptr);
  ASSERT_NE(NewVornDefaultEvents("DCS"), nullptr);
  EXPECT_EQ(NewVornEventsBinding("DCS"), NewVornEventsBinding(std::string("DC") + "S"));
  EXPECT_EQ(NewVornDefaultEvents("DCS"), NewVornDefaultEvents(std::string("DC") + "S"));
  for (const char* other : {"dcs", "DCS ", " DCS", "", "DCS\n", "IL-2"}) {
    EXPECT_EQ(NewVornEventsBinding(other), nullptr) << other;
    EXPECT_EQ(NewVornDefaultEvents(other), nullptr) << other;
  }
}

// Every text must survive the conversion to GBK, or the last error would come out empty.
TEST(TextsTest, EveryTextHasAGbkForm) {
  const char* all[] = {
      texts::kOpenFailed, texts::kNoRoot, texts::kNoKey, texts::kBadEvent, texts::kNoDcsCode,
      texts::kNoName, texts::kNoAxis, texts::kEventPrefix, texts::kAxisEmpty,
      texts::kButtonEmpty, texts::kPovEmpty, texts::kAxisOutOfRange, texts::kPovOutOfRange,
      texts::kBadModuleName, texts::kBadDeviceName, texts::kNoUserProfile,
      texts::kWriteFailed, texts::kInputDirEmpty, texts::kNameEmpty, texts::kNameInvalid,
      texts::kKeyInvalid, texts::kSourceOpenFailed, texts::kSourceReadFailed,
      texts::kTargetOpenFailed, texts::kTargetWriteFailed};
  SetAnsiCodePage(CodePage::Gbk);
  for (const char* text : all) {
    bool ok = false;
    std::string gbk = Utf8ToAnsi(text, &ok);
    EXPECT_TRUE(ok && !gbk.empty()) << text;
  }
  SetAnsiCodePage(CodePage::Utf8);
}

// One malformed list per text, in reading order. What was read before the problem stays.
TEST_F(EventListTest, MalformedListsReportTheFirstProblem) {
  struct Case {
    const char* label;
    std::string xml;
    std::string text;
    std::map<std::string, std::string> keys;
    std::map<std::string, std::string> axes;
  };
  const std::string k1 = R"(<Event dcs_code="d1" name="K1" category="C"/>)";
  const std::string a1 = R"(<Event dcs_code="a1" name="A1"/>)";
  const Case cases[] = {
      {"not XML", "<Root><Key></Root>", "", {}, {}},
      {"empty document", "", "", {}, {}},
      {"other root", "<Other><Key/><Axis/></Other>", texts::kNoRoot, {}, {}},
      {"Root without children", "<Root/>", texts::kNoKey, {}, {}},
      {"Axis before Key", "<Root><Axis/><Key/></Root>", texts::kNoKey, {}, {}},
      {"foreign element in Key", "<Root><Key>" + k1 + "<Evt/></Key><Axis/></Root>",
       texts::kBadEvent, {{"K1", "C"}}, {}},
      {"dcs_code missing", R"(<Root><Key><Event name="K1"/></Key><Axis/></Root>)",
       texts::kNoDcsCode, {}, {}},
      {"dcs_code empty", R"(<Root><Key><Event dcs_code="" name="K1"/></Key><Axis/></Root>)",
       texts::kNoDcsCode, {}, {}},
      {"name missing", R"(<Root><Key><Event dcs_code="d1"/></Key><Axis/></Root>)",
       texts::kNoName, {}, {}},
      {"name empty", R"(<Root><Key><Event dcs_code="d1" name=""/></Key><Axis/></Root>)",
       texts::kNoName, {}, {}},
      {"no Axis", "<Root><Key>" + k1 + "</Key></Root>", texts::kNoAxis, {{"K1", "C"}}, {}},
      {"other element after Key", "<Root><Key>" + k1 + "</Key><Axes/></Root>", texts::kNoAxis,
       {{"K1", "C"}}, {}},
      {"foreign element in Axis", "<Root><Key/><Axis>" + a1 + "<x/></Axis></Root>",
       texts::kBadEvent, {}, {{"A1", ""}}},
      {"axis name empty names Key",
       R"(<Root><Key/><Axis><Event dcs_code="a1" name=""/></Axis></Root>)", texts::kNoName,
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteList("list.xml", c.xml);
    EventCategoryMap axes, keys;
    EXPECT_EQ(binding_->ReadEvents(path, axes, keys), -1);
    if (c.text.empty())  // the XML library's own description follows
      EXPECT_TRUE(binding_->GetLastError().starts_with(path + texts::kOpenFailed))
          << binding_->GetLastError();
    else
      EXPECT_EQ(binding_->GetLastError(), c.text);
    EXPECT_EQ(Sorted(keys), c.keys);
    EXPECT_EQ(Sorted(axes), c.axes);
  }
}

// A missing file, and whatever cannot be an event list, without waiting on it.
TEST_F(EventListTest, WhatIsNoRegularFileDoesNotOpen) {
  const vorn::testing::HostileFiles hostile(dir_.str());
  std::vector<std::string> paths = hostile.Paths();
  paths.push_back((dir_.path() / "absent.xml").string());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EventCategoryMap axes, keys;
    int result = 0;
    EXPECT_TRUE(hostile.FinishesInTime([&] { result = binding_->ReadEvents(path, axes, keys); }));
    EXPECT_EQ(result, -1);
    // A file too large to read says the limit.
    const bool huge = std::filesystem::is_regular_file(path) && std::filesystem::file_size(path) > kWholeFileLimit;
    EXPECT_EQ(binding_->GetLastError(), path + texts::kOpenFailed + "Failed to open file" +
                                            (huge ? ": larger than 64 MiB, the most a file may hold" : ""));
  }
}

// A list costs its reader in proportion to what it holds, under limits far above any real
// list that the refusal names.
TEST_F(EventListTest, WhatWouldCostTooMuchIsRefusedWithTheLimitItPasses) {
  std::string many = R"(<Root><Key><Event dcs_code="d1" name="Fire"/>)";
  for (int i = 0; i < 999994; ++i) many += "<n/>";
  EventCategoryMap axes, keys;
  EXPECT_EQ(binding_->ReadEvents(WriteList("many.xml", many + "</Key><Axis/></Root>"), axes, keys), -1);
  EXPECT_EQ(binding_->GetLastError(), texts::kBadEvent);  // 1,000,000 nodes: parsed
  const std::string path = WriteList("more.xml", many + "<n/></Key><Axis/></Root>");
  EXPECT_EQ(binding_->ReadEvents(path, axes, keys), -1);
  EXPECT_EQ(binding_->GetLastError(), path + texts::kOpenFailed +
                                          "Failed to open file: more than 1000000 elements, attributes, texts and "
                                          "comments, the most a file may hold");
}

// TinyXML recurses once per level: a list nested deeply enough would overflow the stack.
TEST_F(EventListTest, ListsNestedDeeperThanAThousandLevelsAreRefused) {
  // Root, Key and Event make three levels; whatever an Event holds is not read.
  auto nested = [](size_t levels) {
    std::string open, close;
    for (size_t i = 3; i < levels; ++i) open += "<n>", close += "</n>";  // appended: linear, not quadratic
    return R"(<Root><Key><Event dcs_code="d1" name="Fire">)" + open + close + "</Event></Key><Axis/></Root>";
  };
  EventCategoryMap axes, keys;
  EXPECT_EQ(binding_->ReadEvents(WriteList("deep.xml", nested(1000)), axes, keys), 0) << binding_->GetLastError();
  EXPECT_EQ(keys.count("Fire"), 1u);
  for (size_t levels : {1001u, 60000u}) {
    SCOPED_TRACE(levels);
    const std::string path = WriteList("deeper.xml", nested(levels));
    EXPECT_EQ(binding_->ReadEvents(path, axes, keys), -1);
    EXPECT_EQ(binding_->GetLastError(), path + texts::kOpenFailed +
                                            "Error parsing Element.: nested deeper than 1000 elements, the most a "
                                            "file may nest");
  }
}

TEST_F(EventListTest, ReadsKeyAndAxisEventsIgnoringWhatIsNotAnEvent) {
  const std::string path = WriteList("list.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a comment before Root -->
<Root>
  <Key>
    text and <!-- comments --> are ignored
    <Event dcs_code="d1" name="Fire" category="Weapons" extra="ignored"/>
    <Event dcs_code="d2" name="Flaps"/>
  </Key>
  <Axis>
    <Event dcs_code="a1" name="Pitch" category="飞行"/>
  </Axis>
  <Extra><Bogus/></Extra>
</Root>
<Second><Bogus/></Second>
)");
  EventCategoryMap axes, keys;
  ASSERT_EQ(binding_->ReadEvents(path, axes, keys), 0) << binding_->GetLastError();
  EXPECT_EQ(Sorted(keys), (std::map<std::string, std::string>{{"Fire", "Weapons"}, {"Flaps", ""}}));
  EXPECT_EQ(Sorted(axes), (std::map<std::string, std::string>{{"Pitch", "飞行"}}));
}

TEST_F(EventListTest, ListsAddUpAndLaterCategoriesReplace) {
  const std::string first = WriteList("first.xml", R"(<Root><Key/><Axis>
    <Event dcs_code="a1" name="Pitch" category="Flight"/></Axis></Root>)");
  const std::string second = WriteList("second.xml", R"(<Root><Key>
    <Event dcs_code="d1" name="Fire"/></Key><Axis>
    <Event dcs_code="a9" name="Pitch" category="Engine"/>
    <Event dcs_code="a2" name="Roll"/></Axis></Root>)");
  EventCategoryMap axes{{"Kept", "Old"}}, keys;
  ASSERT_EQ(binding_->ReadEvents(first, axes, keys), 0);
  ASSERT_EQ(binding_->ReadEvents(second, axes, keys), 0);
  EXPECT_EQ(Sorted(axes), (std::map<std::string, std::string>{
                              {"Kept", "Old"}, {"Pitch", "Engine"}, {"Roll", ""}}));
  EXPECT_EQ(Sorted(keys), (std::map<std::string, std::string>{{"Fire", ""}}));
}

TEST_F(EventListTest, GbkPathIsOpenedAndMessagesAreGbk) {
  fs::create_directory(dir_.path() / "事件");
  WriteBytes(dir_.path() / "事件" / "列表.xml",
             R"(<Root><Key><Event dcs_code="d1" name="Fire"/></Key></Root>)");
  SetAnsiCodePage(CodePage::Gbk);
  const std::string gbkPath = Utf8ToAnsi((dir_.path() / "事件" / "列表.xml").string());
  ASSERT_FALSE(gbkPath.empty());
  EventCategoryMap axes, keys;
  EXPECT_EQ(binding_->ReadEvents(gbkPath, axes, keys), -1);
  EXPECT_EQ(binding_->GetLastError(), Utf8ToAnsi(texts::kNoAxis));
  EXPECT_EQ(keys.count("Fire"), 1u);

  const std::string missing = Utf8ToAnsi((dir_.path() / "事件" / "无.xml").string());
  EXPECT_EQ(binding_->ReadEvents(missing, axes, keys), -1);
  EXPECT_EQ(binding_->GetLastError(),
            missing + Utf8ToAnsi(texts::kOpenFailed) + "Failed to open file");
}

}  // namespace
}  // namespace vorn::dcs::test
