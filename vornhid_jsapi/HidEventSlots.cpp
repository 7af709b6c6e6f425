/*
 * Holds what the library callbacks hand over until the loop thread takes it out, and turns raw
 * reports into named fields. The Store methods that return bool tell the caller whether the
 * channel must wake. TakeReports marks reports delivered and TakeInputData empties the state
 * queue. Report slots are tied to the part map: a new map drops the slots of vanished devices, and
 * TakeReports attaches each device's current part types, which DecodeReport uses to choose a
 * layout.
 */
#include "HidEventSlots.h"

#include <cstring>

namespace vorn::addon {
namespace {

// Reads bytes from offset upward, lowest first: bytes 0x34, 0x12 give 0x1234. Bounds are not
// checked here, so DecodeReport checks the length before any read.
uint64_t ReadLittleEndian(const std::vector<uint8_t>& bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

// Bit n is button n: with count 29, bits 0 to 28 become button0 to button28, and the top three
// bits of the four bytes are left out.
void AddButtons(DecodedReport& out, uint64_t bits, int count) {
  for (int n = 0; n < count; ++n)
    out.fields.push_back({"button" + std::to_string(n), true, static_cast<uint32_t>((bits >> n) & 1)});
}

void AddNumber(DecodedReport& out, const char* name, uint64_t value) {
  out.fields.push_back({name, false, static_cast<uint32_t>(value)});
}

}  // namespace

void HidEventSlots::StorePartMap(const HwPartMap& parts) {
  part_map_ = parts;
  for (auto it = reports_.begin(); it != reports_.end();) {
    if (part_map_.count(it->first)) ++it;
    else it = reports_.erase(it);
  }
}

void HidEventSlots::StoreDeviceMap(const HwDeviceMap& devices) { device_map_ = devices; }

bool HidEventSlots::StoreReport(const std::string& path, const std::vector<uint8_t>& report) {
  auto [slot, inserted] = reports_.try_emplace(path);
  // A new path always counts as new, even with an empty report; an equal report leaves the
  // delivered flag as it was.
  if (!inserted && slot->second.report == report) return false;
  slot->second.report = report;
  slot->second.delivered = false;
  return true;
}

bool HidEventSlots::StoreInputData(const std::string& path, const DIJOYSTATE2& state, uint32_t nowMs,
                                   uint32_t acceptedVendorId) {
  auto device = device_map_.find(path);
  if (device == device_map_.end() || device->second.vid != acceptedVendorId) return false;
  auto stamp = input_stamps_.find(path);
  // Unsigned subtraction, so the test also holds across a wrap of the clock. With a stamp of 5000,
  // a time of 5800 gives 800 and an identical state is dropped; a time of 6001 gives 1001 and the
  // state is queued again.
  if (stamp != input_stamps_.end() && nowMs - stamp->second.clock_ms <= kUnchangedStateRepeatMs &&
      std::memcmp(&stamp->second.state, &state, sizeof state) == 0)
    return false;
  // The stamp moves only when a state is queued, so the interval counts from the last state passed
  // on, not from the last one seen.
  input_stamps_[path] = {nowMs, state};
  input_queue_.push_back({path, state});
  return true;
}

void HidEventSlots::StoreProgress(double percent, int remind) { progress_ = {percent, remind}; }

bool HidEventSlots::RequestReport(const std::string& path) {
  auto slot = reports_.find(path);
  if (slot == reports_.end()) return false;
  slot->second.delivered = false;
  return true;
}

std::vector<PendingReport> HidEventSlots::TakeReports() {
  std::vector<PendingReport> taken;
  for (auto& [path, slot] : reports_) {
    if (slot.delivered) continue;
    // Marked before the part-map lookup, so a device without parts is not retried on every
    // delivery.
    slot.delivered = true;
    auto parts = part_map_.find(path);
    if (parts == part_map_.end()) continue;
    PendingReport pending{path, slot.report, {}};
    for (const auto& [type, part] : parts->second) pending.part_types.insert(type);
    taken.push_back(std::move(pending));
  }
  return taken;
}

std::vector<InputDataEvent> HidEventSlots::TakeInputData() {
  std::vector<InputDataEvent> taken(std::make_move_iterator(input_queue_.begin()),
                                    std::make_move_iterator(input_queue_.end()));
  input_queue_.clear();
  return taken;
}

std::optional<DecodedReport> DecodeReport(const std::vector<uint8_t>& report, const std::set<uint32_t>& partTypes) {
  const bool be01 = partTypes.count(kPartTypeBE01) > 0;
  const bool be03 = partTypes.count(kPartTypeBE03) > 0;
  const bool be10 = partTypes.count(kPartTypeBE10) > 0;
  DecodedReport out;
  // Checked in this order: BE10 with BE01 gets the combined layout, and BE10 alone wins over BE03.
  // BE01 without BE10 falls through to BE03, or else to no layout.
  if (be10 && be01) {
    // Byte 0 is the report id. Four button bytes at 1 to 4, the hat at 5 and three 16-bit axes at
    // 6 to 11 need 12 bytes.
    if (report.size() < 12) return std::nullopt;
    out.keys = {std::to_string(kPartTypeBE01), std::to_string(kPartTypeBE10)};
    AddButtons(out, ReadLittleEndian(report, 1, 4), 29);
    AddNumber(out, "hat", report[5]);
    AddNumber(out, "axis_x", ReadLittleEndian(report, 6, 2));
    AddNumber(out, "axis_y", ReadLittleEndian(report, 8, 2));
    AddNumber(out, "axis_rz", ReadLittleEndian(report, 10, 2));
  } else if (be10) {
    if (report.size() < 7) return std::nullopt;
    out.keys = {std::to_string(kPartTypeBE10)};
    AddNumber(out, "axis_x", ReadLittleEndian(report, 1, 2));
    AddNumber(out, "axis_y", ReadLittleEndian(report, 3, 2));
    AddNumber(out, "axis_rz", ReadLittleEndian(report, 5, 2));
  } else if (be03) {
    // Eight button bytes at 1 to 8 and two axes at 9 to 12 need 13 bytes; 57 of the 64 bits are
    // buttons.
    if (report.size() < 13) return std::nullopt;
    out.keys = {std::to_string(kPartTypeBE03)};
    AddButtons(out, ReadLittleEndian(report, 1, 8), 57);
    AddNumber(out, "axis_rx", ReadLittleEndian(report, 9, 2));
    AddNumber(out, "axis_ry", ReadLittleEndian(report, 11, 2));
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace vorn::addon
