// Values that load but map wrongly: each change of a clean file gives its one warning, with
// the place, the attribute, the value and the documented range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MapConfigTestSupport.h"
#include "MapConfigWarnings.h"

namespace vorn::mapconfig::test {
namespace {

// Reads the clean fixture once into a function-local static and returns it by reference; each test
// copies it before changing it.
const std::string& CleanFixture() {
  static const std::string text = ReadBytes(DataPath("warnings-clean.xml"));
  return text;
}

// One edit of the clean fixture and the single warning that edit must produce.
struct Change {
  std::string from, to;  // the first occurrence of from is replaced
  MapConfigWarning warning;
};

// The expected text that a warning lists for any way value outside the six accepted ones.
const std::string kWays = "press, release, hold, hold_reversed, pulse or pulse_reversed";
// Place prefixes for the first three events, numbered from 1 in document order.
const std::string kEvent1 = "Mapping/Events/Event[1]", kEvent2 = "Mapping/Events/Event[2]",
                  kEvent3 = "Mapping/Events/Event[3]";

// The clean fixture sits on many bounds, so each edit steps just past one: curve 18 to 25,
// target_val 65535 to 65536, order 2147483647 to 2147483648. Paired limits name both attributes
// and both values: center_upper 30 with the file's upper 45 gives "30+45", 75 against at most 50,
// and lower 11 with center_lower 40 makes 51. Values that differ only in case, such as j or Hold,
// are warned. An attribute the reader does not read gets an empty expected text.
const std::vector<Change> kChanges = {
    {R"(curve="18")", R"(curve="25")", {"Mapping/Axis[2]", "curve", "25", "-18 to 18"}},
    {R"(curve="18")", R"(curve="-19")", {"Mapping/Axis[2]", "curve", "-19", "-18 to 18"}},
    {R"(center_lower="40")", R"(center_lower="70")", {"Mapping/Axis[2]", "center_lower", "70", "0 to 50"}},
    {R"(center_upper="5")", R"(center_upper="30")",
     {"Mapping/Axis[2]", "center_upper+upper", "30+45", "at most 50 together"}},
    {R"(lower="10")", R"(lower="11")", {"Mapping/Axis[2]", "lower+center_lower", "11+40", "at most 50 together"}},
    {R"(lower="10")", R"(lower="-20")", {"Mapping/Axis[2]", "lower", "-20", "0 to 50"}},
    {R"(upper="45")", R"(upper="51")", {"Mapping/Axis[2]", "upper", "51", "0 to 50"}},
    {R"(zoom="-10")", R"(zoom="15")", {"Mapping/Axis[2]", "zoom", "15", "-10 to 10"}},
    {R"(x_pos="30")", R"(x_pos="0")", {"Mapping/Axis[1]", "x_pos", "0", "1 to 99"}},
    {R"(y_pos="20")", R"(y_pos="120")", {"Mapping/Axis[1]", "y_pos", "120", "1 to 99"}},
    {R"(curve_type="J")", R"(curve_type="j")", {"Mapping/Axis[1]", "curve_type", "j", "S or J"}},
    {R"(<Axis device_id="0" index="1" )", R"(<Axis device_id="0" index="1" deadzone="5" )",
     {"Mapping/Axis[2]", "deadzone", "5", ""}},
    {R"(<Axis device_id="0" index="0" )", R"(<Axis device_id="0" index="8" )",
     {"Mapping/Axis[1]", "index", "8", "0 to 7"}},
    {R"(v_index="0" curve_type)", R"(v_index="12" curve_type)", {"Mapping/Axis[1]", "v_index", "12", "0 to 7"}},
    {R"(v_device_id="0" v_index="0" curve)", R"(v_device_id="16" v_index="0" curve)",
     {"Mapping/Axis[1]", "v_device_id", "16", "0 to 15"}},
    {R"(vendor_name="")", R"(vendor="x" vendor_name="")", {"Information/Devices/Device[1]", "vendor", "x", ""}},
    {R"(aircraft_name="")", R"(aircraft="")", {"Information/GlobalArg", "aircraft", "", ""}},
    {R"(index="7" range)", R"(index="9" range)", {kEvent1 + "/In/Axis", "index", "9", "0 to 7"}},
    {R"(range="1000,1000")", R"(range="1001,1000")",
     {kEvent1 + "/In/Axis", "range", "1001,1000", "MIN,MAX with MIN at most MAX"}},
    {R"(range="0,100,200,300")", R"(range="0,100,300,200")",
     {kEvent1 + "/If/Axis[1]", "range", "0,100,300,200", "MIN,MAX with MIN at most MAX"}},
    {R"(index="127" state)", R"(index="128" state)", {kEvent1 + "/If/Button[1]", "index", "128", "0 to 127"}},
    {R"(index="3" range)", R"(index="4" range)", {kEvent1 + "/If/Cap[1]", "index", "4", "0 to 3"}},
    {R"(<If logic="and">)", R"(<If logic="and" mode="x">)", {kEvent1 + "/If", "mode", "x", ""}},
    {R"(v_device_id="15")", R"(v_device_id="16")", {kEvent1 + "/Out/Axis[1]", "v_device_id", "16", "0 to 15"}},
    {R"(v_index="7")", R"(v_index="8")", {kEvent1 + "/Out/Axis[1]", "v_index", "8", "0 to 7"}},
    {R"(target_val="65535")", R"(target_val="65536")",
     {kEvent1 + "/Out/Axis[1]", "target_val", "65536", "0 to 65535"}},
    {R"(order="2147483647")", R"(order="2147483648")",
     {kEvent1 + "/Out/Axis[1]", "order", "2147483648", "0 to 2147483647"}},
    {R"(index="1" direction)", R"(index="1" way="hold" direction)",
     {kEvent1 + "/Out/Led[1]", "way", "hold", ""}},
    {R"(index="3" />)", R"(index="200" />)", {kEvent2 + "/In/Button", "index", "200", "0 to 127"}},
    {R"(order="1")", R"(order="-1")", {kEvent2 + "/Out/Button[1]", "order", "-1", "0 to 2147483647"}},
    {R"(v_index="127" way)", R"(v_index="200" way)", {kEvent2 + "/Out/Button[1]", "v_index", "200", "0 to 127"}},
    {R"(way="hold_reversed")", R"(way="hold_reverse")", {kEvent2 + "/Out/Button[1]", "way", "hold_reverse", kWays}},
    {R"(v_index="3" target_val)", R"(v_index="4" target_val)", {kEvent2 + "/Out/Cap[1]", "v_index", "4", "0 to 3"}},
    {R"(way="hold")", R"(way="Hold")", {kEvent2 + "/Out/Cap[1]", "way", "Hold", kWays}},
    {R"(way="pulse")", R"(way="tap")", {kEvent2 + "/Out/Key[1]", "way", "tap", kWays}},
    {R"(way="pulse_reversed")", R"(way="pulsed")", {kEvent2 + "/Out/Mouse[2]", "way", "pulsed", kWays}},
    {R"(v_name="left")", R"(v_name="left" is_button="true")", {kEvent2 + "/Out/Mouse[2]", "is_button", "true", ""}},
    {R"(range="0,4500")", R"(range="4500,0")", {kEvent3 + "/In/Cap", "range", "4500,0", "MIN,MAX with MIN at most MAX"}},
    {R"(<Cap device_id="0" index="0" )", R"(<Cap device_id="0" index="4" )", {kEvent3 + "/In/Cap", "index", "4", "0 to 3"}},
};

// Each test gets its own scratch folder for config.xml.
class Warnings : public ::testing::Test {
 protected:
  // Writes the text, requires the store to load it, then asks for the warnings of that same file
  // by path, since warnings concern only files that load.
  std::vector<MapConfigWarning> LoadAndWarn(const std::string& text) {
    const std::string path = dir_.path() + "/config.xml";
    WriteBytes(path, text);
    // An ASSERT cannot be used here: gtest's ASSERT macros return from a void function, and this
    // one returns a vector.
    EXPECT_EQ(NewMapConfig()->LoadMapConfig(path), 0) << LastError();
    return FindMapConfigWarnings(path);
  }
  ScratchDir dir_;
};

TEST_F(Warnings, TheCleanFileLoadsWithout) {
  const auto warnings = LoadAndWarn(CleanFixture());
  // Each warning of the clean file becomes a separate failure carrying its one-line text.
  for (const auto& w : warnings) ADD_FAILURE() << WarningText(w);
}

TEST_F(Warnings, EachChangeLoadsAndGivesItsOneWarning) {
  // Each change is applied to a fresh copy, so exactly one thing differs from the clean file.
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.to);
    std::string text = CleanFixture();
    const size_t at = text.find(change.from);
    // A from string missing from the fixture stops the test rather than checking an unchanged
    // file.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, change.from.size(), change.to);
    const auto warnings = LoadAndWarn(text);
    ASSERT_EQ(warnings.size(), 1u);
    const MapConfigWarning& got = warnings[0];
    EXPECT_EQ(got.place, change.warning.place);
    EXPECT_EQ(got.attribute, change.warning.attribute);
    EXPECT_EQ(got.value, change.warning.value);
    EXPECT_EQ(got.expected, change.warning.expected);
  }
}

// Two edits: one in Event 3's button output, and one on Axis 2 that also adds an unknown dz
// attribute. Warnings follow element order in the document, and within Axis 2 the unread dz comes
// before the curve's range warning, though dz follows curve in the element.
TEST_F(Warnings, ComeInDocumentOrderAndReadAsOneLineEach) {
  std::string text = CleanFixture();
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"(way="press")", R"(way="prses")"}, {R"(curve="18")", R"(curve="25" dz="1")"}}) {
    text.replace(text.find(from), from.size(), to);
  }
  const auto warnings = LoadAndWarn(text);
  std::vector<std::string> lines;
  for (const auto& w : warnings) lines.push_back(WarningText(w));
  // A warning reads place, attribute="value", then "documented" with the range, or "not read,
  // ignored" when nothing is documented.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(Mapping/Axis[2]: dz="1": not read, ignored)",
                       R"(Mapping/Axis[2]: curve="25": documented -18 to 18)",
                       "Mapping/Events/Event[3]/Out/Button[1]: way=\"prses\": documented " + kWays,
                   }));
}

TEST(WarningsOfAFile, NoneWhenItDoesNotParse) {
  // A file that cannot be read gives no warnings rather than an error.
  EXPECT_TRUE(FindMapConfigWarnings(std::string("/nonexistent/config.xml")).empty());
}

}  // namespace
}  // namespace vorn::mapconfig::test
