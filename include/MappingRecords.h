// The records of a mapping configuration: plain values shared by the configuration store,
// mapper and the add-on. Every list keeps the order in which the file or the caller gave
// its items; copying a record copies every list it holds.
//
// A Device has no identifier field: every device_id below is a zero-based position in the
// configuration's device list. v_device_id counts vJoy devices from 0; v_index is the axis
// (0..7), button (0..127) or hat (0..3) on that vJoy device. Times are milliseconds.
#pragma once
#include <string>
#include <vector>

// One physical input device.
struct Device {
  std::string path;  // device path; mapper matches inputs by it
  unsigned vid = 0;
  unsigned pid = 0;
  std::string vendor_name;
  std::string product_name;
};

// One physical axis fed through a response curve to one vJoy axis.
struct AxisMap {
  unsigned device_id = 0;
  std::string event_name;
  std::string comment;
  unsigned index = 0;
  unsigned v_index = 0;
  unsigned v_device_id = 0;
  std::string curve_type;  // "S" power curve or "J" spline
  bool is_reversed = false;
  unsigned rotate_group = 0;  // 0: none; otherwise exactly two maps with equal rotate
  int rotate = 0;             // degrees
  int lower = 0;              // "S": zone limits in percent
  int center_lower = 0;
  int center_upper = 0;
  int upper = 0;
  int zoom = 0;   // "S": gain step
  int curve = 0;  // "S": curvature step
  int x_pos = 0;  // "J": middle spline point in percent
  int y_pos = 0;
};

// One inclusive range of input values.
struct RangePair {
  unsigned Min = 0;
  unsigned Max = 0;
};

// A condition on an axis: holds when the value lies in any of the ranges.
struct IfAxis {
  unsigned device_id = 0;
  unsigned index = 0;
  std::vector<RangePair> range;
};

// A condition on a button.
struct IfButton {
  unsigned device_id = 0;
  unsigned index = 0;
  bool state = false;  // true "press", false "release"
};

// A condition on a POV hat.
struct IfCap {
  unsigned device_id = 0;
  unsigned index = 0;
  std::vector<RangePair> range;
};

// Outputs. initial_time equal to final_time: the output acts at once; otherwise it acts at
// the end of a press (or of a stay in the trigger range) depending on its length. order 0:
// always; otherwise the output takes part in the event's order sequence.

// A vJoy axis output: relative (moves by a velocity) or set to target_val.
struct OutAxis {
  std::string event_name;
  std::string comment;
  unsigned initial_time = 0;
  unsigned final_time = 0;
  unsigned order = 0;
  unsigned delay = 0;
  unsigned v_index = 0;
  unsigned v_device_id = 0;
  bool is_relative = false;
  unsigned initial_velocity = 0;
  bool direction = false;  // true "+"
  unsigned final_velocity = 0;
  unsigned acceleration = 0;
  unsigned target_val = 0;
};

// A device LED output, with the forms of OutAxis.
struct OutLed {
  std::string event_name;
  std::string comment;
  unsigned initial_time = 0;
  unsigned final_time = 0;
  unsigned order = 0;
  unsigned delay = 0;
  unsigned device_id = 0;  // the device that carries the LED
  unsigned index = 0;      // LED number
  bool is_relative = false;
  unsigned initial_velocity = 0;
  bool direction = false;
  unsigned final_velocity = 0;
  unsigned acceleration = 0;
  unsigned target_val = 0;
};

// way is one of "press", "release", "hold", "hold_reversed", "pulse", "pulse_reversed".
struct OutButton {
  std::string event_name;
  std::string comment;
  unsigned initial_time = 0;
  unsigned final_time = 0;
  unsigned order = 0;
  unsigned delay = 0;
  unsigned v_index = 0;
  unsigned v_device_id = 0;
  std::string way;
};

struct OutCap {
  std::string event_name;
  std::string comment;
  unsigned initial_time = 0;
  unsigned final_time = 0;
  unsigned order = 0;
  unsigned delay = 0;
  unsigned v_index = 0;
  unsigned v_device_id = 0;
  unsigned target_val = 0;  // the POV value set
  std::string way;
};

struct OutKey {
  std::string event_name;
  std::string comment;
  unsigned initial_time = 0;
  unsigned final_time = 0;
  unsigned order = 0;
  unsigned delay = 0;
  std::string v_name;       // key name
  unsigned v_usb_code = 0;  // USB usage code
  std::string way;
};

// Three forms: button (is_button, way set), motion (is_relative, velocities set) and
// target (target_val set).
struct OutMouse {
  std::string event_name;
  std::string comment;
  unsigned initial_time = 0;
  unsigned final_time = 0;
  unsigned order = 0;
  unsigned delay = 0;
  std::string v_name;
  bool is_button = false;
  bool is_relative = false;
  unsigned initial_velocity = 0;
  bool direction = false;  // true "+"
  unsigned final_velocity = 0;
  unsigned acceleration = 0;
  unsigned target_val = 0;
  std::string way;
};

// An event triggered by an axis whose value enters [Min, Max].
struct AxisEvent {
  unsigned device_id = 0;
  unsigned index = 0;
  unsigned Min = 0;
  unsigned Max = 0;
  std::string logic;  // "and" or "or"
  std::vector<IfAxis> V_IfA;
  std::vector<IfButton> V_IfB;
  std::vector<IfCap> V_IfC;
  std::vector<OutAxis> V_OutA;
  std::vector<OutButton> V_OutB;
  std::vector<OutCap> V_OutC;
  std::vector<OutKey> V_OutK;
  std::vector<OutMouse> V_OutM;
  std::vector<OutLed> V_OutL;
};

// An event triggered by a button.
struct ButtonEvent {
  unsigned device_id = 0;
  unsigned index = 0;
  std::string logic;
  std::vector<IfAxis> V_IfA;
  std::vector<IfButton> V_IfB;
  std::vector<IfCap> V_IfC;
  std::vector<OutAxis> V_OutA;
  std::vector<OutButton> V_OutB;
  std::vector<OutCap> V_OutC;
  std::vector<OutKey> V_OutK;
  std::vector<OutMouse> V_OutM;
  std::vector<OutLed> V_OutL;
};

// An event triggered by a POV hat: the fields of AxisEvent, but a type of its own.
struct CapEvent {
  unsigned device_id = 0;
  unsigned index = 0;
  unsigned Min = 0;
  unsigned Max = 0;
  std::string logic;
  std::vector<IfAxis> V_IfA;
  std::vector<IfButton> V_IfB;
  std::vector<IfCap> V_IfC;
  std::vector<OutAxis> V_OutA;
  std::vector<OutButton> V_OutB;
  std::vector<OutCap> V_OutC;
  std::vector<OutKey> V_OutK;
  std::vector<OutMouse> V_OutM;
  std::vector<OutLed> V_OutL;
};
