// The one VornMonitor of the process. Its state is module-wide and lives for the life of
// the process (never destroyed, so a watcher still running at exit cannot trip over it).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Clock.h"
#include "CodePage.h"
#include "Display.h"
#include "MonitorRules.h"
#include "MonitorTexts.h"
#include "VornMonitor.h"

namespace vorn::monitor {
namespace {

// A stuck notification source still lets the loop see a cleared running flag this often.
constexpr uint32_t kWatchWaitMs = 500;
constexpr uint32_t kOverlayPeriodMs = 20;

enum class WindowPhase { Starting, Ready, Ended };

struct State {
  // monitorLock guards: names, monitors, topology, configs, callback. Recursive, as a
  // callback that (against the rules) calls back on its thread would only recurse.
  std::recursive_mutex monitorLock;
  std::vector<std::string> names;  // in the order first stored
  std::unordered_map<std::string, DisplayMonitor> monitors;
  std::string topology = kModeUnknown;
  std::vector<MonitorConfig> configs;
  MonitorChangeCallback callback;

  // openLock serialises Open and Close and guards windowThread.
  std::mutex openLock;
  std::thread windowThread;
  std::atomic<bool> running{false};
  // windowLock guards session and phase; windowReady signals phase changes.
  std::mutex windowLock;
  std::condition_variable windowReady;
  DisplaySession* session = nullptr;
  WindowPhase phase = WindowPhase::Ended;

  // identifyLock guards every identify field.
  std::mutex identifyLock;
  uint32_t identifyStart = 0;
  int identifyDuration = 0;
  std::vector<MonitorConfig> drawList;
  bool overlayShowing = false;  // an overlay thread runs and has not decided to stop
  bool overlayCancel = false;   // Close asks the showing overlay to end
  std::thread overlayThread;

  // errorLock guards lastError.
  std::mutex errorLock;
  std::string lastError;
};

State& S() {
  static State* state = new State;
  return *state;
}

void SetLastError(const char* utf8) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.errorLock);
  s.lastError = Utf8ToAnsi(utf8);
}

void BuildMonitorConfigs(State& s) {
  s.configs.clear();
  for (const std::string& name : s.names) s.configs.push_back(BuildMonitorConfig(s.monitors.at(name), s.topology));
}

void RefreshMonitors() {
  State& s = S();
  std::shared_ptr<Display> display = CurrentDisplay();
  std::lock_guard<std::recursive_mutex> guard(s.monitorLock);
  s.names.clear();
  s.monitors.clear();
  for (DisplayMonitor& monitor : display->EnumerateMonitors()) {
    // A name seen twice keeps its first place and its last record.
    if (s.monitors.find(monitor.name) == s.monitors.end()) s.names.push_back(monitor.name);
    s.monitors[monitor.name] = std::move(monitor);
  }
  s.topology = TopologyName(display->QueryTopology());
  BuildMonitorConfigs(s);
  if (s.callback) s.callback(s.configs);
}

void MonitorWindowThread() {
  State& s = S();
  std::unique_ptr<DisplaySession> session = CurrentDisplay()->OpenSession();
  if (!session) {
    SetLastError(kErrorCreateWindow);
    std::lock_guard<std::mutex> guard(s.windowLock);
    s.phase = WindowPhase::Ended;
    s.windowReady.notify_all();
    return;
  }
  // Without notifications the library still answers every explicit request.
  bool subscribed = session->Subscribe();
  if (!subscribed) SetLastError(kErrorRegisterNotification);
  RefreshMonitors();
  {
    std::lock_guard<std::mutex> guard(s.windowLock);
    s.session = session.get();
    s.phase = WindowPhase::Ready;
    s.windowReady.notify_all();
  }
  for (;;) {
    if (!s.running.load()) {
      SetLastError(kErrorGetMessage);
      break;
    }
    DisplaySession::Wait result = session->WaitForChange(kWatchWaitMs);
    if (result == DisplaySession::Wait::Failed) {
      SetLastError(kErrorGetMessage);
      break;
    }
    if (result == DisplaySession::Wait::Changed) RefreshMonitors();
  }
  if (subscribed && !session->Unsubscribe()) SetLastError(kErrorUnregisterNotification);
  {
    std::lock_guard<std::mutex> guard(s.windowLock);
    s.session = nullptr;
    s.phase = WindowPhase::Ended;
  }
}

void IdentifyOverlayThread() {
  State& s = S();
  std::unique_ptr<DisplayOverlay> overlay = CurrentDisplay()->OpenOverlay();
  for (;;) {
    std::vector<OverlayText> texts;
    {
      std::lock_guard<std::mutex> guard(s.identifyLock);
      uint32_t elapsed = ClockMs() - s.identifyStart;
      // Deciding to stop and giving up the overlay are one step, so an IdentifyMonitor
      // arriving from now on starts a new overlay instead of extending this ending one.
      if (s.overlayCancel || static_cast<int64_t>(elapsed) > static_cast<int64_t>(s.identifyDuration)) {
        s.overlayShowing = false;
        break;
      }
      for (const MonitorConfig& config : s.drawList)
        texts.push_back(OverlayText{IdentifyRect(config), kIdPrefix + config.id});
    }
    if (overlay) overlay->Draw(texts);
    SleepMs(kOverlayPeriodMs);
  }
  overlay.reset();  // erases the ids and releases windows, fonts and connection
}

// Ends a showing overlay and waits for its thread.
void StopOverlay() {
  State& s = S();
  std::thread ending;
  {
    std::lock_guard<std::mutex> guard(s.identifyLock);
    if (s.overlayShowing) s.overlayCancel = true;
    ending = std::move(s.overlayThread);
  }
  if (ending.joinable()) ending.join();
}

class Monitor final : public VornMonitor {
 public:
  int Open() override {
    State& s = S();
    std::lock_guard<std::mutex> open(s.openLock);
    std::unique_lock<std::mutex> window(s.windowLock);
    if (s.phase != WindowPhase::Ended) return 0;
    window.unlock();
    // A watcher that ended by itself (no display) is joined before the next one starts.
    if (s.windowThread.joinable()) s.windowThread.join();
    s.running.store(true);
    window.lock();
    s.phase = WindowPhase::Starting;
    s.windowThread = std::thread(MonitorWindowThread);
    s.windowReady.wait(window, [&] { return s.phase != WindowPhase::Starting; });
    return 0;
  }

  int Close() override {
    State& s = S();
    {
      std::lock_guard<std::mutex> open(s.openLock);
      s.running.store(false);
      {
        std::lock_guard<std::mutex> window(s.windowLock);
        if (s.session) s.session->Wake();
      }
      if (s.windowThread.joinable()) s.windowThread.join();
    }
    StopOverlay();
    std::lock_guard<std::mutex> guard(s.errorLock);
    s.lastError.clear();
    return 0;
  }

  int SetMonitor(int) override { return 0; }

  int GetMonitor() override {
    RefreshMonitors();
    return 0;
  }

  int IdentifyMonitor(int durationMs) override {
    State& s = S();
    RefreshMonitors();
    std::vector<MonitorConfig> configs;
    {
      std::lock_guard<std::recursive_mutex> guard(s.monitorLock);
      configs = s.configs;
    }
    std::lock_guard<std::mutex> guard(s.identifyLock);
    s.identifyStart = ClockMs();
    s.identifyDuration = durationMs;
    s.drawList = std::move(configs);
    if (!s.overlayShowing) {
      // The previous overlay has decided to stop and no longer takes this lock: wait
      // for it to erase its ids before the new one draws.
      if (s.overlayThread.joinable()) s.overlayThread.join();
      s.overlayShowing = true;
      s.overlayCancel = false;
      s.overlayThread = std::thread(IdentifyOverlayThread);
    }
    return 0;
  }

  int CB_MonitorChange(MonitorChangeCallback callback) override {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.monitorLock);
    s.callback = std::move(callback);
    // Called under the lock, so that no refresh delivers a newer list before this one.
    if (s.callback) s.callback(s.configs);
    return 0;
  }

  std::string GetLastError() override {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.errorLock);
    return s.lastError;
  }
};

Monitor theMonitor;

}  // namespace
}  // namespace vorn::monitor

extern "C" VornMonitor* NewVornMonitor() { return &vorn::monitor::theMonitor; }
