#include <gtest/gtest.h>

#include "CodePage.h"
#include "MapperTexts.h"
#include "MappingFixture.h"

namespace vorn {
namespace {

using testing::Build;
using testing::TestConfig;

AxisMap Map(unsigned device, unsigned index, unsigned group = 0, int rotate = 0, unsigned vIndex = 0) {
  AxisMap m;
  m.device_id = device;
  m.index = index;
  m.rotate_group = group;
  m.rotate = rotate;
  m.v_index = vIndex;
  m.curve_type = "S";
  return m;
}

TEST(TableBuilderTest, EmptyConfigurationPostsZeroCountsAndBuildsNothing) {
  RuntimeTables t;
  std::vector<std::string> lines;
  TestConfig c;
  c.devices.clear();
  EXPECT_EQ(Build(t, c, nullptr, &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Device num:0,AxisMap num:0,AxisEvent num:0,ButtonEvent num:0,CapEvent num:0");
  EXPECT_TRUE(t.axis_inputs.empty() && t.button_inputs.empty() && t.hat_inputs.empty());
  EXPECT_TRUE(t.outputs.axis.empty() && t.rotation_groups.empty());
}

TEST(TableBuilderTest, RotationGroupsAndDoubleMaps) {
  {
    RuntimeTables t;
    TestConfig c;
    c.axis_maps = {Map(0, 0, 1, 30, 0), Map(1, 2, 1, 30, 1)};
    ASSERT_EQ(Build(t, c), 0);
    ASSERT_EQ(t.rotation_groups[1].size(), 2u);
    EXPECT_EQ(t.rotation_groups[1][0], &t.axis_inputs.at("dev0 0"));  // the earlier map first
    EXPECT_EQ(t.rotation_groups[1][1], &t.axis_inputs.at("dev 1 2"));  // a path with a blank is used whole
    EXPECT_EQ(t.axis_descriptors.at("dev 1 2").device_path, "dev 1");
    EXPECT_EQ(t.outputs.axis.at("0 1").state, 0);
  }
  struct Case {
    std::vector<AxisMap> maps;
    const char* error;
  };
  const Case cases[] = {{{Map(0, 0, 1, 30)}, texts::RotationGroupBad},
                        {{Map(0, 0, 1, 30), Map(0, 1, 1, 45)}, texts::RotationGroupBad},
                        {{Map(0, 0, 1, 30), Map(0, 1, 1, 30), Map(0, 2, 1, 30)}, texts::RotationGroupBad},
                        {{Map(0, 0), Map(0, 0, 0, 0, 3)}, texts::AxisMappedTwice}};
  for (const Case& k : cases) {
    RuntimeTables t;
    TestConfig c;
    c.axis_maps = k.maps;
    AxisEvent e;
    e.index = 7;
    c.axis_events = {e};
    std::string error;
    std::vector<std::string> lines;
    EXPECT_EQ(Build(t, c, &error, &lines), -1);
    EXPECT_EQ(error, Utf8ToAnsi(k.error));
    EXPECT_EQ(lines.size(), 1u);  // the counts line comes before any check
    // Rotation groups are checked before events are loaded, double maps after.
    EXPECT_EQ(t.axis_inputs.count("dev0 7"), k.error == texts::AxisMappedTwice ? 1u : 0u);
  }
}

TEST(TableBuilderTest, SecondBuildAddsToTheTablesAndFailsOnItsMaps) {
  RuntimeTables t;
  TestConfig c;
  c.axis_maps = {Map(0, 0)};
  ASSERT_EQ(Build(t, c), 0);
  std::string error;
  EXPECT_EQ(Build(t, c, &error), -1);
  EXPECT_EQ(error, Utf8ToAnsi(texts::AxisMappedTwice));
}

// A start builds into a copy and the running tables take over its records in place: what
// points at a running record (tasks, rotation groups) stays valid.
TEST(TableBuilderTest, CopyForBuildThenAdoptKeepsEveryRecordInPlace) {
  RuntimeTables t;
  TestConfig first;
  first.axis_maps = {Map(0, 0, 1, 30, 0), Map(0, 1, 1, 30, 1)};
  ASSERT_EQ(Build(t, first), 0);
  AxisInputState* const x = &t.axis_inputs.at("dev0 0");
  x->current_value = 1234;
  t.tasks.push_back([] { return -1; });

  RuntimeTables next = t.CopyForBuild();
  EXPECT_TRUE(next.tasks.empty());
  EXPECT_EQ(next.rotation_groups.at(1)[0], &next.axis_inputs.at("dev0 0"));
  TestConfig second;
  second.axis_maps = {Map(1, 0, 2, 45, 2), Map(1, 1, 2, 45, 3)};
  ButtonEvent e;
  e.V_OutB = {testing::Button(1, "hold")};
  second.button_events = {e};
  ASSERT_EQ(Build(next, second), 0);
  EXPECT_EQ(t.axis_inputs.size(), 2u);  // the running tables are not touched by the build
  t.Adopt(std::move(next));

  EXPECT_EQ(&t.axis_inputs.at("dev0 0"), x);
  EXPECT_EQ(x->current_value, 1234u);
  EXPECT_EQ(t.axis_inputs.size(), 4u);
  EXPECT_EQ(t.rotation_groups.at(1), (std::vector<AxisInputState*>{x, &t.axis_inputs.at("dev0 1")}));
  EXPECT_EQ(t.rotation_groups.at(2),
            (std::vector<AxisInputState*>{&t.axis_inputs.at("dev 1 0"), &t.axis_inputs.at("dev 1 1")}));
  EXPECT_EQ(t.button_inputs.at("dev0 0").events.size(), 1u);
  EXPECT_EQ(t.outputs.axis.count("0 3"), 1u);
  EXPECT_EQ(t.tasks.size(), 1u);
}

TEST(TableBuilderTest, EventsGetIndicesOrdersAndTargets) {
  RuntimeTables t;
  TestConfig c;
  ButtonEvent first, second;
  first.index = 4;
  auto axis = [](unsigned order) {
    OutAxis o;
    o.order = order;
    o.v_index = 2;
    return o;
  };
  first.V_OutA = {axis(3), axis(0)};
  first.V_OutB = {testing::Button(1, "press", 0, 0, 0, 1)};
  first.V_OutC.resize(1);
  first.V_OutC[0].order = 3;
  second.index = 4;
  second.V_OutL.resize(1);
  second.V_OutL[0].order = 2;
  OutKey key;
  key.v_name = "A";
  key.v_usb_code = 4;
  OutMouse mouse;
  mouse.v_name = "A";
  second.V_OutK = {key};
  second.V_OutM = {mouse};
  c.button_events = {first, second};
  c.axis_maps = {Map(0, 9, 0, 0, 2)};  // the same vJoy axis as the OutAxis items
  ASSERT_EQ(Build(t, c), 0);

  ButtonInputState& button = t.button_inputs.at("dev0 4");
  ASSERT_EQ(button.events.size(), 2u);
  EXPECT_EQ(button.order_states.at(0).orders, (std::vector<int>{1, 3}));
  EXPECT_EQ(button.order_states.at(0).step, 0);
  EXPECT_EQ(button.order_states.at(1).orders, (std::vector<int>{2}));
  EXPECT_EQ(t.button_descriptors.at("dev0 4").index, 4);
  EXPECT_EQ(t.outputs.axis.at("0 2").state, 32767);  // events come after the maps
  EXPECT_EQ(t.outputs.button.count("0 1"), 1u);
  EXPECT_EQ(t.outputs.hat.at("0 0").state, 0);
  EXPECT_EQ(t.outputs.key.count("A 4"), 1u);
  EXPECT_EQ(t.outputs.mouse.at("A").position, 32767);
  EXPECT_TRUE(t.outputs.led.empty());  // made by the first write
}

TEST(TableBuilderTest, DeviceIdOutsideTheListKeysOnNoDevice) {
  RuntimeTables t;
  TestConfig c;
  c.axis_maps = {Map(5, 1)};
  ASSERT_EQ(Build(t, c), 0);
  EXPECT_EQ(t.axis_descriptors.at(" 1").device_path, "");
}

}  // namespace
}  // namespace vorn
