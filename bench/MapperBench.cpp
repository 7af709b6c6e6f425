// mapper_bench [CYCLES]: the mapping engine's own input path, map cycle and send cycle on the
// manual clock, with a large configuration: 8 devices x 256 input records (per device 32
// axes, each with one AxisMap and half of them in rotation pairs, 220 buttons and 4 hats) and
// 500 events (400 button, 68 axis, 32 hat), each with 3 conditions and 1 to 3 outputs. Each
// 5 ms cycle delivers 5 states per device (the 1 ms poll), then runs one map cycle; every
// second cycle runs one send cycle (into sinks that drop the values). It prints the CPU time
// of each, as median and p99 and as a share of its period, once with every input moving and
// once with none, and a digest of the final tables by which two builds can be compared.
// Last it times the period of a 5 ms cycle kept by plain sleeps and by deadlines.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "Clock.h"
#include "EventEvaluator.h"
#include "InputFeed.h"
#include "OutputSender.h"
#include "TableBuilder.h"

namespace vorn {
namespace {

constexpr unsigned Devices = 8, Axes = 32, Buttons = 220, Hats = 4;
constexpr unsigned ButtonEvents = 400, AxisEvents = 68, HatEvents = 32;
constexpr unsigned TriggerButtons = ButtonEvents / Devices;  // per device, the rest are conditions

double CpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

std::string PathOf(unsigned d) {
  char path[160];
  std::snprintf(path, sizeof path,
                "\\\\?\\hid#vid_1a2b&pid_%04x&mi_00#7&2f3e4d5c&0&%04u#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                0x3c00 + d, d);
  return path;
}

template <typename Event>
void AddConditions(Event& e, unsigned eventNo) {
  e.logic = eventNo % 4 == 3 ? "and" : "or";
  for (unsigned k = eventNo * 3; k < eventNo * 3 + 3; ++k) {
    const unsigned slots = Devices * (Buttons - TriggerButtons);  // one per non-trigger button
    if (k < slots) {
      e.V_IfB.push_back({k % Devices, TriggerButtons + k / Devices, true});
    } else if (k % 2 == 0) {
      e.V_IfA.push_back({k % Devices, k % Axes, {{0, 32767}, {50000, 65535}}});
    } else {
      e.V_IfC.push_back({k % Devices, k % Hats, {{0, 9000}}});
    }
  }
}

template <typename Event>
void AddOutputs(Event& e, unsigned eventNo) {
  for (unsigned n = 0; n < 1 + eventNo % 3; ++n) {
    const unsigned kind = (eventNo + n * 3) % 7;
    const unsigned vDevice = eventNo % 4;
    if (kind == 0 || kind == 1) {
      OutButton o;
      o.v_device_id = vDevice, o.v_index = eventNo % 128, o.way = kind == 0 ? "hold" : "pulse";
      e.V_OutB.push_back(o);
    } else if (kind == 2 || kind == 3) {
      OutAxis o;
      o.v_device_id = vDevice, o.v_index = eventNo % 8, o.is_relative = true, o.direction = eventNo % 2;
      o.initial_velocity = kind == 2 ? 10 : 0, o.final_velocity = kind == 2 ? 10 : 20;
      o.acceleration = kind == 2 ? 0 : 5;
      e.V_OutA.push_back(o);
    } else if (kind == 4) {
      OutLed o;
      o.device_id = eventNo % Devices, o.index = eventNo % 16, o.target_val = 65535;
      e.V_OutL.push_back(o);
    } else if (kind == 5) {
      OutKey o;
      o.v_name = "K" + std::to_string(eventNo % 26), o.v_usb_code = 4 + eventNo % 26, o.way = "hold";
      e.V_OutK.push_back(o);
    } else {
      OutCap o;
      o.v_device_id = vDevice, o.v_index = eventNo % 4, o.target_val = 9000, o.way = "hold";
      e.V_OutC.push_back(o);
    }
  }
}

int BuildTables(RuntimeTables& t) {
  unsigned charGenrate = 1, pulse = 50, mouse = 5;
  std::string layout = "en-US", platform = "DCS", aircraft = "bench";
  std::vector<Device> devices;
  std::vector<AxisMap> maps;
  std::vector<AxisEvent> axisEvents;
  std::vector<ButtonEvent> buttonEvents;
  std::vector<CapEvent> capEvents;
  for (unsigned d = 0; d < Devices; ++d) {
    devices.push_back({PathOf(d), 0x1a2b, 0x3c00 + d, "Brantel", "Vorn device " + std::to_string(d)});
    for (unsigned a = 0; a < Axes; ++a) {
      AxisMap m;
      m.device_id = d, m.index = a, m.v_device_id = d % 4, m.v_index = a % 8;
      m.curve_type = a % 2 ? "J" : "S";
      m.lower = 0, m.center_lower = 45, m.center_upper = 55, m.upper = 100, m.zoom = -2, m.curve = 3;
      m.x_pos = 50, m.y_pos = 40;
      if (a < Axes / 2) m.rotate_group = d * Axes + a / 2 + 1, m.rotate = 30;
      maps.push_back(m);
    }
  }
  unsigned eventNo = 0;
  auto add = [&eventNo](auto& events, unsigned count, auto trigger) {
    for (unsigned i = 0; i < count; ++i, ++eventNo) {
      typename std::remove_reference_t<decltype(events)>::value_type e;
      e.device_id = i % Devices;
      trigger(e, i / Devices);
      AddConditions(e, eventNo);
      AddOutputs(e, eventNo);
      events.push_back(e);
    }
  };
  add(buttonEvents, ButtonEvents, [](ButtonEvent& e, unsigned n) { e.index = n; });
  add(axisEvents, AxisEvents, [](AxisEvent& e, unsigned n) { e.index = n % Axes, e.Min = 20000, e.Max = 45000; });
  add(capEvents, HatEvents, [](CapEvent& e, unsigned n) { e.index = n % Hats, e.Min = 0, e.Max = 9000; });
  std::string error;
  return LoadMappingTables(t, error, {}, charGenrate, pulse, mouse, layout, platform, aircraft, devices, maps,
                           axisEvents, buttonEvents, capEvents);
}

// The state device d delivers at poll n: with moving, every axis, button and hat differs
// from the poll before.
DIJOYSTATE2 StateOf(unsigned d, unsigned n, bool moving) {
  DIJOYSTATE2 s;
  std::memset(&s, 0, sizeof s);
  const unsigned step = moving ? n : 0;
  int32_t* axes[Axes] = {&s.lX,  &s.lY,  &s.lZ,  &s.lRx,  &s.lRy,  &s.lRz,  &s.rglSlider[0],  &s.rglSlider[1],
                         &s.lVX, &s.lVY, &s.lVZ, &s.lVRx, &s.lVRy, &s.lVRz, &s.rglVSlider[0], &s.rglVSlider[1],
                         &s.lAX, &s.lAY, &s.lAZ, &s.lARx, &s.lARy, &s.lARz, &s.rglASlider[0], &s.rglASlider[1],
                         &s.lFX, &s.lFY, &s.lFZ, &s.lFRx, &s.lFRy, &s.lFRz, &s.rglFSlider[0], &s.rglFSlider[1]};
  for (unsigned a = 0; a < Axes; ++a) *axes[a] = static_cast<int32_t>((step * 977 + a * 2039 + d * 131) % 65536);
  for (unsigned b = 0; b < 128; ++b) s.rgbButtons[b] = ((step + b + d) & 1) ? 0x80 : 0;
  const uint32_t hats[] = {0, 9000, 18000, 27000, 0xFFFFFFFFu};
  for (unsigned h = 0; h < Hats; ++h) s.rgdwPOV[h] = hats[(step + h + d) % 5];
  return s;
}

// The median cost of one pair of CPU clock readings, taken off every figure.
double TimerNs() {
  std::vector<double> ns;
  for (int i = 0; i < 1001; ++i) {
    const double t0 = CpuNs();
    ns.push_back(CpuNs() - t0);
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

struct Figures {
  std::vector<double> state, map, send;
};

// The tables as a text digest, in key order, so that two builds of the engine can be
// compared by their results.
uint64_t Digest(const RuntimeTables& t) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  auto text = [&mix](const std::string& s) {
    for (unsigned char c : s) mix(c);
  };
  auto outputs = [&](const auto& table) {
    std::map<std::string, std::pair<int32_t, int>> sorted;
    for (const auto& [key, r] : table) sorted[key] = {r.state, r.change_count};
    for (const auto& [key, v] : sorted) text(key), mix(static_cast<uint32_t>(v.first)), mix(v.second);
  };
  auto inputs = [&](const auto& table) {
    std::map<std::string, std::pair<uint64_t, int>> sorted;
    for (const auto& [key, r] : table) {
      uint64_t steps = 0;
      for (const auto& [i, o] : r.order_states) steps = steps * 31 + o.step;
      sorted[key] = {steps, r.change_count};
    }
    for (const auto& [key, v] : sorted) text(key), mix(v.first), mix(v.second);
  };
  outputs(t.outputs.curve), outputs(t.outputs.axis), outputs(t.outputs.button), outputs(t.outputs.hat);
  outputs(t.outputs.key), outputs(t.outputs.led);
  inputs(t.axis_inputs), inputs(t.button_inputs), inputs(t.hat_inputs);
  for (const auto& [key, r] : std::map<std::string, MouseOutputState>(t.outputs.mouse.begin(), t.outputs.mouse.end()))
    text(key), mix(static_cast<uint32_t>(r.position)), mix(r.button_state);
  mix(t.tasks.size());
  return h;
}

void Run(const char* name, bool moving, unsigned cycles, unsigned warmup) {
  SetManualClock(1000000);
  RuntimeTables tables;
  if (BuildTables(tables) != 0) {
    std::fprintf(stderr, "the configuration does not build\n");
    std::exit(1);
  }
  std::vector<std::string> paths;
  for (unsigned d = 0; d < Devices; ++d) paths.push_back(PathOf(d));
  std::mutex engineLock;  // as the input callback takes it
  unsigned long updates = 0, leds = 0;
  const OutputSinks sinks{[&](int, std::unordered_map<int, unsigned>, std::unordered_map<int, bool>,
                              std::unordered_map<int, int>) { ++updates; },
                          [&](const std::string&, uint8_t, uint8_t) { ++leds; }};
  Figures f;
  unsigned poll = 0;
  size_t tasksSeen = 0;
  for (unsigned cycle = 0; cycle < warmup + cycles; ++cycle) {
    const bool timed = cycle >= warmup;
    for (unsigned p = 0; p < 5; ++p, ++poll) {
      for (unsigned d = 0; d < Devices; ++d) {
        const DIJOYSTATE2 s = StateOf(d, poll, moving);
        const double t0 = CpuNs();
        {
          std::lock_guard lock(engineLock);
          FeedInputState(tables, paths[d], s);
        }
        const double t1 = CpuNs();
        if (timed) f.state.push_back(t1 - t0);
      }
      AdvanceManualClock(1);
    }
    double t0 = CpuNs();
    RotateAxes(tables.rotation_groups);
    EvaluateMappings(tables, 5);
    double t1 = CpuNs();
    if (timed) f.map.push_back(t1 - t0);
    if (cycle % 2 == 1) {
      if (timed) tasksSeen += tables.tasks.size();
      t0 = CpuNs();
      SendOutputs(tables, sinks);
      t1 = CpuNs();
      if (timed) f.send.push_back(t1 - t0);
    }
  }
  const double timer = TimerNs();
  for (std::vector<double>* ns : {&f.state, &f.map, &f.send}) {
    for (double& v : *ns) v = std::max(0.0, v - timer);
    std::sort(ns->begin(), ns->end());
  }
  auto show = [](const char* what, const std::vector<double>& ns, double periodUs) {
    const double median = ns[ns.size() / 2] / 1000, p99 = ns[ns.size() * 99 / 100] / 1000;
    std::printf("  %-18s median %9.2f us  p99 %9.2f us  share of its period %6.2f%% (p99 %6.2f%%)\n", what, median,
                p99, 100 * median / periodUs, 100 * p99 / periodUs);
  };
  std::printf("%s (%zu records, %u cycles, timer %.0f ns taken off):\n", name,
              tables.axis_inputs.size() + tables.button_inputs.size() + tables.hat_inputs.size(), cycles, timer);
  show("delivered state", f.state, 1000);
  std::printf("  %u devices at 1 kHz: %.2f%% of a core (p99 %.2f%%)\n", Devices,
              100 * f.state[f.state.size() / 2] * Devices / 1e6,
              100 * f.state[f.state.size() * 99 / 100] * Devices / 1e6);
  show("map cycle", f.map, 5000);
  show("send cycle", f.send, 10000);
  std::printf("  tasks per send cycle %.1f, vJoy updates %lu, LED sets %lu, digest %016llx\n",
              static_cast<double>(tasksSeen) / f.send.size(), updates, leds,
              static_cast<unsigned long long>(Digest(tables)));
  ClearManualClock();
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The period MapThread keeps with 1 ms of work per cycle: a plain 5 ms sleep after the work
// against the deadlines of PeriodicSleep, taken in turns.
void Periods(unsigned cycles) {
  auto wallMs = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  };
  auto work = [&] {
    const double until = wallMs() + 1;
    while (wallMs() < until) {
    }
  };
  std::vector<double> plain, deadline;
  for (unsigned round = 0; round < 4; ++round) {
    double last = wallMs();
    for (unsigned i = 0; i < cycles / 4; ++i) {
      work();
      SleepMs(5);
      const double now = wallMs();
      plain.push_back(now - last);
      last = now;
    }
    PeriodicSleep timer(5);
    last = wallMs();
    for (unsigned i = 0; i < cycles / 4; ++i) {
      work();
      timer.Wait();
      const double now = wallMs();
      deadline.push_back(now - last);
      last = now;
    }
  }
  auto show = [](const char* what, std::vector<double>& ms) {
    double sum = 0;
    for (double v : ms) sum += v;
    std::sort(ms.begin(), ms.end());
    std::printf("  %-16s mean %6.3f ms  median %6.3f ms  p99 %6.3f ms\n", what, sum / ms.size(), ms[ms.size() / 2],
                ms[ms.size() * 99 / 100]);
  };
  std::printf("5 ms cycle with 1 ms of work (%u cycles each):\n", cycles);
  show("plain sleep", plain);
  show("deadlines", deadline);
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  const unsigned cycles = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1000;
  vorn::Run("all inputs moving", true, cycles, 20);
  vorn::Run("no input moving", false, cycles, 20);
  vorn::Periods(cycles);
  return 0;
}
