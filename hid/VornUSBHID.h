// The single object of the HID device layer and its module state.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DeviceMutex.h"
#include "DeviceNotifier.h"
#include "FirmwareUpdate.h"
#include "HidAccess.h"
#include "HidProtocol.h"
#include "JoystickInput.h"
#include "Texts.h"
#include "VornHID.h"

namespace vorn {

class HeldJoystickDevice;
struct AddressAnswer;

class VORN_EXPORT VornUSBHID final : public VornHID {  // exported for the test hooks only
 public:
  VornUSBHID() = default;

  int OpenDevices() override;
  int CloseDevices() override;
  int StartUpdate(const std::string& S, const std::string& firmwarePath) override;
  int StopUpdate(const std::string& S) override;
  int HideDevices(const std::vector<std::string>& paths) override;
  int UnhideDevices(const std::vector<std::string>& paths) override;
  int RequestHideStatus(const std::string& P) override;
  int RestartDevices(const std::vector<std::string>& paths) override;
  int RestartDevice(const std::vector<std::string>& serials) override;
  int StartCalibration(const std::string& P, const uint8_t& axis) override;
  int FinishCalibration(const std::string& P, const uint8_t& axis) override;
  int RequestCalibrationStatus(const std::string& P) override;
  int StartCalibrationBySerialNumber(const std::string& S, const uint8_t& axis) override;
  int FinishCalibrationBySerialNumber(const std::string& S, const uint8_t& axis) override;
  int RequestCalibrationStatusBySerialNumber(const std::string& S) override;
  int ReadFlash(const std::string& S, const int& address, uint8_t* data) override;
  int WriteFlash(const std::string& S, const int& address, const int& value) override;
  int SendPassThrough(const std::string& S, uint8_t* data, unsigned length) override;
  int SetUseCount(const std::string& S, const int& count) override;
  int RequestUseCount(const std::string& S, int& count) override;
  int RequestAxisRawData(const std::string& S, const int& axis, int16_t& a, int16_t& b, int16_t& c) override;
  int RequestAxisData(const std::string& S, const int& axis, int16_t& value, int16_t& precision) override;
  int DeviceReadParam(const std::string& S, const int& address, uint8_t* data) override;
  int DeviceWriteParam(const std::string& S, const int& address, uint8_t* data) override;
  int DeviceSaveParam(const std::string& S) override;
  int CB_Data(DataCallback callback) override;
  int CB_InputData(InputDataCallback callback) override;
  int CB_PartChange(PartChangeCallback callback) override;
  int CB_DeviceChange(DeviceChangeCallback callback) override;
  int CB_UpdateProgress(UpdateProgressCallback callback) override;
  int SetLedState(const std::string& P, const uint8_t& led, const uint8_t& value) override;
  int SetLedStateBySerialNumber(const std::string& S, const uint8_t& led, const uint8_t& value) override;
  int SetLcdState(const std::string& S, const uint8_t& index, const int& data) override;
  std::string GetLastError() override;

  using Lock = std::unique_lock<DeviceMutex>;

  // Emitters: snapshot under DeviceLock, call under CallbackLock; never with DeviceLock
  // held by the caller.
  void EmitDeviceChange();
  void EmitPartChange();
  void EmitData(const std::string& path, const std::vector<uint8_t>& report);
  void EmitInputData(const std::string& path, const DIJOYSTATE2& state);
  // Exported for the add-on's tests, which have no firmware update to drive it.
  void EmitUpdateProgress(double percent, _UPDATE_REMIND remind);
  void DropCallbacks();

  // Writes one frame through a handle; caller holds DeviceLock.
  bool WriteFrame(int32_t handle, const uint8_t* frame);
  // Beside a failed send's last-error text, which is the library's own: why the OS failed
  // the handle's write, on stderr (nothing where the backend keeps no reason).
  void TellIoError(int32_t handle);
  int QueryParts(int32_t handle);

  // Thread bodies.
  // The threads of an opening end with it: each checks the opening it belongs to.
  void HeartbeatThread(uint64_t opening);
  void NotificationThread(uint64_t opening, std::shared_ptr<DeviceNotifier> notifier,
                          std::shared_ptr<std::promise<bool>> ready);
  void ReadThread(std::string path, int32_t handle);
  // Owns the device's answers from the hand-over to the end of the update.
  void UpdateThread(std::string path, int32_t handle);

  enum class AnswerOutcome { Handled, Dropped, HandedOver };
  // One answer report read by the reader of path; called and returns with DeviceLock held
  // through lk (released while events are emitted).
  AnswerOutcome HandleAnswer(Lock& lk, const std::string& path, const uint8_t* report);
  // Answer 24 in update mode: starts the update when one was armed for this part.
  bool HandOverToUpdate(const std::string& path, HwPartInfo& part);

  // Stored text in the ANSI code page; caller holds DeviceLock (or takes it here).
  void SetLastError(const std::string& utf8);

 private:
  // A library thread beside the two fixed ones (readers, input threads, the update).
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void StartWorker(std::function<void()> body);
  void ReapWorkers();  // joins finished workers; caller holds DeviceLock
  // Ends everything an opening started: clears RunFlag, closes handles, joins the threads
  // with DeviceLock released. From inside a callback the joins are left to the next call.
  void Shutdown(Lock& lk);
  void JoinPending();

  bool OpenWithRetry(int index, HidOpenedDevice& opened);
  void RegisterOpenedDevice(Lock& lk, const HidOpenedDevice& opened);
  // names: lower-cased interface names. everything: every device found is taken, and the
  // records of devices no longer found are removed (what lost notifications would have done).
  void OnArrival(uint64_t opening, const std::vector<std::string>& names, bool everything = false);
  void OnRemoval(uint64_t opening, const std::string& name);
  // The present USB devices' locations by USB device (HidOpenedDevice::usb_device); none when
  // they cannot be had. Read without DeviceLock.
  using UsbLocationMap = std::unordered_map<std::string, std::string>;
  static std::optional<UsbLocationMap> ReadUsbLocations();
  // Gives every record the location of its USB device; caller holds DeviceLock.
  void UpdateUsbLocations(const std::optional<UsbLocationMap>& where);
  int EnumInputDevices(std::vector<GUID>* present = nullptr);  // present: every controller attached
  bool OnInputDeviceFound(const JoystickInstance& instance);  // false: not opened, the last error says why
  // Lets go of the controller bound to the record of path; a record that was only the
  // controller's goes with it (true). Caller holds DeviceLock.
  bool DropController(const std::string& path);
  // Whether the record of path has a controller bound that still lives; a dead one is
  // dropped. Caller holds DeviceLock.
  bool HasLiveController(const std::string& path);
  // One thread reads every bound controller, in the order they were bound.
  struct InputController {
    std::string path;
    std::shared_ptr<HeldJoystickDevice> device;  // the record's, let go of when reading ends
    bool acquired = false;
    bool swap_sliders = false;
    int ready_handle = -1;  // the backend's (JoystickDevice::ReadyHandle), once acquired
    bool ready = true;      // this cycle's Poll is due
    DIJOYSTATE2 state{};  // kept between cycles: a failed read delivers the last state again
  };
  struct InputSet {
    std::vector<std::unique_ptr<InputController>> controllers;  // appended by a binding, dropped by the thread
  };
  void InputThread(std::shared_ptr<InputSet> set);
  bool HasLiveReader(const std::string& path) const;

  // Requests (caller holds DeviceLock for the lookups).
  struct FoundPart {
    const std::string* path = nullptr;
    HwPartInfo* part = nullptr;
    int32_t handle = 0;
  };
  FoundPart FindPartBySerial(const std::string& serial);  // first in map order over all devices
  int32_t OpenHandleOf(const std::string& path);           // 0 when not open through HID
  static std::string AnswerKey(const std::string& path, uint32_t type, uint8_t command);
  uint64_t AnswerCount(const std::string& path, uint32_t type, uint8_t command);
  // The wait shared by every waiting request: find the part, `reset` its answer slot, send
  // `frame` (then call `sent`), wait until `present`, and give what `evaluate` makes of it.
  struct AnswerWait {
    const hid_text::WaitTexts& texts;
    uint32_t timeout_ms = 2000;
    uint32_t poll_ms = 10;
    std::function<Frame(uint32_t type)> frame;
    std::function<void(HwPartInfo&)> reset;
    std::function<bool(const std::string& path, const HwPartInfo&)> present;
    std::function<int(HwPartInfo&)> evaluate;
    std::function<void()> sent = {};
  };
  int WaitForAnswer(const std::string& serial, const AnswerWait& wait);
  // A flash or parameter request, whose answer echoes the address or a refusal code; `data`
  // (when given) receives the answer's 4 bytes.
  int AddressRequest(const std::string& serial, const hid_text::WaitTexts& texts, const AddressAnswer& answer,
                     int address, const std::function<Frame(uint32_t type)>& frame, uint8_t* data);
  // An axis request, whose answer slot (`slot`) begins with the axis asked for; `take` gets
  // the bytes after it.
  template <size_t N>
  int AxisRequest(const std::string& serial, const hid_text::WaitTexts& texts, uint8_t command,
                  uint8_t (HwPartInfo::*slot)[N], int axis, const std::function<void(const uint8_t*)>& take);
  int SendToPath(const std::string& path, const Frame& frame);
  int SendToPart(const std::string& serial, const hid_text::SendTexts& texts,
                 const std::function<Frame(uint32_t type)>& frame);
  int SendToFirstOpen(const std::vector<std::string>& paths, const Frame& frame);

  template <typename Fn>
  void CallWithCallbackLock(Fn&& fn);

 public:
  // A device has a few parts; answers from sources past this many are ignored, so that
  // a device that invents parts is neither held without bound nor sent whole at each one.
  static constexpr size_t kMaxPartsPerDevice = 64;

  // DeviceLock guards everything below up to CallbackLock.
  DeviceMutex DeviceLock;
  HwDeviceMap hw_device_map;
  HwPartMap hw_part_map;
  std::vector<uint8_t> info_codes;
  bool run_flag = false;
  uint32_t synthetic_serial_counter = 0;
  // Counts the shutdowns: an opening is current while RunFlag is set and no shutdown came
  // since it began, whichever thread (or callback) the next open or close came from.
  uint64_t opening = 0;
  bool IsCurrent(uint64_t o) const { return run_flag && opening == o; }

 private:
  std::string last_error_;
  std::thread heartbeat_thread_;
  std::thread notification_thread_;
  std::shared_ptr<DeviceNotifier> notifier_;
  std::unique_ptr<JoystickInput> direct_input_;  // created on first use, released by a close
  std::shared_ptr<InputSet> input_set_;  // the running input thread's controllers, or none
  std::vector<Worker> workers_;
  std::vector<std::thread> pending_joins_;   // left by a shutdown inside a callback
  std::unordered_map<std::string, int32_t> readers_;  // path → handle its reader reads
  std::unordered_map<std::string, std::string> usb_devices_;  // path → USB device of its HID side
  std::unordered_map<std::string, uint64_t> answer_counts_;  // applied answers per part and command
  std::set<std::string> part_limit_told_;  // devices whose parts past the bound were logged, since their open
  std::condition_variable_any answer_stored_;  // waited on with DeviceLock
  uint64_t device_seq_ = 0;
  uint64_t part_seq_ = 0;
  UpdateState update_state_;
  bool update_running_ = false;  // an UpdateThread owns update_state_

  // CallbackLock guards the stored callbacks and the delivered sequence numbers.
  std::recursive_mutex CallbackLock;
  DataCallback data_callback_;
  InputDataCallback input_data_callback_;
  PartChangeCallback part_change_callback_;
  DeviceChangeCallback device_change_callback_;
  UpdateProgressCallback update_progress_callback_;
  uint64_t delivered_device_seq_ = 0;
  uint64_t delivered_part_seq_ = 0;

  // How many heartbeat, notification and input threads run now; tests check that an opening
  // never leaves a second one behind.
 public:
  std::atomic<int> running_heartbeats{0};
  std::atomic<int> running_notifiers{0};
  std::atomic<int> running_input_threads{0};
};

VornUSBHID& TheHid();
// True while the calling thread runs inside one of the stored callbacks.
bool InsideCallback();

}  // namespace vorn
