// The mapping file of the mapper runs in the tests and the latency benchmark: one stick
// (device 0) whose axis 0 goes through a curve to vJoy device 1's X, and whose button 1
// drives vJoy button 4 (v_index 3) and any further outputs.
#pragma once
#include <string>

namespace vorn::testing {

inline std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

struct StickMapping {
  std::string curve_type = "J";
  int curve = 0, x_pos = 50, y_pos = 25;
  std::string way = "hold";    // of the vJoy button
  std::string extra_outputs;   // further elements of the button event's <Out>, whole lines
  std::string aircraft = "test";
};

inline std::string StickMappingXml(const std::string& stickPath, const StickMapping& m = {}) {
  return R"(<?xml version="1.0" encoding="UTF-8" ?>
<Root>
    <Information>
        <File version="v1.0.0.1" />
        <GlobalArg char_genrate="1" keyboard_layout="en-US" pulse_duration="80" mouse_sensitivity="5" flight_platform="DCS" aircraft_name=")" +
         m.aircraft + R"(" />
        <Devices>
            <Device device_id="0" path=")" +
         XmlEscaped(stickPath) + R"(" vid="6699" pid="257" vendor_name="Brantel" product_name="stick" />
        </Devices>
    </Information>
    <Mapping>
        <Axis device_id="0" index="0" event_name="" comment="" v_device_id="0" v_index="0" curve_type=")" +
         m.curve_type +
         R"(" is_reversed="false" rotate_group="0" rotate="0" lower="0" center_lower="0" center_upper="0" upper="0" zoom="0" curve=")" +
         std::to_string(m.curve) + R"(" x_pos=")" + std::to_string(m.x_pos) + R"(" y_pos=")" + std::to_string(m.y_pos) +
         R"(" />
        <Events>
            <Event>
                <In>
                    <Button device_id="0" index="1" />
                </In>
                <If logic="or" />
                <Out>
                    <Button event_name="" comment="" initial_time="0" final_time="0" order="0" delay="0" v_device_id="0" v_index="3" way=")" +
         m.way + R"(" />
)" + m.extra_outputs +
         R"(                </Out>
            </Event>
        </Events>
    </Mapping>
</Root>
)";
}

}  // namespace vorn::testing
