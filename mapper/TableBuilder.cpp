#include "TableBuilder.h"

#include <algorithm>

#include "CodePage.h"
#include "MapperTexts.h"

namespace vorn {

namespace {

struct Builder {
  RuntimeTables& t;

  std::string KeyOf(unsigned deviceId, unsigned index) {
    return InputKey(DevicePathAt(t.settings.devices, deviceId), index);
  }
  void Describe(DescriptorTable& descriptors, const std::string& key, unsigned deviceId, unsigned index) {
    descriptors[key] = {DevicePathAt(t.settings.devices, deviceId), static_cast<int>(index)};
  }

  template <typename Item>
  static void AddOrders(const std::vector<Item>& items, std::vector<int>& orders) {
    for (const Item& item : items)
      if (item.order != 0) orders.push_back(static_cast<int>(item.order));
  }

  template <typename Event>
  void CreateTargets(const Event& event) {
    for (const OutAxis& o : event.V_OutA) t.outputs.axis[TargetKeyOf(o)] = {0, 32767, 0, {}};
    for (const OutButton& o : event.V_OutB) t.outputs.button[TargetKeyOf(o)] = {0, 0, 0, {}};
    for (const OutCap& o : event.V_OutC) t.outputs.hat[TargetKeyOf(o)] = {0, 0, 0, {}};
    for (const OutKey& o : event.V_OutK) t.outputs.key[KeyTargetOf(o)] = {0, 0, 0, {}};
    for (const OutMouse& o : event.V_OutM) {
      MouseOutputState& m = t.outputs.mouse[MouseTargetOf(o)];
      m = MouseOutputState();
      m.position = 32767;
    }
  }

  template <typename Event, typename Table>
  void AddEvents(const std::vector<Event>& events, Table& inputs, DescriptorTable& descriptors) {
    for (const Event& event : events) {
      std::string key = KeyOf(event.device_id, event.index);
      Describe(descriptors, key, event.device_id, event.index);
      auto& record = inputs[key];
      int eventIndex = static_cast<int>(record.events.size());
      record.events.push_back(event);
      OrderState& order = record.order_states[eventIndex];
      order = OrderState();
      AddOrders(event.V_OutA, order.orders);
      AddOrders(event.V_OutB, order.orders);
      AddOrders(event.V_OutC, order.orders);
      AddOrders(event.V_OutK, order.orders);
      AddOrders(event.V_OutM, order.orders);
      AddOrders(event.V_OutL, order.orders);
      CreateTargets(event);
      std::sort(order.orders.begin(), order.orders.end());
      order.orders.erase(std::unique(order.orders.begin(), order.orders.end()), order.orders.end());
    }
  }
};

}  // namespace

int LoadMappingTables(RuntimeTables& tables, std::string& error, const LogPoster& post,
                      unsigned& char_genrate, unsigned& pulse_duration, unsigned& mouse_sensitivity,
                      std::string& keyboard_layout, std::string& flight_platform, std::string& aircraft_name,
                      std::vector<Device>& V_Device, std::vector<AxisMap>& V_AxisMap,
                      std::vector<AxisEvent>& V_AxisEvent, std::vector<ButtonEvent>& V_ButtonEvent,
                      std::vector<CapEvent>& V_CapEvent) {
  if (post)
    post(LOG_LEVEL::INFO, "Device num:" + std::to_string(V_Device.size()) +
                              ",AxisMap num:" + std::to_string(V_AxisMap.size()) +
                              ",AxisEvent num:" + std::to_string(V_AxisEvent.size()) +
                              ",ButtonEvent num:" + std::to_string(V_ButtonEvent.size()) +
                              ",CapEvent num:" + std::to_string(V_CapEvent.size()));
  tables.settings = {char_genrate, pulse_duration, mouse_sensitivity, keyboard_layout,
                     flight_platform, aircraft_name, V_Device};
  Builder b{tables};

  for (const AxisMap& map : V_AxisMap) {
    std::string key = b.KeyOf(map.device_id, map.index);
    b.Describe(tables.axis_descriptors, key, map.device_id, map.index);
    AxisInputState& record = tables.axis_inputs[key];
    record.axis_maps.push_back(map);
    record.rotate_group = map.rotate_group;
    if (record.rotate_group != 0) tables.rotation_groups[record.rotate_group].push_back(&record);
    OutputState<OutAxis>& target = tables.outputs.axis[TargetKeyOf(map)];
    target.change_count = 0;
    target.state = 0;
    target.due_time = 0;
  }
  for (const auto& [group, members] : tables.rotation_groups) {
    if (members.size() != 2 || members[0]->axis_maps.empty() || members[1]->axis_maps.empty() ||
        members[0]->axis_maps[0].rotate != members[1]->axis_maps[0].rotate) {
      error = Utf8ToAnsi(texts::RotationGroupBad);
      return -1;
    }
  }

  b.AddEvents(V_AxisEvent, tables.axis_inputs, tables.axis_descriptors);
  b.AddEvents(V_ButtonEvent, tables.button_inputs, tables.button_descriptors);
  b.AddEvents(V_CapEvent, tables.hat_inputs, tables.hat_descriptors);

  for (const auto& [key, record] : tables.axis_inputs) {
    if (record.axis_maps.size() > 1) {
      error = Utf8ToAnsi(texts::AxisMappedTwice);
      return -1;
    }
  }
  return 0;
}

}  // namespace vorn
