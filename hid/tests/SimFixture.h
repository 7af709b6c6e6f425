// A device simulator served in-process from a fresh folder, selected through VORN_SIM; or,
// with VORN_TEST_HID_BACKEND=linux (under umockdev-wrapper), the same simulator played
// through a testbed of hidraw nodes and reached through the Linux backends.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "SimTestbed.h"
#include "Simulator.h"
#include "TimeLimit.h"
#include "Wait.h"
#include "VornUSBHID.h"

namespace vorn::testing {

inline bool LinuxBackend() {
  const char* b = std::getenv("VORN_TEST_HID_BACKEND");
  return b && std::string(b) == "linux";
}

// Drops every stored callback when it goes out of scope, so that no callback runs on
// after the locals it captured are gone (a registration waits for a call in progress).
struct CallbackGuard {
  ~CallbackGuard() {
    VornHID* hid = NewVornHID();
    hid->CB_Data({});
    hid->CB_InputData({});
    hid->CB_PartChange({});
    hid->CB_DeviceChange({});
    hid->CB_UpdateProgress({});
  }
};

// Records the events of VornHID in arrival order; unregisters itself when destroyed.
struct EventLog {
  struct Event {
    char kind;  // 'd' devices, 'p' parts
    HwDeviceMap devices;
    HwPartMap parts;
  };
  std::mutex lock;
  std::vector<Event> events;
  CallbackGuard guard;  // last, so that no callback runs once the events are gone

  void Attach(VornHID* hid) {
    hid->CB_DeviceChange([this](const HwDeviceMap& m) {
      std::lock_guard<std::mutex> g(lock);
      events.push_back({'d', m, {}});
    });
    hid->CB_PartChange([this](const HwPartMap& m) {
      std::lock_guard<std::mutex> g(lock);
      events.push_back({'p', {}, m});
    });
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(lock);
    return events.size();
  }
  std::vector<Event> Since(size_t from) {
    std::lock_guard<std::mutex> g(lock);
    return std::vector<Event>(events.begin() + static_cast<long>(std::min(from, events.size())), events.end());
  }
  // Waits for a part-change event after `from` that lists `count` parts of the device.
  bool WaitForParts(const std::string& path, size_t count, size_t from = 0, int timeoutMs = 5000) {
    return WaitFor([&] {
      for (auto& e : Since(from))
        if (e.kind == 'p' && e.parts.count(path) && e.parts.at(path).size() == count) return true;
      return false;
    }, timeoutMs);
  }
  std::string Kinds(size_t from) {
    std::string k;
    for (auto& e : Since(from)) k.push_back(e.kind);
    return k;
  }
};

// Holds the input thread up inside the input-data callback while engaged, so that what a
// test does meanwhile meets controllers the thread has not looked at again.
class InputStall {
 public:
  // From the input-data callback.
  void Pass() {
    std::unique_lock<std::mutex> g(lock_);
    if (!engaged_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(g, [&] { return !engaged_; });
    held_ = false;
  }
  // Returns once the thread is held (false: it never came, and nothing is held). Release
  // before the callbacks are dropped: a registration waits for the call held.
  bool Engage() {
    std::unique_lock<std::mutex> g(lock_);
    engaged_ = true;
    engaged_ = changed_.wait_for(g, Limit(5000), [&] { return held_; });
    return engaged_;
  }
  void Release() {
    std::lock_guard<std::mutex> g(lock_);
    engaged_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool engaged_ = false, held_ = false;
};

// The controller bound to the record of path now, or none.
inline std::shared_ptr<JoystickDevice> BoundController(VornUSBHID& hid, const std::string& path) {
  std::lock_guard<DeviceMutex> guard(hid.DeviceLock);
  auto record = hid.hw_device_map.find(path);
  return record == hid.hw_device_map.end() ? nullptr : record->second.input_device;
}

class SimTest : public ::testing::Test {
 protected:
  void StartSim(const nlohmann::json& scenario) {
    folder_ = std::filesystem::temp_directory_path() /
              ("vorn-sim-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(folder_);
    sim_ = std::make_unique<devsim::Simulator>(folder_.string());
    sim_->LoadScenario(scenario);
    sim_->Start();
    if (LinuxBackend()) {
      testbed_ = std::make_unique<testbed::Testbed>();
      devices_ = std::make_unique<testbed::SimTestbed>(*sim_, *testbed_);
      unsetenv("VORN_SIM");
    } else {
      setenv("VORN_SIM", folder_.c_str(), 1);
    }
  }
  void TearDown() override {
    NewVornHID()->CloseDevices();
    devices_.reset();
    testbed_.reset();
    if (sim_) sim_->Stop();
    sim_.reset();
    std::filesystem::remove_all(folder_);
    ClearManualClock();
  }
  VornUSBHID& hid() { return TheHid(); }
  nlohmann::json Ctl(const nlohmann::json& command) {
    if (devices_ && command.value("cmd", "") == "frames") devices_->Flush();  // the host's writes reach the device first
    nlohmann::json answer = sim_->Control(command);
    EXPECT_TRUE(answer.value("ok", false)) << command.dump() << " → " << answer.dump();
    return answer;
  }
  std::string PathOf(const std::string& device) {
    if (devices_) return devices_->PathOf(device);
    nlohmann::json list = sim_->Control({{"cmd", "list"}});
    for (const auto& d : list["devices"])
      if (d["name"] == device) return d["path"];
    return {};
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<testbed::Testbed> testbed_;      // with the Linux backend
  std::unique_ptr<testbed::SimTestbed> devices_;
  std::filesystem::path folder_;
  static inline int counter_ = 0;
};

// How many threads the process runs now.
inline int ProcessThreads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Closes the devices from a thread outside every callback. A close that hangs leaves the
// library stuck for every later test as well, so it ends the run with a message instead.
inline void CloseOrAbort(int timeoutMs = 10000) {
  std::atomic<bool> done{false};
  std::thread closer([&] {
    NewVornHID()->CloseDevices();
    done = true;
  });
  if (!WaitFor([&] { return done.load(); }, timeoutMs)) {
    std::fprintf(stderr, "CloseDevices has not returned within %d ms (scaled): it hangs\n", timeoutMs);
    std::abort();
  }
  closer.join();
}

inline nlohmann::json MakerDevice(const std::string& name, int pid, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json d = {{"name", name},
                      {"manufacturer", "Brantel"},
                      {"vid", 0x1A2B},
                      {"pid", pid},
                      {"instance", "7&" + std::to_string(1000 + pid) + "&0&0000"},
                      {"usb_instance", "5&abc&0&" + std::to_string(pid)},
                      {"location", "Port_#000" + std::to_string(pid % 10) + ".Hub_#0001"}};
  d.update(extra);
  return d;
}

}  // namespace vorn::testing
