// Configurations built in place for the table, evaluator and sender tests, on a manual
// clock.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Clock.h"
#include "EventEvaluator.h"
#include "RuntimeTables.h"
#include "TableBuilder.h"

namespace vorn::testing {

inline Device PathDevice(std::string path) {
  Device d;
  d.path = std::move(path);
  return d;
}

struct TestConfig {
  unsigned pulse_duration = 50;
  std::vector<Device> devices{PathDevice("dev0"), PathDevice("dev 1")};
  std::vector<AxisMap> axis_maps;
  std::vector<AxisEvent> axis_events;
  std::vector<ButtonEvent> button_events;
  std::vector<CapEvent> cap_events;
};

inline int Build(RuntimeTables& tables, TestConfig c, std::string* error = nullptr,
                 std::vector<std::string>* lines = nullptr) {
  unsigned zero = 0;
  std::string text, none;
  std::string& err = error ? *error : text;
  auto post = [&](LOG_LEVEL, const std::string& line) {
    if (lines) lines->push_back(line);
  };
  return LoadMappingTables(tables, err, post, zero, c.pulse_duration, zero, none, none, none, c.devices, c.axis_maps,
                           c.axis_events, c.button_events, c.cap_events);
}

// Runs the due tasks as the sender does, without sending anything.
inline void RunTasks(RuntimeTables& t) {
  t.tasks.erase(std::remove_if(t.tasks.begin(), t.tasks.end(), [](MappingTask& task) { return task() == 0; }),
                t.tasks.end());
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetManualClock(100000); }
  void TearDown() override { ClearManualClock(); }
  // One evaluator cycle, then time passes and the tasks due by then run.
  void Cycle(int elapsed = 5, uint32_t advance = 5) {
    EvaluateMappings(tables, elapsed);
    AdvanceManualClock(advance);
    RunTasks(tables);
  }
  void SetAxis(const std::string& key, uint32_t v) {
    auto& r = tables.axis_inputs[key];
    if (r.current_value != v) r.change_count += 1;
    r.current_value = v;
  }
  void SetButton(const std::string& key, bool pressed) {
    auto& r = tables.button_inputs[key];
    if (r.current_pressed != pressed) r.change_count += 1;
    r.current_pressed = pressed;
  }
  void SetHat(const std::string& key, uint32_t v) {
    auto& r = tables.hat_inputs[key];
    if (r.current_value != v) r.change_count += 1;
    r.current_value = v;
  }
  RuntimeTables tables;
};

inline OutButton Button(unsigned vIndex, std::string way, unsigned delay = 0, unsigned initial = 0,
                        unsigned final = 0, unsigned order = 0) {
  OutButton o;
  o.v_index = vIndex;
  o.way = std::move(way);
  o.delay = delay;
  o.initial_time = initial;
  o.final_time = final;
  o.order = order;
  return o;
}

}  // namespace vorn::testing
