#include "MappingEngine.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "Clock.h"
#include "CodePage.h"
#include "ControlPipe.h"
#include "EventEvaluator.h"
#include "InputFeed.h"
#include "MapConfigWarnings.h"
#include "MapperTexts.h"
#include "OutputSender.h"
#include "VirtualButtonCheck.h"

namespace vorn {

namespace {
constexpr uint32_t kMapCycleMs = 5;
constexpr uint32_t kSendCycleMs = 10;
// A send follows every second map cycle by this much, so that what a cycle evaluated leaves
// soon after it, and the time from a move to the output does not depend on how the two
// threads' starts fell.
constexpr uint64_t kSendAfterMapNs = 1000000;
// The map cycle runs this long after a cycle of the HID layer's input thread, which runs on
// whole milliseconds (PeriodicSleep::WholeMsNs): a state delivered in that cycle is evaluated
// at once, never one map cycle later for how the two threads' starts fell.
constexpr uint64_t kMapAfterInputNs = 300000;

std::thread StartStdThread(std::function<void()> body) { return std::thread(std::move(body)); }
}  // namespace

// The members are initialised in their declared order: the configuration store, then the
// HID layer, then the vJoy output.
MappingEngine::MappingEngine()
    : config_(NewMapConfig()),
      hid_(NewVornHID()),
      output_(NewVornVirtualDevice()),
      post_([](LOG_LEVEL level, const std::string& text) { PostLog(level, text); }),
      start_thread_(StartStdThread) {}

MappingEngine::MappingEngine(MapConfig* config, VornHID* hid, VornVirtualDevice* output, LogPoster post,
                             ThreadStarter startThread)
    : config_(config),
      hid_(hid),
      output_(output),
      post_(std::move(post)),
      start_thread_(startThread ? std::move(startThread) : StartStdThread) {}

MappingEngine::~MappingEngine() {
  StopThreads();
  hid_->CB_InputData({});
  hid_->CB_DeviceChange({});
}

int MappingEngine::BuildInto(RuntimeTables& tables, const LogPoster& post) {
  return config_->AccessMapConfig(
      [&](unsigned& char_genrate, unsigned& pulse_duration, unsigned& mouse_sensitivity, std::string& keyboard_layout,
          std::string& flight_platform, std::string& aircraft_name, std::vector<Device>& devices,
          std::vector<AxisMap>& axisMaps, std::vector<AxisEvent>& axisEvents, std::vector<ButtonEvent>& buttonEvents,
          std::vector<CapEvent>& capEvents) {
        return LoadMappingTables(tables, last_error_, post, char_genrate, pulse_duration, mouse_sensitivity,
                                 keyboard_layout, flight_platform, aircraft_name, devices, axisMaps, axisEvents,
                                 buttonEvents, capEvents);
      });
}

// A start adds its configuration to the running tables only when every step of it holds, so
// that a failed start leaves mapping as it was. The configuration is first built into a copy
// of the running tables; once the devices and the output are open it is built again into a
// fresh copy, since the running tables have gone on meanwhile, and that copy is taken over.
// The second build holds as the first did: only a build changes what the checks look at.
int MappingEngine::StartMapping(std::string path) {
  {
    std::lock_guard lock(engine_lock_);
    if (config_->LoadMapConfig(path) != 0) {
      last_error_ = Utf8ToAnsi(texts::ReadConfigFailed) + config_->GetLastError();
      return -1;
    }
    RuntimeTables trial = tables_.CopyForBuild();
    if (BuildInto(trial, post_) != 0) {
      last_error_ = Utf8ToAnsi(texts::UpdateConfigFailed) + last_error_;
      return -1;
    }
    // Values that load but map wrongly: mapping goes on with them as they are.
    if (post_)
      for (const auto& warning : mapconfig::FindMapConfigWarnings(path))
        post_(LOG_LEVEL::WARN, Utf8ToAnsi(mapconfig::WarningText(warning)));
    std::lock_guard await(await_lock_);
    awaited_paths_.clear();
    for (const Device& device : trial.settings.devices) awaited_paths_.push_back(device.path);
  }
  if (hid_->OpenDevices() != 0) {
    last_error_ = Utf8ToAnsi(texts::HidOpenFailed) + hid_->GetLastError();
    return -1;
  }
  // Opening drops the stored callbacks, so they are registered afterwards.
  SetAwaiting(true);
  const int registered = hid_->CB_DeviceChange([this](const HwDeviceMap& devices) { OnHidDeviceChange(devices); });
  SetAwaiting(false);
  if (registered != 0) {
    last_error_ = Utf8ToAnsi(texts::DeviceChangeCallbackFailed) + hid_->GetLastError();
    return -1;
  }
  if (hid_->CB_InputData([this](const std::string& p, const DIJOYSTATE2& s) { OnHidInputData(p, s); }) != 0) {
    last_error_ = Utf8ToAnsi(texts::InputCallbackFailed) + hid_->GetLastError();
    return -1;
  }
  if (output_->OpenDevices() != 0) {
    last_error_ = Utf8ToAnsi(texts::VirtualOpenFailed) + output_->GetLastError();
    return -1;
  }
  {
    std::lock_guard lock(engine_lock_);
    RuntimeTables next = tables_.CopyForBuild();
    if (BuildInto(next, {}) != 0) {
      last_error_ = Utf8ToAnsi(texts::UpdateConfigFailed) + last_error_;
      return -1;
    }
    tables_.Adopt(std::move(next));
    ReportButtonsBeyondCount();
    if (running_) return 0;  // the threads of the earlier start go on with the tables as they are now
    running_ = true;
  }
  cycle_epoch_ns_ = PeriodicSleep::WholeMsNs() + kMapAfterInputNs;
  // Half a run would map without sending, and a later start would take it for running: a
  // thread that cannot start ends the run, so that the start can be tried again.
  auto start = [this](std::thread& thread, void (MappingEngine::*body)(), const char* failed) {
    try {
      thread = start_thread_([this, body] { (this->*body)(); });
      return true;
    } catch (const std::system_error&) {
      StopRun();
      last_error_ = Utf8ToAnsi(failed);
      return false;
    }
  };
  if (!start(map_thread_, &MappingEngine::MapThread, texts::MapThreadFailed) ||
      !start(send_thread_, &MappingEngine::SendThread, texts::SendThreadFailed))
    return -1;
  return 0;
}

void MappingEngine::StopThreads() {
  {
    std::lock_guard lock(engine_lock_);
    running_ = false;
  }
  // Both threads see the cleared flag within one cycle.
  if (map_thread_.joinable()) map_thread_.join();
  if (send_thread_.joinable()) send_thread_.join();
}

void MappingEngine::StopRun() {
  StopThreads();
  std::lock_guard lock(engine_lock_);
  tables_.Clear();
  failed_outputs_.clear();
  elapsed_ = 0;
}

int MappingEngine::EndMapping() {
  StopRun();
  if (hid_->CloseDevices() != 0) {
    last_error_ = Utf8ToAnsi(texts::HidCloseFailed) + hid_->GetLastError();
    return -1;
  }
  if (output_->CloseDevices() != 0) {
    last_error_ = Utf8ToAnsi(texts::VirtualCloseFailed) + output_->GetLastError();
    return -1;
  }
  return 0;
}

void MappingEngine::ReportButtonsBeyondCount() {
  if (!post_) return;
  const auto countOf = [this](unsigned id) { return output_->GetButtonCount(static_cast<int>(id) - 1); };
  for (const std::string& text : ButtonsBeyondCount(tables_.outputs.button, countOf))
    post_(LOG_LEVEL::ERROR, Utf8ToAnsi(text));
}

std::string MappingEngine::GetLastErrorText() { return last_error_; }

void MappingEngine::SetAwaiting(bool awaiting) {
  std::lock_guard guard(await_lock_);
  awaiting_ = awaiting;
}

void MappingEngine::OnHidDeviceChange(const HwDeviceMap& devices) {
  {
    std::lock_guard guard(await_lock_);
    if (awaiting_ && post_) {
      std::set<std::string> said;
      for (const std::string& path : awaited_paths_) {
        const bool connected = devices.count(path) || std::any_of(devices.begin(), devices.end(), [&](const auto& d) {
                                 return d.second.path == path;
                               });
        if (!connected && said.insert(path).second)
          post_(LOG_LEVEL::WARN, Utf8ToAnsi(texts::DeviceNotConnected) + path);
      }
    }
    awaiting_ = false;
  }
  for (const auto& [path, device] : devices) {
    if (device.product_name != texts::VirtualProductName) continue;
    if (!VirtualDevicePathParses(device.path) && post_) post_(LOG_LEVEL::ERROR, Utf8ToAnsi(texts::VirtualPathBad));
  }
}

void MappingEngine::OnHidInputData(const std::string& devicePath, const DIJOYSTATE2& state) {
  std::lock_guard lock(engine_lock_);
  FeedInputState(tables_, devicePath, state);
}

void MappingEngine::MapThread() {
  PeriodicSleep timer(kMapCycleMs, cycle_epoch_ns_);
  std::unique_lock lock(engine_lock_);
  while (running_) {
    cycle_start_ = ClockMs();
    RotateAxes(tables_.rotation_groups);
    EvaluateMappings(tables_, elapsed_);
    lock.unlock();
    timer.Wait();
    lock.lock();
    elapsed_ = static_cast<int>(ClockMs() - cycle_start_);
  }
}

void MappingEngine::SendThread() {
  const OutputSinks sinks{
      [this](int index, std::unordered_map<int, unsigned> axes, std::unordered_map<int, bool> buttons,
             std::unordered_map<int, int> povs) {
        // A device the output cannot have (another owner, a lock it may not use) fails every
        // update; said once a run, and the other devices are fed all the same. Where the
        // driver's acquisition failed in a call to the OS, that call and why follow.
        if (output_->UpdateDevice(index, std::move(axes), std::move(buttons), std::move(povs)) != 0 &&
            failed_outputs_.insert(index).second && post_) {
          const std::string device = "->vJoy " + std::to_string(index + 1);
          post_(LOG_LEVEL::ERROR, output_->GetLastError() + device);
          const std::string why = output_->GetLastOsError();
          if (!why.empty()) post_(LOG_LEVEL::ERROR, why + device);
        }
      },
      [this](const std::string& path, uint8_t led, uint8_t brightness) { hid_->SetLedState(path, led, brightness); }};
  PeriodicSleep timer(kSendCycleMs, cycle_epoch_ns_ + kSendAfterMapNs);
  std::unique_lock lock(engine_lock_);
  while (running_) {
    SendOutputs(tables_, sinks);
    lock.unlock();
    timer.Wait();
    lock.lock();
  }
}

MappingEngine& GetMappingEngine() {
  static MappingEngine* const engine = [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) std::filesystem::current_path(exe.parent_path(), ec);  // a failure is not reported
    return new MappingEngine();  // never destroyed
  }();
  return *engine;
}

}  // namespace vorn
