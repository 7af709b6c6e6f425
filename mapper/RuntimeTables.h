// The runtime tables of a mapping run: one record per physical input carrying the items
// that read it, one record per output target, and the descriptors that tell the input
// callback which field of a joystick state feeds which input record. All of them belong to
// the engine and are used only with its engine lock held.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "MappingRecords.h"
#include "korvan_j_curve.h"

namespace vorn {

struct OrderState {
  int step = 0;
  std::vector<int> orders;  // distinct nonzero orders of the event's outputs, ascending
};

using TimeMap = std::unordered_map<int, uint32_t>;  // event index → clock value
using OrderMap = std::unordered_map<int, OrderState>;

struct AxisInputState;
struct ButtonInputState;
struct HatInputState;

// The records an event's conditions read, in the order of its IfAxis, IfButton and IfCap
// items, as the evaluator found them by key (EventEvaluator.cpp).
struct ConditionInputs {
  uint64_t generation = 0;  // the evaluator's generation they were found in; 0: not yet
  std::vector<const AxisInputState*> axes;
  std::vector<const ButtonInputState*> buttons;
  std::vector<const HatInputState*> hats;
};

// One ConditionInputs per event of a record. A copy starts empty, since the records it
// names belong to the tables it was made from.
struct ConditionCache {
  std::vector<ConditionInputs> events;

  ConditionCache() = default;
  ConditionCache(const ConditionCache&) {}
  ConditionCache& operator=(const ConditionCache&) {
    events.clear();
    return *this;
  }
};

struct AxisInputState {
  int change_count = 0;
  uint32_t previous_value = 0;
  uint32_t current_value = 0;
  uint32_t change_time = 0;
  uint32_t rotate_group = 0;
  uint32_t rotated_value = 0;
  std::vector<AxisMap> axis_maps;
  std::optional<FittedSplineCurve> fitted_curve;  // the "J" curve last used by the evaluator
  std::vector<AxisEvent> events;
  TimeMap enter_times, leave_times;
  OrderMap order_states;
  ConditionCache conditions;
};

struct ButtonInputState {
  int change_count = 0;
  bool previous_pressed = false;
  bool current_pressed = false;
  uint32_t change_time = 0;
  std::vector<ButtonEvent> events;
  TimeMap press_times, release_times;
  OrderMap order_states;
  ConditionCache conditions;
};

struct HatInputState {
  int change_count = 0;
  uint32_t previous_value = 0;
  uint32_t current_value = 0;
  uint32_t change_time = 0;
  std::vector<CapEvent> events;
  TimeMap enter_times, leave_times;
  OrderMap order_states;
  ConditionCache conditions;
};

struct InputDescriptor {
  std::string device_path;
  int index = 0;
};

// One output target. state: 0..65535 for curve, axis and LED records, 0/1 for button and
// key records, hundredths of a degree or -1 for hats.
template <typename Item>
struct OutputState {
  int change_count = 0;
  int32_t state = 0;
  uint32_t due_time = 0;
  Item item{};
};

struct MouseOutputState {
  int change_count = 0;
  uint8_t button_state = 0;
  int32_t position = 0;
  uint32_t due_time = 0;
  OutMouse item{};
};

// Records are held in node-based maps: a reference to a record stays valid while others
// are added, which the rotation groups and the tasks rely on.
using RotationGroupTable = std::unordered_map<uint32_t, std::vector<AxisInputState*>>;
using AxisInputTable = std::unordered_map<std::string, AxisInputState>;
using ButtonInputTable = std::unordered_map<std::string, ButtonInputState>;
using HatInputTable = std::unordered_map<std::string, HatInputState>;
using CurveOutputTable = std::unordered_map<std::string, OutputState<AxisMap>>;
using AxisOutputTable = std::unordered_map<std::string, OutputState<OutAxis>>;
using ButtonOutputTable = std::unordered_map<std::string, OutputState<OutButton>>;
using HatOutputTable = std::unordered_map<std::string, OutputState<OutCap>>;
using KeyOutputTable = std::unordered_map<std::string, OutputState<OutKey>>;
using MouseOutputTable = std::unordered_map<std::string, MouseOutputState>;
using LedOutputTable = std::unordered_map<std::string, OutputState<OutLed>>;
using DescriptorTable = std::unordered_map<std::string, InputDescriptor>;

// A timed write of one output record: -1 while not yet due, 0 once it has run.
using MappingTask = std::function<int()>;
using TaskList = std::vector<MappingTask>;

// The settings the builder keeps for the run; only pulse_duration and devices are used.
struct RunSettings {
  unsigned char_genrate = 0;
  unsigned pulse_duration = 0;
  unsigned mouse_sensitivity = 0;
  std::string keyboard_layout;
  std::string flight_platform;
  std::string aircraft_name;
  std::vector<Device> devices;
};

struct OutputTables {
  CurveOutputTable curve;
  AxisOutputTable axis;
  ButtonOutputTable button;
  HatOutputTable hat;
  KeyOutputTable key;
  MouseOutputTable mouse;
  LedOutputTable led;
};

// The input records that one device's states feed, each with where its value lies in a
// state: a byte offset of the axis field, a button or a POV index; -1 where the index names
// nothing (the record reads 0 or released).
struct PathInputs {
  std::vector<std::pair<AxisInputState*, int>> axes;
  std::vector<std::pair<ButtonInputState*, int>> buttons;
  std::vector<std::pair<HatInputState*, int>> hats;
};

// The input callback's index from device path to the records of that path, made from the
// input and descriptor tables whenever they have grown (see InputFeed.h). A copy starts
// empty, since the records it names belong to the tables it was made from.
struct PathIndex {
  std::unordered_map<std::string, PathInputs> paths;
  bool made = false;
  std::array<size_t, 6> table_sizes{};  // the input and descriptor tables' sizes it was made from

  PathIndex() = default;
  PathIndex(const PathIndex&) {}
  PathIndex& operator=(const PathIndex&) {
    paths.clear();
    made = false;
    return *this;
  }
};

// What the evaluator keeps between cycles to tell whether the condition inputs it found are
// still the ones their keys name: the device paths the keys were made from.
struct EvaluatorMemo {
  std::vector<std::string> device_paths;
  uint64_t generation = 1;  // raised whenever the device paths change
};

struct RuntimeTables {
  RunSettings settings;
  RotationGroupTable rotation_groups;
  AxisInputTable axis_inputs;
  ButtonInputTable button_inputs;
  HatInputTable hat_inputs;
  DescriptorTable axis_descriptors;
  DescriptorTable button_descriptors;
  DescriptorTable hat_descriptors;
  OutputTables outputs;
  TaskList tasks;
  PathIndex path_index;
  EvaluatorMemo evaluator_memo;

  // Empties every table and the task list (each map back to a small bucket count).
  void Clear();

  // A copy of every setting and record to build into, its rotation groups pointing at its
  // own records. It has no tasks: a build makes none, and the running ones stay here.
  RuntimeTables CopyForBuild() const;
  // Takes over the records of built, a CopyForBuild of these tables that a build has added
  // to. Every record keeps its place, so the tasks and rotation groups that point at one
  // stay valid; the task list is kept.
  void Adopt(RuntimeTables&& built);
};

// Table keys: two parts joined by one blank, numbers in decimal.
std::string InputKey(const std::string& devicePath, unsigned index);
std::string TargetKey(unsigned vDeviceId, unsigned vIndex);

// The Device::path at a configuration position; "" for a position outside the list, so
// that an item naming no listed device keys on no real device.
const std::string& DevicePathAt(const std::vector<Device>& devices, unsigned deviceId);

}  // namespace vorn
