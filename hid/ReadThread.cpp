// The per-device reader and the part query.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string>
#include <vector>

#include "Clock.h"
#include "HidProtocol.h"
#include "Texts.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr uint32_t kReadTimeoutMs = 100;   // wake-up to look whether the device is still listed
constexpr uint32_t kReadRetryPauseMs = 5;  // after a transient read failure

}  // namespace

bool VornUSBHID::WriteFrame(int32_t handle, const uint8_t* frame) {
  assert(DeviceLock.HeldByThisThread());
  return Hid().WriteData(handle, frame, kFrameSize);
}

void VornUSBHID::TellIoError(int32_t handle) {
  const std::string why = Hid().LastIoError(handle);
  if (!why.empty()) std::fprintf(stderr, "VornHID: %s\n", why.c_str());
}

int VornUSBHID::QueryParts(int32_t handle) {
  std::lock_guard<DeviceMutex> guard(DeviceLock);
  info_codes.assign(std::begin(kInfoCodes), std::end(kInfoCodes));
  for (uint8_t code : kInfoCodes) {
    for (const Frame& frame : QueryFrames(code)) {
      if (!WriteFrame(handle, frame.data())) {
        SetLastError(hid_text::kReportSendPrefix + std::to_string(code) + hid_text::kReportSendSuffix);
        TellIoError(handle);
        return -1;
      }
    }
  }
  return 0;
}

VornUSBHID::AnswerOutcome VornUSBHID::HandleAnswer(Lock& lk, const std::string& path, const uint8_t* report) {
  assert(DeviceLock.HeldByThisThread());
  const uint32_t type = ReadU32(report + 1) - kAnswerSourceBase;
  const uint8_t command = report[6];
  auto parts = hw_part_map.find(path);
  auto device = hw_device_map.find(path);
  // An answer after its device's entry went is dropped; nothing is created for it.
  if (parts == hw_part_map.end() || device == hw_device_map.end()) return AnswerOutcome::Dropped;
  if (!parts->second.count(type) && parts->second.size() >= kMaxPartsPerDevice) {
    if (part_limit_told_.insert(path).second)
      std::fprintf(stderr, "VornHID: %s answers from more than %zu parts; the answers of further parts are ignored\n",
                   path.c_str(), kMaxPartsPerDevice);
    return AnswerOutcome::Dropped;
  }
  HwPartInfo& part = parts->second[type];
  part.type = type;
  SerialContext serials{[this](const std::string& serial) {
                          for (const auto& [p, ps] : hw_part_map)
                            for (const auto& [t, other] : ps)
                              if (other.serial_number == serial) return true;
                          return false;
                        },
                        &synthetic_serial_counter};
  AnswerEffects fx = ApplyAnswer(report, part, device->second, serials);
  if (fx.applied) answer_counts_[AnswerKey(path, type, command)]++;
  answer_stored_.notify_all();
  if (fx.erase_part) {
    parts->second.erase(type);
    return AnswerOutcome::Handled;
  }
  if (fx.device_changed) {
    lk.unlock();
    EmitDeviceChange();
    lk.lock();
  }
  // The maps may have changed while the lock was free: look the part up again.
  auto find = [&]() -> HwPartInfo* {
    auto ps = hw_part_map.find(path);
    if (ps == hw_part_map.end()) return nullptr;
    auto p = ps->second.find(type);
    return p == ps->second.end() ? nullptr : &p->second;
  };
  HwPartInfo* current = find();
  if (!current) return AnswerOutcome::Handled;
  if (std::find(info_codes.begin(), info_codes.end(), command) != info_codes.end()) {
    current->info_received[command] = true;
    bool complete = std::all_of(info_codes.begin(), info_codes.end(),
                                [&](uint8_t code) { return current->info_received.count(code) > 0; });
    if (complete) {
      current->alive_count = 2;
      current->info_complete = true;
      lk.unlock();
      EmitPartChange();
      lk.lock();
      current = find();
      if (!current) return AnswerOutcome::Handled;
    }
  }
  if (command == kCmdMode && fx.applied && current->device_mode == 1 && HandOverToUpdate(path, *current))
    return AnswerOutcome::HandedOver;
  return AnswerOutcome::Handled;
}

void VornUSBHID::ReadThread(std::string path, int32_t handle) {
  uint32_t length = 0;
  if (!Hid().GetReadBufferMaxLength(handle, length) || length == 0) length = 64;
  std::vector<uint8_t> buffer(length);
  Lock lk(DeviceLock);
  for (;;) {
    // The reader ends when its device's entry is gone or belongs to another handle.
    auto device = hw_device_map.find(path);
    if (!hw_part_map.count(path) || device == hw_device_map.end() || device->second.handle != handle) break;
    lk.unlock();
    std::fill(buffer.begin(), buffer.end(), 0);
    uint32_t got = 0;
    HidReadStatus status = Hid().ReadData(handle, buffer.data(), length, got, kReadTimeoutMs);
    if (status == HidReadStatus::Gone) {
      lk.lock();
      break;
    }
    if (status == HidReadStatus::Failed) SleepMs(kReadRetryPauseMs);
    if (status != HidReadStatus::Ok || got == 0) {
      lk.lock();
      continue;
    }
    if (buffer[0] == kInputReportId) {
      EmitData(path, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got));
      lk.lock();
      continue;
    }
    lk.lock();
    if (buffer[0] == kAnswerReportId && got >= kFrameSize) {
      if (HandleAnswer(lk, path, buffer.data()) == AnswerOutcome::HandedOver) return;
    }
  }
  auto reader = readers_.find(path);
  if (reader != readers_.end() && reader->second == handle) readers_.erase(reader);
}

}  // namespace vorn
