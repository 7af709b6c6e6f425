// mapconfig-bench [FOLDER]: times LoadMapConfig and SaveMapConfig on a large configuration
// (64 devices, 2,000 axis maps, 5,000 events) against TinyXML's own LoadFile and SaveFile of
// the same file, in FOLDER (default: the temporary folder). Prints the median, least and most
// milliseconds of each, and the ratio of the medians to TinyXML's.
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MapConfig.h"

namespace {

// Milliseconds of a measured operation, summarised over all its runs.
struct Times {
  double min, median, max;
};

// Runs the operation `runs` times, timing each call alone on the steady clock, then sorts the
// times so the least, middle and most fall at known places; with 15 runs the median is the eighth
// time, index 7. `runs` must be at least one, since front and back of an empty vector are
// undefined.
Times Measure(int runs, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2], times.back()};
}

void Print(const char* what, const Times& t, const Times* anchor) {
  std::printf("%-18s %8.2f ms  (min %.2f, max %.2f)", what, t.median, t.min, t.max);
  // A ratio only appears when there is a TinyXML time to compare with; a median of 12 ms against 4
  // ms prints 3.00.
  if (anchor) std::printf("  ratio %.2f", t.median / anchor->median);
  std::printf("\n");
}

// Odd indices give relative axes with nonzero velocities and acceleration, and even ones absolute
// axes aimed at 32768; for example, i = 3 gives v_index 3, relative.
OutAxis Axis(unsigned i) {
  OutAxis o;
  o.event_name = "axis out " + std::to_string(i);
  o.v_index = i % 8;
  o.is_relative = i % 2;
  o.direction = true;
  o.initial_velocity = o.is_relative ? 10 : 0;
  o.final_velocity = o.is_relative ? 100 : 0;
  o.acceleration = o.is_relative ? 5 : 0;
  o.target_val = o.is_relative ? 0 : 32768;
  return o;
}

// Shared by the three event types, which need only the members set here; only every fifth index
// also gets an LED output.
template <class Event>
void Fill(Event& e, unsigned i) {
  e.device_id = i % 64;
  e.index = i % 32;
  e.logic = i % 2 ? "and" : "or";
  e.V_IfA = {IfAxis{(i + 1) % 64, 1, {{0, 1000}, {60000, 65535}}}};
  e.V_IfB = {IfButton{(i + 2) % 64, 3, true}};
  e.V_OutA = {Axis(i)};
  OutButton b;
  b.v_index = i % 128;
  b.way = "press";
  b.initial_time = 0, b.final_time = 300, b.order = 1;
  e.V_OutB = {b};
  if (i % 5 == 0) {
    OutLed led;
    led.device_id = i % 64, led.index = 2, led.target_val = 1;
    e.V_OutL = {led};
  }
}

// Called back by AccessMapConfig with the store's fields; the unnamed ones keep their values.
int Build(unsigned&, unsigned& pulse, unsigned&, std::string& layout, std::string& platform, std::string&,
          std::vector<Device>& devices, std::vector<AxisMap>& maps, std::vector<AxisEvent>& axisEvents,
          std::vector<ButtonEvent>& buttonEvents, std::vector<CapEvent>& capEvents) {
  pulse = 80, layout = "en-US", platform = "DCS";
  // Cleared first, so the store holds only the data built below.
  devices.clear(), maps.clear(), axisEvents.clear(), buttonEvents.clear(), capEvents.clear();
  for (unsigned i = 0; i < 64; ++i)
    devices.push_back({"\\\\?\\hid#vid_1a2b&pid_" + std::to_string(1000 + i) + "#7&2f3e4d5c&0&0000", 0x1a2b,
                       1000 + i, "Brantel", "Vorn device " + std::to_string(i)});
  for (unsigned i = 0; i < 2000; ++i) {
    AxisMap m;
    m.device_id = i % 64, m.index = i % 8, m.event_name = "map " + std::to_string(i), m.v_index = i % 8;
    m.v_device_id = i % 16, m.curve_type = i % 2 ? "S" : "J", m.lower = 0, m.center_lower = 45;
    m.center_upper = 55, m.upper = 100, m.zoom = -2, m.curve = 3, m.x_pos = 50, m.y_pos = 50;
    // The first 200 maps pair up into rotate groups 1 to 100, both members turned by -30; the rest
    // have no group and no turn.
    m.rotate_group = i < 200 ? i / 2 + 1 : 0, m.rotate = m.rotate_group ? -30 : 0;
    maps.push_back(m);
  }
  for (unsigned i = 0; i < 5000; ++i) {
    // Splits the 5,000 events into 1,667 axis, 1,667 button and 1,666 cap events.
    if (i % 3 == 0) {
      AxisEvent e;
      Fill(e, i);
      e.Min = 1000, e.Max = 60000;
      axisEvents.push_back(e);
    } else if (i % 3 == 1) {
      ButtonEvent e;
      Fill(e, i);
      buttonEvents.push_back(e);
    } else {
      CapEvent e;
      Fill(e, i);
      e.Min = e.Max = 4294967295u;
      capEvents.push_back(e);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  std::string file = (folder / "mapconfig-bench.xml").string();
  std::string copy = (folder / "mapconfig-bench-copy.xml").string();
  MapConfig& store = *NewMapConfig();
  store.AccessMapConfig(Build);
  // One save writes the file that all the timed loads read.
  if (store.SaveMapConfig(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  const int runs = 15;
  // Times only TinyXML parsing the file, the baseline for LoadMapConfig.
  Times parse = Measure(runs, [&] {
    TiXmlDocument doc;
    doc.LoadFile(file.c_str());
  });
  Times load = Measure(runs, [&] {
    if (store.LoadMapConfig(file) != 0) std::abort();
  });
  // Parsed once outside the timing, so the SaveFile runs measure printing alone.
  TiXmlDocument doc;
  doc.LoadFile(file.c_str());
  Times print = Measure(runs, [&] { doc.SaveFile(copy.c_str()); });
  // Repeated saves in one process: each one's time, not only the first's.
  Times save = Measure(runs, [&] {
    if (store.SaveMapConfig(copy) != 0) std::abort();
  });
  std::printf("file %s: %ju bytes, %d runs each\n", file.c_str(),
              static_cast<uintmax_t>(std::filesystem::file_size(file)), runs);
  Print("TinyXML LoadFile", parse, nullptr);
  Print("LoadMapConfig", load, &parse);
  Print("TinyXML SaveFile", print, nullptr);
  Print("SaveMapConfig", save, &print);
  // Both files are removed once the numbers are printed.
  std::filesystem::remove(file);
  std::filesystem::remove(copy);
  return 0;
}
