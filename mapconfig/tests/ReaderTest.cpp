// The reader over mutated copies of the complete fixture, and the store after a failed load.
#include <tinyxml.h>

#include <sys/wait.h>

#include <cstring>
#include <functional>

#include "MapConfigTestSupport.h"
#include "MapConfigTexts.h"

namespace vorn::mapconfig::test {
namespace {

namespace t = texts;

// One text substitution on the fixture; Apply looks for from in the text built so far and puts to
// in its place, so an empty to deletes from.
struct Edit {
  std::string from, to;  // from must occur exactly once in the fixture
};

// One row of the table: edits that turn the complete fixture into a faulty or borderline copy, and
// what loading that copy must produce.
struct Mutation {
  const char* name;
  // Applied in order by Apply, so a later edit searches the text left by the earlier ones.
  std::vector<Edit> edits;
  // When not null, the load must fail with -1, and this text, as written in the UTF-8 source, must
  // be the reported error.
  const char* message;  // null: the copy loads
  // Optional; runs on Take() after the load, whether it succeeded or failed, to check what the
  // reused store holds at that point.
  std::function<void(const Snapshot&)> check = nullptr;
};

// Builds one mutated copy from a fresh Fixture() text, so the edits of one table row never carry
// over into the next row.
std::string Apply(const std::vector<Edit>& edits) {
  std::string text = Fixture();
  for (const Edit& e : edits) {
    // Only the first occurrence is found here; the next check makes sure there is no other one.
    size_t at = text.find(e.from);
    EXPECT_NE(at, std::string::npos) << e.from;
    // The missing search text is already reported as a test failure, so the remaining edits still
    // run and later checks can still say something.
    if (at == std::string::npos) continue;
    // Searching again from at + 1 also catches an overlapping second occurrence, so an edit that
    // would hit the wrong element makes the test fail instead of passing quietly.
    EXPECT_EQ(text.find(e.from, at + 1), std::string::npos) << "not unique: " << e.from;
    text.replace(at, e.from.size(), e.to);
  }
  return text;
}

// A whole-element replacement of the first output of the axis event ("flaps up").
const std::string kFlapsHead =
    R"(event_name="flaps up" comment="" initial_time="0" final_time="0" order="0" delay="0")";
// The three triggers and three conditions of the fixture, written out exactly. They serve as
// search strings and as the starting text that With changes one attribute of.
const std::string kInAxis = R"(<Axis device_id="0" index="2" range="1000,60000" />)";
const std::string kInButton = R"(<Button device_id="1" index="5" />)";
const std::string kInCap = R"(<Cap device_id="2" index="0" range="4294967295,4294967295" />)";
const std::string kIfAxis = R"(<Axis device_id="1" index="0" range="0,100,200,300" />)";
const std::string kIfButton = R"(<Button device_id="1" index="3" state="press" />)";
const std::string kIfCap = R"(<Cap device_id="2" index="0" range="0,4500" />)";
// The opening of the third device's path attribute. substr(6) drops the six characters path=" and
// substr(4) drops path, so the rest of the value can be kept under another attribute name with its
// quotes balanced.
const std::string kThirdPath = R"(path="\\?\hid#vid_1a2b&amp;pid_3c4d&amp;mi_02)";
// The start of an extra Event with a Button trigger and an empty If, left open on purpose. Rows
// append their own Out part and the closing tags.
const std::string kExtraEvent = R"(<Event><In><Button device_id="0" index="0" /></In><If logic="and" />)";

// Replaces the first occurrence of from in a copy of text. Callers only pass a from that the text
// is known to contain, such as R"(index="2")" in kInAxis, which becomes R"(index="")".
std::string With(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Built once as a function-local static and shared by the tests below; MessagesReachTheToolInUtf8
// finds rows by their name.
const std::vector<Mutation>& Mutations() {
  // Each edit carries enough surrounding attributes to be unique in the fixture. For example,
  // "axis index with a tail" matches index="1" together with event_name="Roll", because a bare
  // index="1" occurs more than once and Apply would reject it.
  static const std::vector<Mutation> table = {
      // Structure
      {"a comment before Root", {{"<Root>", "<!-- saved by hand --><Root>"}}, nullptr},
      {"Root renamed", {{"<Root>", "<Base>"}, {"</Root>", "</Base>"}}, t::kNoRoot},
      {"Information renamed", {{"<Information>", "<Info>"}, {"</Information>", "</Info>"}}, t::kNoInformation},
      {"an element before Information", {{"<Information>", "<Extra /><Information>"}}, t::kNoInformation},
      {"File renamed", {{"<File version", "<Files version"}}, t::kNoFile},
      {"version missing", {{R"( version="v1.0.0.1")", ""}}, t::kBadVersion},
      {"version differs", {{"v1.0.0.1", "v1.0.0.2"}}, t::kBadVersion},
      {"GlobalArg renamed", {{"<GlobalArg ", "<Globals "}}, t::kNoGlobalArg},
      {"Devices renamed", {{"<Devices>", "<Devs>"}, {"</Devices>", "</Devs>"}}, t::kNoDevices},
      {"Devices without children", {{"<Devices>", "<Devices /><Old>"}, {"</Devices>", "</Old>"}}, t::kNoDevice},
      {"a child of Devices that is not Device", {{R"(<Device device_id="1")", R"(<Gadget device_id="1")"}},
       t::kNoDevice, [](const Snapshot& s) { EXPECT_EQ(s.devices.size(), 1u); }},
      {"Mapping renamed", {{"<Mapping>", "<Map>"}, {"</Mapping>", "</Map>"}}, t::kNoMapping},
      {"Events renamed", {{"<Events>", "<Evts>"}, {"</Events>", "</Evts>"}}, t::kNoEvents,
       [](const Snapshot& s) {
         // The Axis maps are read before Events, so all five survive the failed load, and not one
         // event has been stored yet.
         EXPECT_EQ(s.maps.size(), 5u);
         EXPECT_TRUE(s.axisEvents.empty() && s.buttonEvents.empty() && s.capEvents.empty());
       }},
      {"an element between the Axis maps and Events", {{"<Events>", "<Note /><Events>"}}, t::kNoEvents},
      {"Events without children", {{"<Events>", "<Events /><Old>"}, {"</Events>", "</Old>"}}, nullptr,
       [](const Snapshot& s) {
         // "<Events /><Old>" empties Events and moves its former children under Old, which the
         // reader skips. An empty Events loads, whereas the same edit on Devices is refused with
         // kNoDevice.
         EXPECT_EQ(s.maps.size(), 5u);
         EXPECT_TRUE(s.axisEvents.empty() && s.buttonEvents.empty() && s.capEvents.empty());
       }},
      {"elements after Devices, Events and Mapping are ignored",
       {{"</Devices>", "</Devices><Junk />"}, {"</Events>", "</Events><Axis />"}, {"</Mapping>", "</Mapping><Junk />"}},
       nullptr},
      {"a child of Events that is not Event", {{"</Events>", "<Other /></Events>"}}, t::kNoEvent,
       [](const Snapshot& s) {
         // The stray element comes after the last Event, so all four fixture events are stored
         // before the refusal. They are filed by trigger kind: one Axis, two Button and one Cap.
         EXPECT_EQ(s.axisEvents.size(), 1u);
         EXPECT_EQ(s.buttonEvents.size(), 2u);
         EXPECT_EQ(s.capEvents.size(), 1u);
       }},
      {"an Event without In", {{"</Events>", "<Event /></Events>"}}, t::kNoIn},
      {"In without a trigger", {{"</Events>", "<Event><In /></Event></Events>"}}, t::kBadTrigger},
      {"In with a Key trigger", {{"</Events>", "<Event><In><Key /></In></Event></Events>"}}, t::kBadTrigger},
      {"In with nothing after it",
       {{"</Events>", R"(<Event><In><Button device_id="0" index="0" /></In></Event></Events>)"}}, t::kNoIf},
      {"further children of In are ignored", {{kInButton, kInButton + "<Junk />"}}, nullptr},
      {"If renamed", {{R"(<If logic="or" />)", R"(<Iff logic="or" />)"}}, t::kNoIf},
      {"an element between If and Out", {{R"(<If logic="or" />)", R"(<If logic="or" /><Other />)"}}, t::kNoOut},
      {"Out without children", {{"</Events>", kExtraEvent + "<Out /></Event></Events>"}}, t::kBadOutput},
      {"Out with an unknown child", {{"</Events>", kExtraEvent + "<Out><Joystick /></Out></Event></Events>"}},
       t::kBadOutput},

      // GlobalArg
      {"char_genrate without digits", {{R"(char_genrate="1")", R"(char_genrate="a1")"}}, t::kCharGenrate,
       [](const Snapshot& s) { EXPECT_EQ(s.keyboard_layout, ""); }},
      {"keyboard_layout empty", {{R"(keyboard_layout="en-US")", R"(keyboard_layout="")"}}, t::kKeyboardLayout,
       [](const Snapshot& s) { EXPECT_EQ(s.char_genrate, 1u); }},
      {"keyboard_layout missing", {{R"( keyboard_layout="en-US")", ""}}, t::kKeyboardLayout},
      {"pulse_duration missing", {{R"( pulse_duration="80")", ""}}, t::kPulseDuration,
       [](const Snapshot& s) {
         // GlobalArg attributes stored before the refusal stay in the store, while Devices has not
         // been reached, so the list of devices is still empty.
         EXPECT_EQ(s.char_genrate, 1u);
         EXPECT_EQ(s.keyboard_layout, "en-US");
         EXPECT_TRUE(s.devices.empty());
       }},
      {"pulse_duration with blanks, a sign and a tail", {{R"(pulse_duration="80")", R"(pulse_duration=" +80ms")"}},
       nullptr, [](const Snapshot& s) { EXPECT_EQ(s.pulse_duration, 80u); }},
      {"mouse_sensitivity without digits", {{R"(mouse_sensitivity="5")", R"(mouse_sensitivity="five")"}},
       t::kMouseSensitivity, [](const Snapshot& s) { EXPECT_EQ(s.pulse_duration, 80u); }},
      {"mouse_sensitivity minus one", {{R"(mouse_sensitivity="5")", R"(mouse_sensitivity="-1")"}}, nullptr,
       [](const Snapshot& s) { EXPECT_EQ(s.mouse_sensitivity, 4294967295u); }},
      {"flight_platform and aircraft_name missing",
       {{R"( flight_platform="DCS")", ""}, {R"( aircraft_name="F/A-18C 大黄蜂")", ""}}, nullptr,
       [](const Snapshot& s) { EXPECT_EQ(s.flight_platform + s.aircraft_name, ""); }},

      // Device
      {"third device path empty", {{kThirdPath, R"(path="" old=")" + kThirdPath.substr(6)}}, t::kDevicePath,
       [](const Snapshot& s) {
         // The first two devices and all of GlobalArg are kept; the third device is refused, so
         // the reader never gets to the Mapping.
         EXPECT_EQ(s.keyboard_layout, "en-US");
         EXPECT_EQ(s.mouse_sensitivity, 5u);
         ASSERT_EQ(s.devices.size(), 2u);
         EXPECT_EQ(s.devices[1].product_name, "Vorn Throttle");
         EXPECT_TRUE(s.maps.empty());
       }},
      {"device path missing", {{kThirdPath, "route" + kThirdPath.substr(4)}}, t::kDevicePath},
      {"device_id without digits", {{R"(<Device device_id="1")", R"(<Device device_id="one")"}}, t::kDeviceId},
      {"device_id missing", {{R"(<Device device_id="1" )", "<Device "}}, t::kDeviceId},
      {"vid empty", {{R"(vid="1118")", R"(vid="")"}}, t::kDeviceVid},
      {"pid a lone sign", {{R"(pid="654")", R"(pid="-")"}}, t::kDevicePid},
      {"device names missing", {{R"( vendor_name="" product_name="")", ""}}, nullptr},

      // Mapping/Axis
      {"axis device undeclared",
       {{R"(<Axis device_id="2" index="0" event_name="俯仰")", R"(<Axis device_id="9" index="0" event_name="俯仰")"}},
       t::kAxisDeviceMissing, [](const Snapshot& s) { EXPECT_EQ(s.maps.size(), 3u); }},
      {"axis device_id without digits",
       {{R"(<Axis device_id="2" index="0" event_name="俯仰")", R"(<Axis device_id="x" index="0" event_name="俯仰")"}},
       t::kAxisDeviceId},
      {"axis index with a tail", {{R"(index="1" event_name="Roll")", R"(index="7abc" event_name="Roll")"}}, nullptr,
       [](const Snapshot& s) { EXPECT_EQ(s.maps[1].index, 7u); }},
      {"axis index minus one", {{R"(index="1" event_name="Roll")", R"(index="-1" event_name="Roll")"}}, nullptr,
       [](const Snapshot& s) { EXPECT_EQ(s.maps[1].index, 4294967295u); }},
      {"axis index empty", {{R"(index="1" event_name="Roll")", R"(index="" event_name="Roll")"}}, t::kAxisIndex},
      {"axis v_index", {{R"(v_index="2" curve_type="S")", R"(v_index="" curve_type="S")"}}, t::kAxisVIndex},
      {"axis v_device_id", {{R"(v_device_id="1" v_index="2")", R"(v_device_id="v" v_index="2")"}}, t::kAxisVDeviceId},
      {"axis curve_type empty",
       {{R"(curve_type="S" is_reversed="false" rotate_group="0")", R"(curve_type="" is_reversed="false" rotate_group="0")"}},
       t::kAxisCurveType},
      {"is_reversed empty", {{R"(is_reversed="false" rotate_group="0")", R"(is_reversed="" rotate_group="0")"}},
       t::kAxisIsReversed},
      {"is_reversed another word", {{R"(is_reversed="false" rotate_group="0")", R"(is_reversed="yes" rotate_group="0")"}},
       t::kAxisIsReversed},
      {"is_reversed in capitals", {{R"(is_reversed="false" rotate_group="0")", R"(is_reversed="TRUE" rotate_group="0")"}},
       t::kAxisIsReversed},
      {"is_reversed missing", {{R"( is_reversed="false" rotate_group="0")", R"( rotate_group="0")"}},
       t::kAxisIsReversed},
      {"rotate_group", {{R"(rotate_group="0" rotate="0")", R"(rotate_group="g" rotate="0")"}}, t::kAxisRotateGroup},
      {"rotate", {{R"(rotate="0" lower="-5")", R"(rotate="" lower="-5")"}}, t::kAxisRotate},
      {"lower", {{R"(lower="-5")", R"(lower="low")"}}, t::kAxisLower},
      {"center_lower", {{R"(center_lower="40")", R"(center_lower="?")"}}, t::kAxisCenterLower},
      {"center_upper", {{R"(center_upper="60")", R"(center_upper="")"}}, t::kAxisCenterUpper},
      {"upper", {{R"( upper="105")", R"( upper="+")"}}, t::kAxisUpper},
      {"zoom", {{R"(zoom="10")", R"(zoom="z")"}}, t::kAxisZoom},
      {"curve", {{R"(curve="-18")", R"(curve="- 18")"}}, t::kAxisCurve},
      {"x_pos", {{R"(x_pos="1")", R"(x_pos="")"}}, t::kAxisXPos},
      {"y_pos", {{R"(y_pos="99")", R"(y_pos="y")"}}, t::kAxisYPos},
      {"a third member of a rotation group",
       {{R"(rotate_group="0" rotate="0" lower="-5")", R"(rotate_group="1" rotate="-30" lower="-5")"}},
       t::kRotationGroup,
       [](const Snapshot& s) {
         // The rotation-group check runs only after all five Axis maps are read, and before any
         // event is read.
         EXPECT_EQ(s.maps.size(), 5u);
         EXPECT_TRUE(s.axisEvents.empty());
       }},
      {"a lone member of a rotation group",
       {{R"(v_index="4" curve_type="J" is_reversed="true" rotate_group="2")",
         R"(v_index="4" curve_type="J" is_reversed="true" rotate_group="3")"}},
       t::kRotationGroup},
      {"a rotation group with different angles",
       {{R"(rotate_group="1" rotate="-30" lower="0" center_lower="0")",
         R"(rotate_group="1" rotate="-31" lower="0" center_lower="0")"}},
       t::kRotationGroup},

      // In
      {"In Axis device_id", {{kInAxis, With(kInAxis, R"(device_id="0")", R"(device_id="d")")}}, t::kInAxis.device_id},
      {"In Axis device undeclared", {{kInAxis, With(kInAxis, R"(device_id="0")", R"(device_id="3")")}},
       t::kInAxis.device_missing},
      {"In Axis index", {{kInAxis, With(kInAxis, R"(index="2")", R"(index="")")}}, t::kInAxis.index},
      {"In Axis range empty", {{kInAxis, With(kInAxis, "1000,60000", "")}}, t::kInAxis.range},
      {"In Axis range missing", {{kInAxis, With(kInAxis, R"( range="1000,60000")", "")}}, t::kInAxis.range},
      {"In Axis range of one number", {{kInAxis, With(kInAxis, "1000,60000", "1000")}}, t::kInAxis.range_count},
      {"In Axis range of three numbers", {{kInAxis, With(kInAxis, "1000,60000", "1,2,3")}}, t::kInAxis.range_count},
      {"In Axis range a lone comma", {{kInAxis, With(kInAxis, "1000,60000", ",")}}, nullptr,
       [](const Snapshot& s) {
         // A lone comma gives two empty numbers, which are read as 0. An empty range as a whole is
         // refused (see "In Axis range empty").
         EXPECT_EQ(s.axisEvents[0].Min, 0u);
         EXPECT_EQ(s.axisEvents[0].Max, 0u);
       }},
      {"In Axis range with blanks", {{kInAxis, With(kInAxis, "1000,60000", " 10, 20")}}, nullptr,
       [](const Snapshot& s) {
         // Blanks before each number are accepted; " 10, 20" reads as 10 and 20.
         EXPECT_EQ(s.axisEvents[0].Min, 10u);
         EXPECT_EQ(s.axisEvents[0].Max, 20u);
       }},
      {"In Button device_id", {{kInButton, With(kInButton, R"(device_id="1")", R"(device_id="b")")}},
       t::kInButton.device_id},
      {"In Button device undeclared", {{kInButton, With(kInButton, R"(device_id="1")", R"(device_id="4")")}},
       t::kInButton.device_missing, [](const Snapshot& s) { EXPECT_TRUE(s.buttonEvents.empty()); }},
      {"In Button index", {{kInButton, With(kInButton, R"( index="5")", "")}}, t::kInButton.index},
      {"In Cap device_id", {{kInCap, With(kInCap, R"(device_id="2")", R"(device_id="")")}}, t::kInCap.device_id},
      {"In Cap device undeclared", {{kInCap, With(kInCap, R"(device_id="2")", R"(device_id="5")")}},
       t::kInCap.device_missing},
      {"In Cap index", {{kInCap, With(kInCap, R"(index="0")", R"(index="i")")}}, t::kInCap.index},
      {"In Cap range empty", {{kInCap, With(kInCap, "4294967295,4294967295", "")}}, t::kInCap.range},
      {"In Cap range of one number", {{kInCap, With(kInCap, "4294967295,4294967295", "4294967295")}},
       t::kInCap.range_count},
      {"In Cap range beyond the int range", {{kInCap, With(kInCap, "4294967295,4294967295", "-1,99999999999")}},
       nullptr,
       [](const Snapshot& s) {
         // Both out-of-range numbers are expected to come back as 4294967295, the unsigned form of
         // -1.
         EXPECT_EQ(s.capEvents[0].Min, 4294967295u);
         EXPECT_EQ(s.capEvents[0].Max, 4294967295u);
       }},
      {"In Cap range below the int range", {{kInCap, With(kInCap, "4294967295,4294967295", "-3000000000,7")}},
       nullptr, [](const Snapshot& s) { EXPECT_EQ(s.capEvents[0].Min, 2147483648u); }},

      // If
      {"If without logic and without children", {{R"(<If logic="or" />)", "<If />"}}, t::kLogic},
      {"If logic another word", {{R"(<If logic="or">)", R"(<If logic="xor">)"}}, t::kLogic,
       [](const Snapshot& s) {
         // The refused If belongs to an event after both Button events, so those two stay stored
         // and no Cap event has been reached.
         EXPECT_EQ(s.buttonEvents.size(), 2u);
         EXPECT_TRUE(s.capEvents.empty());
       }},
      {"If logic in capitals", {{R"(<If logic="or">)", R"(<If logic="OR">)"}}, t::kLogic},
      {"If Axis device_id", {{kIfAxis, With(kIfAxis, R"(device_id="1")", R"(device_id="a")")}}, t::kIfAxis.device_id},
      {"If Axis device undeclared", {{kIfAxis, With(kIfAxis, R"(device_id="1")", R"(device_id="5")")}},
       t::kIfAxis.device_missing},
      {"If Axis index", {{kIfAxis, With(kIfAxis, R"(index="0")", R"(index="")")}}, t::kIfAxis.index},
      {"If Axis range empty", {{kIfAxis, With(kIfAxis, "0,100,200,300", "")}}, t::kIfAxis.range},
      {"If Axis range of three numbers", {{kIfAxis, With(kIfAxis, "0,100,200,300", "0,100,200")}},
       t::kIfAxis.range_count},
      {"If Button device_id", {{kIfButton, With(kIfButton, R"(device_id="1")", R"(device_id="-")")}},
       t::kIfButton.device_id},
      {"If Button device undeclared", {{kIfButton, With(kIfButton, R"(device_id="1")", R"(device_id="6")")}},
       t::kIfButton.device_missing},
      {"If Button index", {{kIfButton, With(kIfButton, R"(index="3")", R"(index="x")")}}, t::kIfButton.index},
      {"If Button state empty", {{kIfButton, With(kIfButton, "press", "")}}, t::kIfButton.state},
      {"If Button state another word", {{kIfButton, With(kIfButton, "press", "down")}}, t::kIfButton.state},
      {"If Button state missing", {{kIfButton, With(kIfButton, R"( state="press")", "")}}, t::kIfButton.state},
      {"If Cap device_id", {{kIfCap, With(kIfCap, R"(device_id="2")", R"(device_id="c")")}}, t::kIfCap.device_id},
      {"If Cap device undeclared", {{kIfCap, With(kIfCap, R"(device_id="2")", R"(device_id="3")")}},
       t::kIfCap.device_missing},
      {"If Cap index", {{kIfCap, With(kIfCap, R"(index="0")", R"(index="")")}}, t::kIfCap.index},
      {"If Cap range missing", {{kIfCap, With(kIfCap, R"( range="0,4500")", "")}}, t::kIfCap.range},
      {"If Cap range with a trailing comma", {{kIfCap, With(kIfCap, "0,4500", "0,4500,")}}, t::kIfCap.range_count},
      {"a Key condition", {{kIfCap, kIfCap + "<Key />"}}, t::kBadCondition},

      // Out: the common head
      {"Out Axis initial_time", {{kFlapsHead, With(kFlapsHead, R"(initial_time="0")", R"(initial_time="t")")}},
       t::kOutInitialTime},
      {"Out Axis final_time missing", {{kFlapsHead, With(kFlapsHead, R"( final_time="0")", "")}}, t::kOutFinalTime},
      {"Out Axis order", {{kFlapsHead, With(kFlapsHead, R"(order="0")", R"(order="")")}}, t::kOutAxis.order},
      {"Out Axis delay", {{kFlapsHead, With(kFlapsHead, R"(delay="0")", R"(delay="d")")}}, t::kOutAxis.delay},
      {"Out Button initial_time missing",
       {{R"(event_name="fire" comment="" initial_time="0")", R"(event_name="fire" comment="")"}}, t::kOutInitialTime},
      {"Out Button order", {{R"(final_time="0" order="0" delay="0" v_device_id="1" v_index="127")",
                             R"(final_time="0" order="o" delay="0" v_device_id="1" v_index="127")"}},
       t::kOutButton.order},
      {"Out Button delay", {{R"(delay="0" v_device_id="1" v_index="127")", R"(delay="" v_device_id="1" v_index="127")"}},
       t::kOutButton.delay},
      {"Out Cap order", {{R"(order="0" delay="0" v_device_id="1" v_index="3")", R"(order="x" delay="0" v_device_id="1" v_index="3")"}},
       t::kOutCap.order},
      {"Out Cap delay", {{R"(delay="0" v_device_id="1" v_index="3")", R"(delay="x" v_device_id="1" v_index="3")"}},
       t::kOutCap.delay},
      {"Out Key final_time", {{R"(event_name="ctrl" comment="" initial_time="0" final_time="0")",
                               R"(event_name="ctrl" comment="" initial_time="0" final_time="f")"}},
       t::kOutFinalTime},
      {"Out Key order", {{R"(order="0" delay="0" v_name="LCtrl")", R"(order="" delay="0" v_name="LCtrl")"}}, t::kOutKey.order},
      {"Out Key delay", {{R"(delay="0" v_name="LCtrl")", R"(delay="?" v_name="LCtrl")"}}, t::kOutKey.delay},
      {"Out Mouse order", {{R"(order="0" delay="0" v_name="left")", R"(order="-" delay="0" v_name="left")"}},
       t::kOutMouse.order},
      {"Out Mouse delay", {{R"(delay="0" v_name="left")", R"(delay="" v_name="left")"}}, t::kOutMouse.delay},
      {"Out Led order", {{R"(order="1" delay="50")", R"(order="one" delay="50")"}}, t::kOutLed.order},
      {"Out Led delay", {{R"(delay="50")", R"(delay="")"}}, t::kOutLed.delay},
      {"output names and comments missing", {{R"(event_name="flaps up" comment="" )", ""}}, nullptr},

      // Out/Axis
      {"Out Axis v_index", {{R"(v_index="5")", R"(v_index="v")"}}, t::kOutAxis.v_index},
      {"Out Axis v_device_id", {{R"(v_device_id="0" v_index="5")", R"(v_device_id="" v_index="5")"}},
       t::kOutAxis.v_device_id},
      {"Out Axis relative with a target", {{R"(acceleration="5" target_val="")", R"(acceleration="5" target_val="9")"}},
       t::kOutAxis.value},
      {"Out Axis direction another sign", {{R"(direction="+" initial_velocity="10")", R"(direction="up" initial_velocity="10")"}},
       t::kOutAxis.direction},
      {"Out Axis initial_velocity", {{R"(initial_velocity="10")", R"(initial_velocity="x")"}}, t::kOutAxis.initial_velocity},
      {"Out Axis final_velocity", {{R"(final_velocity="100")", R"(final_velocity="x")"}}, t::kOutAxis.final_velocity},
      {"Out Axis acceleration", {{R"(acceleration="5" target_val="")", R"(acceleration="a" target_val="")"}},
       t::kOutAxis.acceleration},
      {"Out Axis three of the four motion values", {{R"(initial_velocity="10")", R"(initial_velocity="")"}},
       t::kOutAxis.value},
      {"Out Axis target without digits", {{R"(target_val="32768")", R"(target_val="t")"}}, t::kOutAxis.target_val},
      {"Out Axis without any value", {{R"(target_val="32768")", R"(target_val="")"}}, t::kOutAxis.value},
      {"Out Axis target with the motion attributes missing",
       {{R"(v_index="6" direction="" initial_velocity="" final_velocity="" acceleration="" )", R"(v_index="6" )"}},
       nullptr, [](const Snapshot& s) { EXPECT_EQ(s.axisEvents[0].V_OutA[1].target_val, 32768u); }},

      // Out/Button, Out/Cap, Out/Key
      {"Out Button v_index", {{R"(v_index="127")", R"(v_index="x")"}}, t::kOutButton.v_index},
      {"Out Button v_device_id", {{R"(v_device_id="1" v_index="127")", R"(v_device_id="" v_index="127")"}},
       t::kOutButton.v_device_id},
      {"Out Button way empty", {{R"(v_index="127" way="press")", R"(v_index="127" way="")"}}, t::kOutButton.way},
      {"Out Cap v_index", {{R"(v_index="3" target_val="4500")", R"(v_index="" target_val="4500")"}}, t::kOutCap.v_index},
      {"Out Cap v_device_id", {{R"(v_device_id="1" v_index="3" target_val)", R"(v_device_id="x" v_index="3" target_val)"}},
       t::kOutCap.v_device_id},
      {"Out Cap target_val", {{R"(target_val="4500")", R"(target_val="")"}}, t::kOutCap.target_val},
      {"Out Cap way empty", {{R"(way="hold")", R"(way="")"}}, t::kOutCap.way},
      {"Out Key v_name empty", {{R"(v_name="LCtrl")", R"(v_name="")"}}, t::kOutKey.v_name},
      {"Out Key v_usb_code", {{R"(v_usb_code="224")", R"(v_usb_code="k")"}}, t::kOutKey.v_usb_code},
      {"Out Key way missing", {{R"( way="pulse")", ""}}, t::kOutKey.way},

      // Out/Mouse
      {"Out Mouse v_name empty", {{R"(v_name="left")", R"(v_name="")"}}, t::kOutMouse.v_name},
      {"Out Mouse with none of the six values", {{R"(target_val="" way="press")", R"(target_val="" way="")"}},
       t::kOutMouse.value},
      {"Out Mouse button with a target", {{R"(target_val="" way="press")", R"(target_val="1" way="press")"}},
       t::kOutMouse.value},
      {"Out Mouse motion with a way", {{R"(acceleration="2" target_val="" way="")", R"(acceleration="2" target_val="" way="hold")"}},
       t::kOutMouse.value},
      {"Out Mouse direction", {{R"(v_name="x" direction="+")", R"(v_name="x" direction="0")"}}, t::kOutMouse.direction},
      {"Out Mouse initial_velocity", {{R"(initial_velocity="4")", R"(initial_velocity="?")"}}, t::kOutMouse.initial_velocity},
      {"Out Mouse final_velocity empty", {{R"(final_velocity="40")", R"(final_velocity="")"}}, t::kOutMouse.value},
      {"Out Mouse final_velocity without digits", {{R"(final_velocity="40")", R"(final_velocity="f")"}},
       t::kOutMouse.final_velocity},
      {"Out Mouse acceleration", {{R"(acceleration="2")", R"(acceleration="a")"}}, t::kOutMouse.acceleration},
      {"Out Mouse target without digits", {{R"(target_val="4294967295" way="")", R"(target_val="w" way="")"}},
       t::kOutMouse.target_val},
      {"Out Mouse target with a way", {{R"(target_val="4294967295" way="")", R"(target_val="4294967295" way="hold")"}},
       t::kOutMouse.value},

      // Out/Led
      {"Out Led device_id", {{R"(delay="50" device_id="2")", R"(delay="50" device_id="l")"}}, t::kOutLed.device_id},
      {"Out Led device undeclared", {{R"(delay="50" device_id="2")", R"(delay="50" device_id="8")"}},
       t::kOutLed.device_missing},
      {"Out Led index", {{R"(device_id="2" index="1" direction="-")", R"(device_id="2" index="" direction="-")"}},
       t::kOutLed.index},
      {"Out Led direction", {{R"(direction="-" initial_velocity="1")", R"(direction="+-" initial_velocity="1")"}},
       t::kOutLed.direction},
      {"Out Led initial_velocity", {{R"(initial_velocity="1" final_velocity="2")", R"(initial_velocity="x" final_velocity="2")"}},
       t::kOutLed.initial_velocity},
      {"Out Led final_velocity", {{R"(final_velocity="2" acceleration="3")", R"(final_velocity="x" acceleration="3")"}},
       t::kOutLed.final_velocity},
      {"Out Led acceleration", {{R"(acceleration="3")", R"(acceleration="-")"}}, t::kOutLed.acceleration},
      {"Out Led target without digits", {{R"(target_val="1")", R"(target_val="on")"}}, t::kOutLed.target_val},
      {"Out Led without any value", {{R"(target_val="1")", R"(target_val="")"}}, t::kOutLed.value,
       [](const Snapshot& s) { EXPECT_TRUE(s.axisEvents.empty()); }},
  };
  return table;
}

// Gives each test its own scratch directory; dir_.File(name) is where copies and captured output
// are written.
class ReaderMutation : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// One store object serves every load in both code pages. Each result therefore also shows that a
// failed load leaves nothing behind that changes the next one.
TEST_F(ReaderMutation, EachCopyGivesItsResultAndMessage) {
  MapConfig& store = *NewMapConfig();
  // The same file is overwritten for each row.
  std::string path = dir_.File("copy.xml");
  // The whole table runs twice, once for each active code page set by CodePageScope.
  for (CodePage cp : {CodePage::Utf8, CodePage::Gbk}) {
    CodePageScope scope(cp);
    for (const Mutation& m : Mutations()) {
      // The trace names the row, and marks the GBK pass, so a failure points to one row in one
      // code page.
      SCOPED_TRACE(std::string(m.name) + (cp == CodePage::Gbk ? " (GBK)" : ""));
      WriteBytes(path, Apply(m.edits));
      int result = store.LoadMapConfig(path);
      if (m.message) {
        EXPECT_EQ(result, -1);
        // The store's own error text is compared with the message converted by Utf8ToAnsi for the
        // active code page, while LastError() must still match the UTF-8 text.
        EXPECT_EQ(store.GetLastError(), Utf8ToAnsi(m.message));
        EXPECT_EQ(LastError(), m.message);
      } else {
        // On an unexpected failure, LastError() is printed to show why the load was refused.
        EXPECT_EQ(result, 0) << LastError();
      }
      // Runs after success as well as after failure, on a snapshot taken from the same reused
      // store.
      if (m.check) m.check(Take());
    }
  }
}

// The tool's standard error without the warnings of a file that loaded (the fixture's values
// lie at the edges on purpose).
std::string WithoutWarnings(const std::string& text) {
  // Copies each line of text that is whole and ends in a newline, unless it contains ": warning:
  // ".
  std::string kept;
  size_t start = 0;
  // find(": warning: ", start) returns npos or a position past end when the marker is not on this
  // line. Either way it is greater than end, so the line is kept. For "f: warning: w\nerr\n" the
  // result is "err\n".
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (text.find(": warning: ", start) > end) kept += text.substr(start, end + 1 - start);
  // A last line without a newline is appended as it is, without the warning check.
  return kept + text.substr(start);
}

// Runs the mapconfig-check tool from VORN_BIN through the shell on four rows: two refusals in
// Information, one late refusal in an Out/Led output, and one copy that loads.
TEST_F(ReaderMutation, MessagesReachTheToolInUtf8) {
  std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  std::string path = dir_.File("copy.xml");
  for (const char* name : {"version differs", "pulse_duration with blanks, a sign and a tail",
                           "third device path empty", "Out Led without any value"}) {
    const Mutation* m = nullptr;
    // There is no break, so if two rows shared a name the last one would be used.
    for (const Mutation& candidate : Mutations())
      if (std::strcmp(candidate.name, name) == 0) m = &candidate;
    // Stops the test when a name here no longer matches a table row.
    ASSERT_NE(m, nullptr) << name;
    SCOPED_TRACE(m->name);
    // Written once per row and checked under both environment settings below.
    WriteBytes(path, Apply(m->edits));
    std::string out = dir_.File("out.txt");
    // The second run prefixes the command with a VORN_ANSI_CODEPAGE assignment, which the shell
    // puts into the tool's environment for that one command only. The message must come out in
    // UTF-8 either way.
    for (const char* setting : {"", "VORN_ANSI_CODEPAGE=936 "}) {
      // Standard error goes to out.txt and standard output is thrown away, so only the tool's
      // messages are compared.
      int status = std::system((setting + tool + " " + path + " 2>" + out + " >/dev/null").c_str());
      // The tool's exit code mirrors the row: 1 when a message is expected, 0 when the copy loads.
      EXPECT_EQ(WEXITSTATUS(status), m->message ? 1 : 0) << setting;
      // Warning lines are removed first; the copy that loads may still produce warnings, and it
      // must produce nothing else.
      const std::string text = WithoutWarnings(ReadBytes(out));
      // If the output has no newline, find returns npos and npos + 1 wraps to 0, so the empty
      // prefix fails the comparison.
      if (m->message)  // the text first, then a line that says where
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), std::string(m->message) + "\n") << setting;
      else
        EXPECT_EQ(text, "") << setting;
    }
  }
}

// What mapconfig-check prints after the text: the file, the line, the element with its
// position, the attribute and value refused, and what was expected.
TEST_F(ReaderMutation, TheToolSaysWhereEachRefusalWasFound) {
  // 41 bytes of x. In UTF-8 each é takes two bytes, so nine é give a 59-byte value and ten give 61
  // bytes. The tool is expected to print nine of them and then "...", so no é is split.
  const std::string wide(41, 'x');
  // Like Mutation, but also has the exact second line the tool must print. Element positions in
  // brackets count from 1: the event appended after the fixture's four is Event[5].
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    const char* message;
    std::string where;  // after "copy.xml:"
  } cases[] = {
      {"a misspelled axis map", {{R"(<Axis device_id="1" index="2")", R"(<Axsi device_id="1" index="2")"}},
       t::kNoEvents, "15: Mapping/Axsi: unexpected <Axsi>, expected Axis or Events"},
      {"a misspelled output", {{R"(<Button event_name="fire")", R"(<Buton event_name="fire")"}}, t::kBadOutput,
       "41: Mapping/Events/Event[2]/Out/Buton: unexpected <Buton>, expected an output: Axis, Button, Cap, Key, "
       "Mouse or Led"},
      {"an output list without outputs", {{"</Events>", kExtraEvent + "<Out /></Event></Events>"}}, t::kBadOutput,
       "73: Mapping/Events/Event[5]/Out: expected an output: Axis, Button, Cap, Key, Mouse or Led, found none"},
      {"Root renamed", {{"<Root>", "<Base>"}, {"</Root>", "</Base>"}}, t::kNoRoot,
       "2: Base: unexpected <Base>, expected Root"},
      {"an undeclared device",
       {{R"(<Axis device_id="2" index="0" event_name="俯仰")", R"(<Axis device_id="9" index="0" event_name="俯仰")"}},
       t::kAxisDeviceMissing, R"(16: Mapping/Axis[4]: device_id="9": no Device declares device_id 9)"},
      {"a word of neither kind", {{R"(is_reversed="false" rotate_group="0")", R"(is_reversed="yes" rotate_group="0")"}},
       t::kAxisIsReversed, R"(15: Mapping/Axis[3]: is_reversed="yes": expected "true" or "false")"},
      {"a missing attribute", {{kInButton, With(kInButton, R"( index="5")", "")}}, t::kInButton.index,
       "37: Mapping/Events/Event[2]/In/Button: index missing: expected a whole number"},
      {"an empty attribute", {{kThirdPath, R"(path="" old=")" + kThirdPath.substr(6)}}, t::kDevicePath,
       R"(9: Information/Devices/Device[3]: path="": must not be empty)"},
      {"a value form", {{R"(target_val="1")", R"(target_val="")"}}, t::kOutLed.value,
       R"(32: Mapping/Events/Event[1]/Out/Led[2]: direction="" initial_velocity="" final_velocity="" )"
       R"(acceleration="" target_val="" (expected the first four for a motion or target_val alone))"},
      {"a rotation group",
       {{R"(rotate_group="1" rotate="-30" lower="0" center_lower="0")", R"(rotate_group="1" rotate="-31" lower="0" center_lower="0")"}},
       t::kRotationGroup, "12: Mapping: rotate_group 1 has 2 axis maps (rotate -30, -31), expected two with equal rotate"},
      {"a range", {{kIfCap, With(kIfCap, "0,4500", "0,4500,")}}, t::kIfCap.range_count,
       R"(26: Mapping/Events/Event[1]/If/Cap: range="0,4500,": 3 numbers, expected pairs (MIN,MAX,...))"},
      {"the version", {{"v1.0.0.1", "v1.0.0.2"}}, t::kBadVersion,
       R"(4: Information/File: version="v1.0.0.2": expected "v1.0.0.1")"},
      {"a long value, cut between characters",
       {{R"(v_index="127")", R"(v_index=")" + wide + "ééééééééé" + R"(")"}}, t::kOutButton.v_index,
       "41: Mapping/Events/Event[2]/Out/Button: v_index=\"" + wide + "ééééééééé\": expected a whole number"},
      {"a value longer still",
       {{R"(v_index="127")", R"(v_index=")" + wide + "éééééééééé" + R"(")"}}, t::kOutButton.v_index,
       "41: Mapping/Events/Event[2]/Out/Button: v_index=\"" + wide + "ééééééééé...\": expected a whole number"},
  };
  // The same tool and files as in the test above.
  const std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  const std::string path = dir_.File("copy.xml"), out = dir_.File("out.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is applied to a fresh fixture copy, then the tool is run on it.
    WriteBytes(path, Apply(c.edits));
    int status = std::system((tool + " " + path + " 2>" + out + " >/dev/null").c_str());
    // A tool killed by a signal counts as -1, so it cannot pass as a refusal.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    // The whole output must be exactly two lines, the message and then the path, a colon and the
    // place. Unlike the test above, no warning lines are removed, so any extra line fails the
    // case.
    EXPECT_EQ(ReadBytes(out), std::string(c.message) + "\n" + path + ":" + c.where + "\n");
  }

  // A file that does not open says why; one that does not parse, on which line.
  std::system((tool + " " + dir_.File("none.xml") + " 2>" + out + " >/dev/null").c_str());
  // A missing file gives two lines. The first is the path directly followed by the fixed
  // open-failure text. The second is the path, a colon and the system's reason.
  EXPECT_EQ(ReadBytes(out), dir_.File("none.xml") + "打开失败!Failed to open file\n" + dir_.File("none.xml") +
                                ": No such file or directory\n");
  // The File start tag on the third line is never closed, so the XML does not parse. The tool must
  // name the line where parsing stopped, here the fourth.
  WriteBytes(path, "<Root>\n<Information>\n<File version='v1.0.0.1'\n<GlobalArg/>");
  std::system((tool + " " + path + " 2>" + out + " >/dev/null").c_str());
  const std::string text = ReadBytes(out);
  // The leading newline requires the location to appear on a line after the first one, as the
  // second line of the report.
  EXPECT_NE(text.find("\n" + path + ":4\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn::mapconfig::test
