#include "EventEvaluator.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

#include "Clock.h"
#include "MappingTasks.h"
#include "TableBuilder.h"
#include "korvan_j_curve.h"

namespace vorn {

namespace {

// The curve of an AxisMap at v, its "J" spline given by spline(x).
template <typename Spline>
std::optional<int32_t> Curved(const AxisMap& map, uint32_t v, Spline spline) {
  if (map.curve_type == "S") {
    double x = (static_cast<double>(v) - 32767) / 32767;
    double y = PowerCurve(x, map.curve, map.is_reversed, map.zoom, map.lower, map.center_lower, map.center_upper,
                          map.upper);
    return static_cast<int32_t>(y * 65535 * 0.5 + 32767);
  }
  if (map.curve_type == "J") return static_cast<int32_t>(spline(static_cast<double>(v) / 65535) * 65535);
  return std::nullopt;
}

}  // namespace

std::optional<int32_t> CurveValue(const AxisMap& map, uint32_t v) {
  return Curved(map, v, [&](double x) { return SplineCurve(x, map.x_pos, map.y_pos, map.is_reversed); });
}

namespace {

enum class TriggerKind { Axis, Button, Hat };

// What the output rules need to know of an event's trigger in this cycle.
struct Trigger {
  TriggerKind kind;
  bool in_range = false;  // buttons: pressed now
  bool enter = false;     // range triggers: edges; buttons: press and release edges
  bool leave = false;
  bool counted = false;   // change count above 0
  uint32_t start = 0;     // enter (press) time of the event
  uint32_t end = 0;       // leave (release) time
  uint32_t value = 0, min = 0, max = 0;  // axis events: for the linear velocity
  const ButtonInputState* button = nullptr;

  bool Range() const { return kind != TriggerKind::Button; }
  bool Edge() const { return enter || leave; }
};

bool InRanges(const std::vector<RangePair>& ranges, uint32_t value) {
  for (const RangePair& r : ranges)
    if (r.Min <= value && value <= r.Max) return true;
  return false;
}

uint32_t TimeOf(const TimeMap& times, int eventIndex) {
  auto it = times.find(eventIndex);
  return it == times.end() ? 0 : it->second;
}

class Evaluator {
 public:
  Evaluator(RuntimeTables& t, int elapsedMs) : t_(t), out_(t.outputs), elapsed_(elapsedMs), now_(ClockMs()) {}

  // Axes and hats: range triggers; axes are curved first.
  template <typename Table>
  void RangePass(Table& table, TriggerKind kind) {
    for (auto* record : Snapshot(table)) {
      if constexpr (std::is_same_v<Table, AxisInputTable>) Curve(*record);
      for (int i = 0; i < static_cast<int>(record->events.size()); ++i) {
        const auto& event = record->events[static_cast<size_t>(i)];
        Trigger trigger = RangeTrigger(kind, *record, event, i);
        EvaluateEvent(*record, i, event, trigger, record->order_states[i]);
      }
      record->change_count = 0;
      record->previous_value = record->current_value;
    }
  }

  void ButtonPass() {
    for (ButtonInputState* record : Snapshot(t_.button_inputs)) {
      for (int i = 0; i < static_cast<int>(record->events.size()); ++i) {
        Trigger trigger{TriggerKind::Button};
        bool pressed = record->current_pressed, previous = record->previous_pressed;
        trigger.in_range = pressed;
        trigger.counted = record->change_count > 0;
        if (pressed && !previous) record->press_times[i] = now_;
        if (!pressed && previous) record->release_times[i] = now_;
        trigger.enter = trigger.counted && pressed && !previous;
        trigger.leave = trigger.counted && !pressed && previous;
        trigger.start = TimeOf(record->press_times, i);
        trigger.end = TimeOf(record->release_times, i);
        trigger.button = record;
        EvaluateEvent(*record, i, record->events[static_cast<size_t>(i)], trigger, record->order_states[i],
                      !pressed && previous);
      }
      record->change_count = 0;
      record->previous_pressed = record->current_pressed;
    }
  }

 private:
  // Conditions may add records to the table being visited; the records themselves stay
  // where they are, so the visit goes over the records as they stood at its start.
  template <typename Table>
  static std::vector<typename Table::mapped_type*> Snapshot(Table& table) {
    std::vector<typename Table::mapped_type*> records;
    records.reserve(table.size());
    for (auto& [key, record] : table) records.push_back(&record);
    return records;
  }

  // The record keeps its "J" spline fitted for as long as its control point stays.
  void Curve(AxisInputState& record) {
    if (record.change_count <= 0 || record.axis_maps.size() != 1) return;
    const AxisMap& map = record.axis_maps.front();
    std::optional<FittedSplineCurve>& fitted = record.fitted_curve;
    auto spline = [&](double x) {
      if (!fitted || !fitted->Fits(map.x_pos, map.y_pos, map.is_reversed))
        fitted.emplace(map.x_pos, map.y_pos, map.is_reversed);
      return fitted->at(x);
    };
    std::optional<int32_t> value =
        Curved(map, record.rotate_group != 0 ? record.rotated_value : record.current_value, spline);
    if (value) t_.tasks.push_back(CurveTask(out_.curve, TargetKeyOf(map), record, *value, now_));
  }

  template <typename Record, typename Event>
  Trigger RangeTrigger(TriggerKind kind, Record& record, const Event& event, int i) {
    Trigger trigger{kind};
    const uint32_t c = record.current_value, p = record.previous_value;
    trigger.in_range = event.Min <= c && c <= event.Max;
    const bool wasIn = event.Min <= p && p <= event.Max;
    if (trigger.in_range && !wasIn) {
      record.enter_times[i] = now_;
      trigger.enter = true;
    } else if (!trigger.in_range && wasIn) {
      record.leave_times[i] = now_;
      trigger.leave = true;
    }
    trigger.counted = record.change_count > 0;
    trigger.start = TimeOf(record.enter_times, i);
    trigger.end = TimeOf(record.leave_times, i);
    trigger.value = c;
    trigger.min = event.Min;
    trigger.max = event.Max;
    return trigger;
  }

  // The event's trigger is released in this cycle when released is true (buttons) or the
  // range was left.
  template <typename Record, typename Event>
  void EvaluateEvent(Record& record, int eventIndex, const Event& event, const Trigger& trigger, OrderState& order,
                     bool released = false) {
    if (Conditions(record, eventIndex, event)) {
      for (const OutAxis& o : event.V_OutA)
        if (Gate(order, o.order)) AxisLike(out_.axis, [&] { return TargetKeyOf(o); }, o, trigger);
      for (const OutButton& o : event.V_OutB)
        if (Gate(order, o.order)) ButtonOrHat(out_.button, o, trigger);
      for (const OutCap& o : event.V_OutC)
        if (Gate(order, o.order)) ButtonOrHat(out_.hat, o, trigger);
      for (const OutKey& o : event.V_OutK)
        if (Gate(order, o.order)) Key(o, trigger);
      for (const OutMouse& o : event.V_OutM)
        if (Gate(order, o.order)) Mouse(o, trigger);
      for (const OutLed& o : event.V_OutL)
        if (Gate(order, o.order)) AxisLike(out_.led, [&] { return LedKeyOf(t_.settings.devices, o); }, o, trigger);
    }
    if (!order.orders.empty() && (released || (trigger.Range() && trigger.leave))) {
      order.step += 1;
      if (order.step >= static_cast<int>(order.orders.size())) order.step = 0;
    }
  }

  static bool Gate(const OrderState& order, unsigned itemOrder) {
    if (itemOrder == 0) return true;
    if (order.step < 0 || order.step >= static_cast<int>(order.orders.size())) return false;
    return static_cast<int>(itemOrder) == order.orders[static_cast<size_t>(order.step)];
  }

  std::string InputKeyOf(unsigned deviceId, unsigned index) {
    return InputKey(DevicePathAt(t_.settings.devices, deviceId), index);
  }
  template <typename Item>
  void Describe(DescriptorTable& descriptors, const std::string& key, const Item& item) {
    descriptors[key] = {DevicePathAt(t_.settings.devices, item.device_id), static_cast<int>(item.index)};
  }

  // The records of the event's conditions: looked up by key (which sets their descriptors,
  // so that the input callback feeds them, and creates missing records) the first time, and
  // again whenever the device paths the keys are made of have changed.
  template <typename Record, typename Event>
  const ConditionInputs& ConditionRecords(Record& record, int eventIndex, const Event& event) {
    std::vector<ConditionInputs>& cache = record.conditions.events;
    if (cache.size() < record.events.size()) cache.resize(record.events.size());
    ConditionInputs& in = cache[static_cast<size_t>(eventIndex)];
    if (in.generation == t_.evaluator_memo.generation) return in;
    in = ConditionInputs();
    for (const IfAxis& c : event.V_IfA) {
      std::string key = InputKeyOf(c.device_id, c.index);
      Describe(t_.axis_descriptors, key, c);
      in.axes.push_back(&t_.axis_inputs[key]);
    }
    for (const IfButton& c : event.V_IfB) {
      std::string key = InputKeyOf(c.device_id, c.index);
      Describe(t_.button_descriptors, key, c);
      in.buttons.push_back(&t_.button_inputs[key]);
    }
    for (const IfCap& c : event.V_IfC) {
      std::string key = InputKeyOf(c.device_id, c.index);
      Describe(t_.hat_descriptors, key, c);
      in.hats.push_back(&t_.hat_inputs[key]);
    }
    in.generation = t_.evaluator_memo.generation;
    return in;
  }

  // The condition inputs are read as they stand in this cycle.
  template <typename Record, typename Event>
  bool Conditions(Record& record, int eventIndex, const Event& event) {
    if (event.V_IfA.empty() && event.V_IfB.empty() && event.V_IfC.empty()) return true;
    const ConditionInputs& in = ConditionRecords(record, eventIndex, event);
    const bool all = event.logic == "and";
    bool result = all;
    auto combine = [&](bool met) { result = all ? (result && met) : (result || met); };
    for (size_t k = 0; k < in.axes.size(); ++k) combine(InRanges(event.V_IfA[k].range, in.axes[k]->current_value));
    for (const ButtonInputState* b : in.buttons) combine(b->current_pressed);
    for (size_t k = 0; k < in.hats.size(); ++k) combine(InRanges(event.V_IfC[k].range, in.hats[k]->current_value));
    return result;
  }

  static bool Instant(unsigned initialTime, unsigned finalTime) { return initialTime == finalTime; }
  template <typename Item>
  bool Window(const Item& item, const Trigger& trigger) const {
    return WindowPasses(item.initial_time, item.final_time, trigger.start, trigger.end);
  }
  template <typename Item>
  uint32_t Due(const Item& item) const {
    return now_ + std::min<uint32_t>(item.delay, kMaxDelayMs);
  }

  // The velocity of a relative output in this cycle; nullopt: the output makes no step.
  template <typename Item>
  std::optional<int32_t> Velocity(const Item& item, const Trigger& trigger) const {
    if (!trigger.in_range) return std::nullopt;
    if (item.initial_velocity == item.final_velocity) {
      if (elapsed_ == 0) return std::nullopt;
      return static_cast<int32_t>(item.initial_velocity);
    }
    if (item.acceleration != 0)
      return AcceleratedVelocity(item.initial_velocity, item.final_velocity, item.acceleration, now_ - trigger.start);
    if (trigger.kind != TriggerKind::Axis) return std::nullopt;
    return LinearVelocity(item.initial_velocity, item.final_velocity, trigger.min, trigger.max, trigger.value);
  }

  // keyOf gives the target key, made only for a task.
  template <typename Table, typename Item, typename KeyOf>
  void AxisLike(Table& table, KeyOf keyOf, const Item& item, const Trigger& trigger) {
    if (Instant(item.initial_time, item.final_time)) {
      if (item.is_relative) {
        if (std::optional<int32_t> v = Velocity(item, trigger))
          t_.tasks.push_back(StepTask(table, keyOf(), item, Due(item), *v, elapsed_));
      } else if (trigger.enter) {
        t_.tasks.push_back(AbsoluteTask(table, keyOf(), item, Due(item)));
      }
    } else if (!item.is_relative && trigger.leave && Window(item, trigger)) {
      t_.tasks.push_back(AbsoluteTask(table, keyOf(), item, Due(item)));
    }
  }

  // Range triggers act at their edges, buttons in every cycle the button changed.
  bool WayCycle(const Trigger& trigger) const { return trigger.Range() ? trigger.Edge() : trigger.counted; }

  template <typename Table, typename Item>
  void ButtonOrHat(Table& table, const Item& item, const Trigger& trigger) {
    if (!WayCycle(trigger)) return;
    std::string key = TargetKeyOf(item);
    if (Instant(item.initial_time, item.final_time)) {
      if constexpr (std::is_same_v<Item, OutButton>)
        t_.tasks.push_back(WayTask(table, std::move(key), item, Due(item), trigger.in_range, trigger.button));
      else
        t_.tasks.push_back(WayTask(table, std::move(key), item, Due(item), trigger.in_range));
    } else if (Window(item, trigger)) {
      t_.tasks.push_back(WindowPulseTask(table, std::move(key), item, Due(item), trigger.in_range));
    }
  }

  template <typename Table, typename Item>
  void Way(Table& table, std::string key, const Item& item, const Trigger& trigger) {
    if (Instant(item.initial_time, item.final_time))
      t_.tasks.push_back(WayTask(table, std::move(key), item, Due(item), trigger.in_range));
    else if (Window(item, trigger))
      t_.tasks.push_back(WindowPulseTask(table, std::move(key), item, Due(item), trigger.in_range));
  }

  void Key(const OutKey& item, const Trigger& trigger) {
    if (!trigger.counted || (trigger.kind == TriggerKind::Axis && !trigger.Edge())) return;
    Way(out_.key, KeyTargetOf(item), item, trigger);
  }

  void Mouse(const OutMouse& item, const Trigger& trigger) {
    if (item.is_button) {
      if (trigger.kind == TriggerKind::Axis && !trigger.Edge()) return;
      Way(out_.mouse, MouseTargetOf(item), item, trigger);
      return;
    }
    if (!Instant(item.initial_time, item.final_time)) return;
    if (item.is_relative) {
      if (std::optional<int32_t> v = Velocity(item, trigger))
        t_.tasks.push_back(StepTask(out_.mouse, MouseTargetOf(item), item, Due(item), *v, elapsed_));
      return;
    }
    const bool acts = trigger.kind == TriggerKind::Axis ? trigger.in_range && trigger.Edge()
                                                          : trigger.counted && trigger.in_range;
    if (acts) t_.tasks.push_back(AbsoluteTask(out_.mouse, MouseTargetOf(item), item, Due(item)));
  }

  RuntimeTables& t_;
  OutputTables& out_;
  const int elapsed_;
  const uint32_t now_;
};

}  // namespace

int EvaluateMappings(RuntimeTables& tables, int elapsedMs) {
  EvaluatorMemo& memo = tables.evaluator_memo;
  const std::vector<Device>& devices = tables.settings.devices;
  if (!std::equal(devices.begin(), devices.end(), memo.device_paths.begin(), memo.device_paths.end(),
                  [](const Device& d, const std::string& path) { return d.path == path; })) {
    memo.device_paths.clear();
    for (const Device& d : devices) memo.device_paths.push_back(d.path);
    memo.generation += 1;
  }
  Evaluator evaluator(tables, elapsedMs);
  evaluator.RangePass(tables.axis_inputs, TriggerKind::Axis);
  evaluator.ButtonPass();
  evaluator.RangePass(tables.hat_inputs, TriggerKind::Hat);
  return 0;
}

}  // namespace vorn
