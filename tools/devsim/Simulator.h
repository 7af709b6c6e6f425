// The device simulator: serves a simulated world in a folder, so that every process that
// sets VORN_SIM to that folder sees the same devices. Usable inside a test process (Start
// serves on a thread of its own) and by the program vorn-devsim.
//
// Connections arrive at FOLDER/devsim.sock (AF_UNIX SOCK_SEQPACKET). The first message of
// a connection is a JSON request:
//   {"op":"hid_list"}                       → {"devices":[{"manufacturer":...},...]}
//   {"op":"hid_open","manufacturer":M,"index":I} or {"op":"hid_open","name":N}
//                                           → {"ok":true,"path",...}; whole reports follow
//   {"op":"usb_list"}                       → {"devices":[{"instance_id","location","usb_device"},...]}
//                                             (usb_device: the device's name, as hid_open gives it)
//   {"op":"notify"}                         → {"ok":true}; then {"event":"arrival"|"removal","name":P}
//   {"op":"joy_list"}                       → {"devices":[controller info,...]}
//   {"op":"joy_open","name":N}              → {"ok":true,"info":...}; then the 272-byte state,
//                                             at once and after every change of it
//   {"cmd":...}                             → the answer of a control command (Control)
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimDevice.h"

namespace vorn::devsim {

class Simulator {
 public:
  explicit Simulator(std::string folder);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Replaces the world with the scenario's devices; throws std::runtime_error.
  void LoadScenario(const nlohmann::json& scenario);
  void LoadScenarioFile(const std::string& path);

  // Serves the folder until Stop; throws std::runtime_error when the socket cannot be made
  // or another simulator serves the folder.
  void Start();
  void Stop();

  // Carries out one control command (the same as `vorn-devsim ctl`). Thread-safe.
  nlohmann::json Control(const nlohmann::json& command);

  const std::string& folder() const { return folder_; }

  // Commands of the program that serves the simulator, tried after the simulator's own:
  // true when it knew the command and set the answer (it runs with the lock held; it may
  // throw std::exception for a failed command). Set before Start.
  using CommandHandler = std::function<bool(const nlohmann::json& command, nlohmann::json& answer)>;
  void SetExtraCommands(CommandHandler handler) { extra_commands_ = std::move(handler); }

  // Sends a report to every open handle of the device (caller holds the lock).
  void SendToDevice(SimDevice& device, const Report& report);

  // Sends the controller's current state to every process that opened it (caller holds the
  // lock).
  void PushControllerState(SimDevice& device);

  // Makes the writes of every open handle of the device fail (caller holds the lock).
  void FailWrites(SimDevice& device);

  // Runs fn after delayMs on the serving thread, with the lock held.
  void After(uint32_t delayMs, std::function<void()> fn);

  // The lock that guards the world; held while protocol handlers run.
  std::recursive_mutex& lock() { return lock_; }
  SimDevice* FindDevice(const std::string& name);

 private:
  struct Timer {
    uint64_t due_ms;
    uint64_t seq;
    std::function<void()> fn;
  };

  void Serve();
  void OnMessage(const std::shared_ptr<Connection>& c, const std::string& message);
  // The first message of a connection; throws std::runtime_error naming a malformed field.
  void HandleRequest(const std::shared_ptr<Connection>& c, const nlohmann::json& request);
  void DropConnection(const std::shared_ptr<Connection>& c);
  void SendState(Connection& c);
  void Notify(const std::string& event, const SimDevice& d);
  void Plug(SimDevice& d);
  void Unplug(SimDevice& d);
  nlohmann::json HidOpen(const std::shared_ptr<Connection>& c, const nlohmann::json& request);
  nlohmann::json ControlLocked(const nlohmann::json& command);
  void Wake();
  void TakeFolder();  // throws when another simulator serves the folder
  void ReleaseFolder();

  std::string folder_;
  std::string socket_path_;
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<SimDevice>> devices_;     // scenario order
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<Timer> timers_;
  uint64_t timer_seq_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int lock_fd_ = -1;  // DIR/devsim.lock, held while serving
  bool running_ = false;
  CommandHandler extra_commands_;
  std::thread thread_;
};

// Milliseconds of the simulator's own steady clock (not the settable test clock, so that a
// test that freezes ClockMs() still gets its answers).
uint64_t SimNowMs();

}  // namespace vorn::devsim
