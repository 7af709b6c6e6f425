// The state holder of the mapping program: owns the library objects, the runtime tables and
// the two worker threads, and starts and ends a mapping run for the command handler.
// StartMapping and EndMapping are called on ControlPipeThread only.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MapConfig.h"
#include "MappingControl.h"
#include "RuntimeTables.h"
#include "TableBuilder.h"
#include "VornHID.h"
#include "VornVirtualDevice.h"

namespace vorn {

class MappingEngine final : public MappingControl {
 public:
  // Starts MapThread or SendThread; throws std::system_error when it cannot.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // The process's library objects, lines posted on the process's control pipe.
  MappingEngine();
  // startThread: the tests' stand-in for std::thread (none: std::thread).
  MappingEngine(MapConfig* config, VornHID* hid, VornVirtualDevice* output, LogPoster post,
                ThreadStarter startThread = nullptr);
  // Ends a run still going and drops the callbacks that reach this object.
  ~MappingEngine();
  MappingEngine(const MappingEngine&) = delete;
  MappingEngine& operator=(const MappingEngine&) = delete;

  int StartMapping(std::string path) override;
  int EndMapping() override;
  std::string GetLastErrorText() override;

  // The HID layer's callbacks.
  void OnHidDeviceChange(const HwDeviceMap& devices);
  void OnHidInputData(const std::string& devicePath, const DIJOYSTATE2& state);

 private:
  // Builds the loaded configuration into tables through LoadMappingTables.
  int BuildInto(RuntimeTables& tables, const LogPoster& post);
  void MapThread();
  void SendThread();
  // Clears running and waits for both threads to end.
  void StopThreads();
  void SetAwaiting(bool awaiting);
  // Ends the run: the threads, then the tables and what the run noted.
  void StopRun();
  // With engine_lock_ held: says which of the mapped vJoy buttons their devices lack.
  void ReportButtonsBeyondCount();

  MapConfig* const config_;
  VornHID* const hid_;
  VornVirtualDevice* const output_;
  const LogPoster post_;
  const ThreadStarter start_thread_;

  std::mutex engine_lock_;
  bool running_ = false;     // guarded by engine_lock_
  RuntimeTables tables_;     // guarded by engine_lock_
  std::set<int> failed_outputs_;  // vJoy indexes whose failure this run has reported; guarded by engine_lock_
  uint32_t cycle_start_ = 0;  // MapThread only
  int elapsed_ = 0;          // MapThread only
  std::thread map_thread_, send_thread_;  // started and joined on ControlPipeThread
  // The configuration's device paths while a start registers for device changes: the change
  // that the registration delivers at once says which of them are not connected.
  std::mutex await_lock_;
  std::vector<std::string> awaited_paths_;  // guarded by await_lock_
  bool awaiting_ = false;                  // guarded by await_lock_
  uint64_t cycle_epoch_ns_ = 0;  // the two threads' deadlines count from it; set before they start
  std::string last_error_;    // ControlPipeThread only
};

// The process's engine. The first call makes the program's own folder the current
// directory, so that relative mapping-file paths resolve against it.
MappingEngine& GetMappingEngine();

}  // namespace vorn
