// The pending data of the five VornHID event channels and the rules that decide what reaches
// JavaScript: latest-wins maps, one report slot per device with de-duplication, the queue of
// DirectInput states with the vendor filter and the once-a-second rule for unchanged states,
// and the decoding of raw reports by part type. Free of Node, so that tests drive the rules
// directly. Not thread-safe: the caller holds HidEventLock around every call.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "VornHID.h"

namespace vorn::addon {

// Part types that select the layout of a raw report.
inline constexpr uint32_t kPartTypeBE01 = 0xBE01;
inline constexpr uint32_t kPartTypeBE03 = 0xBE03;
inline constexpr uint32_t kPartTypeBE10 = 0xBE10;

// An unchanged DirectInput state of a device is passed on again only after this long.
inline constexpr uint32_t kUnchangedStateRepeatMs = 1000;

struct ReportSlot {
  std::vector<uint8_t> report;  // the device's last input report, report id included
  bool delivered = false;       // handed to JavaScript since it arrived or was requested
};

struct InputDataEvent {
  std::string device_path;
  DIJOYSTATE2 state;
};

struct InputDataStamp {
  uint32_t clock_ms;  // ClockMs() when the device's last state was queued
  DIJOYSTATE2 state;
};

struct UpdateProgressEvent {
  double percent = 0;
  int remind = 0;
};

// A report taken out for delivery, with the part types its device had at that moment.
struct PendingReport {
  std::string path;
  std::vector<uint8_t> report;
  std::set<uint32_t> part_types;
};

class HidEventSlots {
 public:
  // Keeps a copy of the part map and drops the report slots of devices no longer in it.
  void StorePartMap(const HwPartMap& parts);
  void StoreDeviceMap(const HwDeviceMap& devices);
  // True when the report is new or differs from the device's last one (the channel wakes).
  bool StoreReport(const std::string& path, const std::vector<uint8_t>& report);
  // True when the state was queued: the device is known with the accepted vendor id and the
  // state changed, or more than kUnchangedStateRepeatMs passed since it was last queued.
  bool StoreInputData(const std::string& path, const DIJOYSTATE2& state, uint32_t nowMs, uint32_t acceptedVendorId);
  void StoreProgress(double percent, int remind);
  // Marks the device's last report undelivered; false when the device has no report.
  bool RequestReport(const std::string& path);

  // Every undelivered report, in ascending path order, marked delivered. A device missing
  // from the part map gives nothing (and stays marked).
  std::vector<PendingReport> TakeReports();
  std::vector<InputDataEvent> TakeInputData();

  const HwPartMap& part_map() const { return part_map_; }
  const HwDeviceMap& device_map() const { return device_map_; }
  const UpdateProgressEvent& progress() const { return progress_; }

 private:
  HwPartMap part_map_;
  HwDeviceMap device_map_;
  std::map<std::string, ReportSlot> reports_;
  std::deque<InputDataEvent> input_queue_;
  std::unordered_map<std::string, InputDataStamp> input_stamps_;
  UpdateProgressEvent progress_;
};

// One value of a decoded report: a button (true when its bit is set) or a number.
struct DecodedField {
  std::string name;
  bool is_button;
  uint32_t value;
};

// The decoded form of a raw report: the same fields under every key.
struct DecodedReport {
  std::vector<std::string> keys;  // part types in decimal
  std::vector<DecodedField> fields;
};

// Decodes a report by the part types of its device; nullopt for a combination without a
// layout, or a report shorter than its layout.
std::optional<DecodedReport> DecodeReport(const std::vector<uint8_t>& report, const std::set<uint32_t>& partTypes);

}  // namespace vorn::addon
