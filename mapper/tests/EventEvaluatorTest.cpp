#include <gtest/gtest.h>

#include "MappingFixture.h"
#include "korvan_j_curve.h"

namespace vorn {
namespace {

using testing::Build;
using testing::Button;
using testing::TestConfig;

class EventEvaluatorTest : public testing::ClockTest {
 protected:
  void BuildOk(const TestConfig& c) { ASSERT_EQ(Build(tables, c), 0); }
  int32_t ButtonOut(unsigned vIndex) { return tables.outputs.button[TargetKey(0, vIndex)].state; }
  int WritesOf(unsigned vIndex) { return tables.outputs.button[TargetKey(0, vIndex)].change_count; }
  static AxisEvent RangeEvent(unsigned min, unsigned max) {
    AxisEvent e;
    e.index = 1;
    e.Min = min;
    e.Max = max;
    e.logic = "and";
    return e;
  }
};

TEST_F(EventEvaluatorTest, CurvesOnlyChangedOrRotatedAxes) {
  AxisMap m;
  m.curve_type = "S";
  m.v_index = 2;
  m.lower = 0, m.center_lower = 50, m.center_upper = 50, m.upper = 100;
  EXPECT_EQ(CurveValue(m, 32767), 32767);
  // Centre dead zones of 50% each side take in the whole travel: full deflection gives the centre.
  EXPECT_EQ(CurveValue(m, 65535), 32767);
  // Without dead zones the straight curve reaches 1, which is 1 * 65535 * 0.5 + 32767, cut to 65534.
  m.center_lower = m.center_upper = m.upper = 0;
  EXPECT_EQ(CurveValue(m, 65535), 65534);
  // (16383 - 32767) / 32767 * 32767.5 + 32767 = 16382.75, cut to 16382.
  EXPECT_EQ(CurveValue(m, 16383), 16382);
  m.curve_type = "J";
  m.x_pos = m.y_pos = 50;
  EXPECT_EQ(CurveValue(m, 65535), 65535);
  m.curve_type = "X";
  EXPECT_EQ(CurveValue(m, 65535), std::nullopt);

  TestConfig c;
  m.curve_type = "J";
  c.axis_maps = {m};
  BuildOk(c);
  Cycle();  // not moved since the start: no value
  EXPECT_TRUE(tables.outputs.curve.empty());
  SetAxis("dev0 0", 65535);
  Cycle();
  EXPECT_EQ(tables.outputs.curve.at("0 2").state, 65535);
  EXPECT_EQ(tables.outputs.curve.at("0 2").item.v_index, 2u);
  tables.outputs.curve.at("0 2").change_count = 0;
  Cycle();
  EXPECT_EQ(tables.outputs.curve.at("0 2").change_count, 0);
  tables.axis_inputs.at("dev0 0").rotate_group = 1;  // rotated axes are curved every cycle
  tables.axis_inputs.at("dev0 0").rotated_value = 0;
  tables.axis_inputs.at("dev0 0").change_count = 1;
  Cycle();
  EXPECT_EQ(tables.outputs.curve.at("0 2").state, 0);
}

TEST_F(EventEvaluatorTest, SplineFollowsItsAxisMapsControlPoint) {
  AxisMap m;
  m.curve_type = "J";
  m.x_pos = 30, m.y_pos = 70;
  TestConfig c;
  c.axis_maps = {m};
  BuildOk(c);
  AxisMap& map = tables.axis_inputs.at("dev0 0").axis_maps[0];
  struct Step {
    int x_pos, y_pos;
    bool reversed;
    uint32_t value;
  };
  for (const Step& step : {Step{30, 70, false, 20000}, Step{30, 70, false, 50000}, Step{60, 70, false, 50000},
                           Step{60, 20, false, 50000}, Step{60, 20, true, 50000}}) {
    map.x_pos = step.x_pos, map.y_pos = step.y_pos, map.is_reversed = step.reversed;
    SetAxis("dev0 0", step.value);
    tables.axis_inputs.at("dev0 0").change_count = 1;
    Cycle();
    EXPECT_EQ(tables.outputs.curve.at("0 0").state, CurveValue(map, step.value))
        << step.x_pos << " " << step.y_pos << " " << step.reversed;
  }
}

TEST_F(EventEvaluatorTest, RangeEdgesDriveHoldAndPress) {
  TestConfig c;
  AxisEvent e = RangeEvent(1000, 2000);
  e.V_OutB = {Button(0, "hold"), Button(1, "press", 100)};
  OutCap cap;
  cap.way = "hold";
  cap.target_val = 9000;
  e.V_OutC = {cap};
  c.axis_events = {e};
  BuildOk(c);
  SetAxis("dev0 1", 500);
  Cycle();
  EXPECT_EQ(WritesOf(0), 0);
  SetAxis("dev0 1", 1500);
  Cycle();
  EXPECT_EQ(ButtonOut(0), 1);
  EXPECT_EQ(tables.outputs.hat.at("0 0").state, 9000);
  EXPECT_EQ(WritesOf(1), 0);  // its delay has not passed
  SetAxis("dev0 1", 1600);
  Cycle(5, 100);  // no edge: nothing new
  EXPECT_EQ(WritesOf(0), 1);
  EXPECT_EQ(ButtonOut(1), 1);
  SetAxis("dev0 1", 2500);
  Cycle(5, 200);
  EXPECT_EQ(ButtonOut(0), 0);
  EXPECT_EQ(tables.outputs.hat.at("0 0").state, -1);
  EXPECT_EQ(WritesOf(1), 1);  // "press" writes nothing on leaving
  EXPECT_TRUE(tables.tasks.empty());
}

TEST_F(EventEvaluatorTest, ConditionsAndTheirInputs) {
  TestConfig c;
  AxisEvent e = RangeEvent(0, 65535);
  IfAxis ifAxis;
  ifAxis.index = 5;
  ifAxis.range = {{10, 20}, {100, 200}};
  IfButton ifButton;
  ifButton.index = 3;
  ifButton.state = false;  // "release": met while pressed all the same
  e.V_IfA = {ifAxis};
  e.V_IfB = {ifButton};
  e.V_OutB = {Button(0, "hold")};
  c.axis_events = {e};
  BuildOk(c);
  struct Step {
    uint32_t axis;
    bool button;
    const char* logic;
    int32_t expected;
  };
  const Step steps[] = {{150, true, "and", 1}, {150, false, "and", 0}, {150, false, "or", 1},
                        {50, false, "or", 0},  {15, true, "and", 1}};
  uint32_t trigger = 1;
  for (const Step& s : steps) {
    tables.axis_inputs.at("dev0 1").events[0].logic = s.logic;
    tables.axis_inputs["dev0 5"].current_value = s.axis;
    tables.button_inputs["dev0 3"].current_pressed = s.button;
    SetAxis("dev0 1", trigger ^= 1);  // 0 and 1 are both in range: leave no edge
    tables.axis_inputs.at("dev0 1").previous_value = 70000;  // come in from outside
    Cycle();
    EXPECT_EQ(ButtonOut(0), s.expected) << s.axis << " " << s.button << " " << s.logic;
    tables.outputs.button.at("0 0").state = 0;
  }
  // The condition inputs are fed by the input callback from their first cycle on.
  EXPECT_EQ(tables.axis_descriptors.at("dev0 5").device_path, "dev0");
  EXPECT_EQ(tables.button_descriptors.at("dev0 3").index, 3);
}

TEST_F(EventEvaluatorTest, HatRangeExcludesCentredHat) {
  TestConfig c;
  CapEvent e;
  e.Min = 0;
  e.Max = 9000;
  e.V_OutB = {Button(0, "hold")};
  c.cap_events = {e};
  BuildOk(c);
  HatInputState& hat = tables.hat_inputs.at("dev0 0");
  hat.current_value = hat.previous_value = 0xFFFFFFFFu;
  hat.change_count = 1;
  Cycle();
  EXPECT_EQ(WritesOf(0), 0);
  SetHat("dev0 0", 4500);
  Cycle();
  EXPECT_EQ(ButtonOut(0), 1);
}

TEST_F(EventEvaluatorTest, OrdersTakeTurnsAtEachLeave) {
  TestConfig c;
  AxisEvent e = RangeEvent(1000, 2000);
  IfButton never;
  never.index = 9;
  e.V_IfB = {never};
  e.V_OutB = {Button(1, "hold", 0, 0, 0, 1), Button(2, "hold", 0, 0, 0, 2)};
  c.axis_events = {e};
  BuildOk(c);
  auto enterAndLeave = [&] {
    SetAxis("dev0 1", 1500);
    Cycle();
    SetAxis("dev0 1", 500);
    Cycle();
  };
  // A false result still advances the step.
  enterAndLeave();
  EXPECT_EQ(WritesOf(1) + WritesOf(2), 0);
  EXPECT_EQ(tables.axis_inputs.at("dev0 1").order_states.at(0).step, 1);
  tables.button_inputs["dev0 9"].current_pressed = true;
  enterAndLeave();  // order 2's turn: enter and leave both act, then the step wraps
  EXPECT_EQ(WritesOf(1), 0);
  EXPECT_EQ(WritesOf(2), 2);
  enterAndLeave();
  EXPECT_EQ(WritesOf(1), 2);
}

TEST_F(EventEvaluatorTest, ButtonTriggers) {
  TestConfig c;
  ButtonEvent hold;
  hold.index = 0;
  hold.V_OutB = {Button(0, "hold", 100)};
  ButtonEvent window;
  window.index = 1;
  window.V_OutB = {Button(1, "pulse", 0, 0, 500)};
  ButtonEvent open;
  open.index = 2;
  open.V_OutB = {Button(2, "pulse", 0, 1000, 0)};
  c.button_events = {hold, window, open};
  BuildOk(c);

  // Pressed and released within 50 ms: both delayed tasks write the state as it is when
  // they run.
  SetButton("dev0 0", true);
  Cycle(5, 25);
  SetButton("dev0 0", false);
  Cycle(5, 25);
  EXPECT_EQ(WritesOf(0), 0);
  AdvanceManualClock(100);
  testing::RunTasks(tables);
  EXPECT_EQ(WritesOf(0), 2);
  EXPECT_EQ(ButtonOut(0), 0);

  struct Press {
    const char* key;
    unsigned vIndex;
    uint32_t heldMs;
    int writes;
  };
  const Press presses[] = {{"dev0 1", 1, 300, 1}, {"dev0 1", 1, 600, 0}, {"dev0 2", 2, 2000, 1},
                           {"dev0 2", 2, 500, 0}};
  for (const Press& p : presses) {
    tables.outputs.button.at(TargetKey(0, p.vIndex)) = {};
    SetButton(p.key, true);
    Cycle(5, p.heldMs);
    EXPECT_EQ(WritesOf(p.vIndex), 0) << "the press itself writes nothing";
    SetButton(p.key, false);
    Cycle();
    EXPECT_EQ(WritesOf(p.vIndex), p.writes) << p.key << " held " << p.heldMs;
  }
}

// "hold_reversed" starts off like every button and turns on only when its trigger goes; and
// conditions gate both ends of a trigger, so a held output whose conditions stop holding
// before its trigger ends keeps its state.
TEST_F(EventEvaluatorTest, HoldReversedStartsOffAndAHeldOutputOutlivesItsConditions) {
  TestConfig c;
  ButtonEvent reversed;
  reversed.index = 0;
  reversed.V_OutB = {Button(0, "hold_reversed")};
  AxisEvent z = RangeEvent(1000, 2000);  // stick axis 1 in range, while button 3 is pressed
  z.V_IfB = {IfButton{0, 3, true}};
  OutCap cap;
  cap.way = "hold";
  cap.target_val = 9000;
  z.V_OutC = {cap};
  c.button_events = {reversed};
  c.axis_events = {z};
  BuildOk(c);

  Cycle();
  EXPECT_EQ(ButtonOut(0), 0);
  EXPECT_EQ(WritesOf(0), 0);  // nothing until its trigger first comes
  SetButton("dev0 0", true);
  Cycle();
  EXPECT_EQ(ButtonOut(0), 0);
  SetButton("dev0 0", false);
  Cycle();
  EXPECT_EQ(ButtonOut(0), 1);

  SetButton("dev0 3", true);
  SetAxis("dev0 1", 1500);
  Cycle();
  EXPECT_EQ(tables.outputs.hat.at("0 0").state, 9000);
  SetButton("dev0 3", false);
  Cycle();
  SetAxis("dev0 1", 2500);
  Cycle();
  EXPECT_EQ(tables.outputs.hat.at("0 0").state, 9000);  // the leave came while the condition failed
  SetButton("dev0 3", true);
  SetAxis("dev0 1", 1500);
  Cycle();
  SetAxis("dev0 1", 2500);
  Cycle();
  EXPECT_EQ(tables.outputs.hat.at("0 0").state, -1);
}

TEST_F(EventEvaluatorTest, RelativeAndAbsoluteAxisOutputs) {
  TestConfig c;
  AxisEvent e = RangeEvent(0, 65535);
  OutAxis step;
  step.is_relative = true;
  step.direction = true;
  step.initial_velocity = step.final_velocity = 10;
  step.v_index = 0;
  OutAxis set;
  set.target_val = 0;
  set.v_index = 1;
  e.V_OutA = {step, set};
  c.axis_events = {e};
  BuildOk(c);
  SetAxis("dev0 1", 100);
  tables.axis_inputs.at("dev0 1").previous_value = 70000;
  Cycle(0);  // no step in a cycle of no length
  EXPECT_EQ(tables.outputs.axis.at("0 0").state, 32767);
  EXPECT_EQ(tables.outputs.axis.at("0 1").state, 0);
  EXPECT_EQ(tables.outputs.axis.at("0 1").change_count, 1);
  for (int i = 0; i < 3; ++i) Cycle();
  EXPECT_EQ(tables.outputs.axis.at("0 0").state, 32767 + 150);
  for (int i = 0; i < 700; ++i) Cycle();
  EXPECT_EQ(tables.outputs.axis.at("0 0").state, 65535);
  EXPECT_EQ(tables.outputs.axis.at("0 1").change_count, 1);  // set once, on entering
}

TEST_F(EventEvaluatorTest, LedAndMouseOutputs) {
  TestConfig c;
  ButtonEvent e;
  OutLed led;
  led.device_id = 1;
  led.index = 3;
  led.target_val = 65535;
  OutMouse move;
  move.v_name = "x";
  move.is_relative = true;
  move.initial_velocity = 0;
  move.final_velocity = 20;
  move.acceleration = 5;
  move.direction = false;
  e.V_OutL = {led};
  e.V_OutM = {move};
  c.button_events = {e};
  BuildOk(c);
  SetButton("dev0 0", true);
  Cycle(5, 1000);
  EXPECT_EQ(tables.outputs.led.at("dev 1 3").state, 65535);
  EXPECT_EQ(tables.outputs.mouse.at("x").position, 32767);  // t = 0: no speed yet
  Cycle(5, 5);
  EXPECT_EQ(tables.outputs.mouse.at("x").position, 32767 - 20 * 5);  // 50 capped to 20
  EXPECT_EQ(tables.outputs.led.at("dev 1 3").change_count, 1);  // set at the press only
}

TEST_F(EventEvaluatorTest, DelaysBeyondTheClockHalfRangeWaitTheLongestDelay) {
  TestConfig c;
  ButtonEvent e;
  e.V_OutB = {Button(0, "press", 0x80000000u), Button(1, "press", 0xFFFFFFFFu), Button(2, "press", 0x7FFFFFFFu)};
  c.button_events = {e};
  BuildOk(c);
  SetButton("dev0 0", true);
  Cycle(5, 0);  // made at the clock value T
  AdvanceManualClock(0x7FFFFFFFu);  // T + 2^31 - 1: not yet passed
  testing::RunTasks(tables);
  for (unsigned v : {0u, 1u, 2u}) EXPECT_EQ(WritesOf(v), 0) << v;
  AdvanceManualClock(1);
  testing::RunTasks(tables);
  for (unsigned v : {0u, 1u, 2u}) EXPECT_EQ(ButtonOut(v), 1) << v;
  EXPECT_TRUE(tables.tasks.empty());
}

}  // namespace
}  // namespace vorn
