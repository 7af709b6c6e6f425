// Firmware update: the start, the hand-over from the reader and the update thread.
#include "FirmwareUpdate.h"

#include <sys/types.h>

#include "Clock.h"
#include "CodePage.h"
#include "Texts.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr uint32_t kResumeQueryMs = 1000;  // silence before a resume query
constexpr int kMaxResumeQueries = 3;       // in a row
constexpr uint32_t kUpdateTimeoutMs = 4000;  // after the last answer or query
constexpr uint32_t kBusyPauseMs = 100;
constexpr uint32_t kUpdateReadWaitMs = 20;   // how often the silence clock is looked at
constexpr uint32_t kReadRetryPauseMs = 5;
constexpr double kVerifyingPercent = 0.99999;

bool ReadAt(std::FILE* file, off_t position, uint8_t* out, size_t size) {
  return fseeko(file, position, SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
}

double Fraction(uint32_t offset, uint32_t length) { return static_cast<double>(offset) / static_cast<double>(length); }

}  // namespace

FirmwareFile::Status FirmwareFile::Open(const std::string& ansiPath, FirmwareHeader& header) {
  Close();
  file_ = OpenAnsiPath(ansiPath);
  if (!file_) return Status::CannotOpen;
  auto fail = [this](Status s) {
    Close();
    return s;
  };
  if (fseeko(file_, 0, SEEK_END) != 0) return fail(Status::CannotOpen);
  const off_t size = ftello(file_);
  if (size < 0) return fail(Status::CannotOpen);
  if (size < static_cast<off_t>(kFirmwareHeaderSize + kFirmwareTrailerSize)) return fail(Status::LengthMismatch);
  uint8_t head[kFirmwareHeaderSize], tail[kFirmwareTrailerSize];
  if (!ReadAt(file_, 0, head, sizeof head) || !ReadAt(file_, size - kFirmwareTrailerSize, tail, sizeof tail))
    return fail(Status::CannotOpen);
  header.hardware_type = ReadU16(head);
  header.firmware_type = ReadU16(head + 2);
  header.hardware_version = ReadU16(head + 4);
  header.reserved = ReadU16(head + 6);
  header.body_length = ReadU32(tail);
  header.checksum = ReadU16(tail + 4);
  const off_t body = size - static_cast<off_t>(kFirmwareHeaderSize + kFirmwareTrailerSize);
  if (header.body_length == 0 || header.body_length > kMaxFirmwareBody || static_cast<off_t>(header.body_length) != body)
    return fail(Status::LengthMismatch);
  return Status::Ok;
}

void FirmwareFile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool FirmwareFile::ReadBlock(uint32_t offset, uint8_t out[kFirmwareBlockSize]) {
  return file_ && ReadAt(file_, static_cast<off_t>(kFirmwareHeaderSize) + offset, out, kFirmwareBlockSize);
}

void ResetUpdateState(UpdateState& state) {
  state.part_type = 0;
  state.serial_number.clear();
  state.firmware_path.clear();
  state.header = FirmwareHeader{};
  state.current_offset = 0;
}

int RequestUpdateMode(const FirmwareHeader& header, const HwPartInfo& part,
                      const std::function<bool(const Frame&)>& send) {
  if (header.hardware_type != part.hardware_type) return kStartHardwareType;
  if (header.firmware_type != part.firmware_type) return kStartFirmwareType;
  if ((header.hardware_version >> 8) != (part.hardware_version >> 8)) return kStartHardwareVersion;
  if (!send(DeviceFrame(kCmdEnterUpdate))) return kStartEnterFailed;
  // A part that already waits in its update mode does not enumerate again: ask for its mode.
  if (part.device_mode == 1 && !send(DeviceFrame(kCmdMode))) return kStartModeQueryFailed;
  return kStartArmed;
}

UpdateStep HandleUpdateAnswer(UpdateState& s, const uint8_t* r, int& resends) {
  UpdateStep step;
  const uint8_t command = r[6], length = r[5];
  if (command < kCmdUpdateStart || command > kCmdUpdateResume) return step;
  step.update_answer = true;
  const uint32_t L = s.header.body_length;
  auto end = [&](_UPDATE_REMIND outcome) {
    step.ended = true;
    step.outcome = outcome;
  };
  auto progress = [&](double percent, _UPDATE_REMIND remind) {
    step.progress = true;
    step.progress_first = remind != _UPDATE_REMIND::STARTED;
    step.progress_percent = percent;
    step.progress_remind = remind;
  };
  auto sendBlock = [&] {
    uint8_t bytes[kFirmwareBlockSize];
    // The file shrank under the update: what it claimed to hold is not there.
    if (!s.file.ReadBlock(s.current_offset, bytes)) return end(_UPDATE_REMIND::LENGTH_MISMATCH);
    step.frames.push_back(AddressDataFrame(s.part_type, kCmdUpdateBlock, s.current_offset, bytes));
    s.current_offset += kFirmwareBlockSize;
  };
  // After the part confirmed a block: the next block, the length, or the end of a body
  // whose length is not a multiple of the block size.
  auto sendNext = [&] {
    if (s.current_offset < L) sendBlock();
    else if (s.current_offset == L) step.frames.push_back(AddressFrame(s.part_type, kCmdUpdateLength, L, false));
    else end(_UPDATE_REMIND::OFFSET_MISMATCH);
  };
  switch (command) {
    case kCmdUpdateStart:
      if (length != 2) break;
      if (r[7] == 0) {
        end(_UPDATE_REMIND::REFUSED);
      } else if (r[7] == 1) {
        sendBlock();
        if (!step.ended) progress(0.0, _UPDATE_REMIND::STARTED);
      } else if (r[7] == 2) {
        progress(0.0, _UPDATE_REMIND::BUSY);
        step.busy = true;  // the part answers 32 again when it is ready
      }
      break;
    case kCmdUpdateBlock: {
      if (length != 4) break;
      const uint32_t taken = ReadU24(r + 7);
      if (taken + kFirmwareBlockSize == s.current_offset) {
        progress(Fraction(taken, L), _UPDATE_REMIND::PROGRESS);
        sendNext();
      } else if (taken == 0xFFFFFF) {
        end(_UPDATE_REMIND::BLOCK_ERROR_FF);
      } else if (taken == 0xFFFFFE) {
        end(_UPDATE_REMIND::BLOCK_ERROR_FE);
      } else if (taken == 0xFFFFFD) {
        end(_UPDATE_REMIND::REFUSED);
      }
      break;
    }
    case kCmdUpdateLength:
      if (length != 4) break;
      if (ReadU24(r + 7) != L) {
        end(_UPDATE_REMIND::LENGTH_MISMATCH);
      } else {
        step.frames.push_back(MakeFrame(s.part_type, kCmdUpdateChecksum,
                                        {static_cast<uint8_t>(s.header.checksum),
                                         static_cast<uint8_t>(s.header.checksum >> 8)}));
        progress(kVerifyingPercent, _UPDATE_REMIND::VERIFYING);
      }
      break;
    case kCmdUpdateChecksum:
      if (length != 3) break;
      end(ReadU16(r + 7) == s.header.checksum ? _UPDATE_REMIND::SUCCEEDED : _UPDATE_REMIND::CHECKSUM_MISMATCH);
      break;
    case kCmdUpdateResume: {
      resends = 0;
      if (length != 4) break;
      const uint32_t resumed = ReadU24(r + 7);
      _UPDATE_REMIND remind;
      if (resumed + kFirmwareBlockSize == s.current_offset) {
        remind = _UPDATE_REMIND::RESUME;
      } else if (resumed + 2 * kFirmwareBlockSize == s.current_offset) {
        s.current_offset -= kFirmwareBlockSize;  // the last block did not arrive: send it again
        remind = _UPDATE_REMIND::RESUME_BACK;
      } else {
        if (resumed == 0xFFFFFE) end(_UPDATE_REMIND::BLOCK_ERROR_FE);
        break;
      }
      progress(Fraction(resumed, L), remind);
      sendNext();
      break;
    }
    default:
      break;
  }
  return step;
}

int VornUSBHID::StartUpdate(const std::string& S, const std::string& firmwarePath) {
  Lock lk(DeviceLock);
  // A running update owns the state and the file; a new start would pull them away from it.
  if (update_running_) {
    SetLastError(hid_text::kUpdateRunning);
    return kStartRunning;
  }
  ResetUpdateState(update_state_);
  update_state_.serial_number = S;
  update_state_.firmware_path = firmwarePath;
  auto fail = [&](int result, const std::string& ansiText) {
    update_state_.file.Close();
    ResetUpdateState(update_state_);
    last_error_ = ansiText;
    return result;
  };
  // Open closes a file still held by an earlier, only armed, start.
  switch (update_state_.file.Open(firmwarePath, update_state_.header)) {
    case FirmwareFile::Status::Ok:
      break;
    case FirmwareFile::Status::CannotOpen:
      return fail(kStartCannotOpen,
                  Utf8ToAnsi(hid_text::kUpdateOpenPrefix) + firmwarePath + Utf8ToAnsi(hid_text::kUpdateOpenSuffix));
    case FirmwareFile::Status::LengthMismatch:
      return fail(kStartLengthMismatch, Utf8ToAnsi(hid_text::kUpdateLengthMismatch));
  }
  FoundPart found = FindPartBySerial(S);
  if (!found.part) return fail(kStartNoPart, Utf8ToAnsi(hid_text::kUpdateNoPart));
  const int32_t handle = found.handle;
  int result = RequestUpdateMode(update_state_.header, *found.part,
                                 [&](const Frame& frame) { return WriteFrame(handle, frame.data()); });
  if (result != kStartArmed) {
    static const char* const texts[] = {nullptr, nullptr, nullptr, hid_text::kUpdateHardwareType,
                                        hid_text::kUpdateFirmwareType, hid_text::kUpdateHardwareVersion,
                                        hid_text::kUpdateEnterFailed, hid_text::kUpdateModeQueryFailed};
    return fail(result, Utf8ToAnsi(texts[result]));
  }
  return kStartArmed;
}

bool VornUSBHID::HandOverToUpdate(const std::string& path, HwPartInfo& part) {
  // At most one update runs, whichever reader sees the part in its update mode.
  if (update_running_ || update_state_.firmware_path.empty() || !update_state_.file.IsOpen() ||
      part.serial_number != update_state_.serial_number)
    return false;
  const int32_t handle = OpenHandleOf(path);
  if (handle == 0) return false;
  update_state_.part_type = part.type;
  try {
    StartWorker([this, path, handle] { UpdateThread(path, handle); });
  } catch (const std::system_error&) {
    return false;
  }
  update_running_ = true;
  return true;
}

void VornUSBHID::UpdateThread(std::string path, int32_t handle) {
  uint32_t length = 0;
  if (!Hid().GetReadBufferMaxLength(handle, length) || length == 0) length = 64;
  std::vector<uint8_t> buffer(length);
  Lock lk(DeviceLock);
  const uint32_t type = update_state_.part_type;
  uint32_t lastAnswer = ClockMs();
  int resends = 0;
  WriteFrame(handle, MakeFrame(type, kCmdUpdateStart).data());
  bool gone = false;
  _UPDATE_REMIND outcome = _UPDATE_REMIND::SUCCEEDED;
  for (;;) {
    // The device went, or went and came back under another handle.
    if (!hw_part_map.count(path) || OpenHandleOf(path) != handle) {
      gone = true;
      break;
    }
    const uint32_t now = ClockMs();
    if (now - lastAnswer > kUpdateTimeoutMs) {
      outcome = _UPDATE_REMIND::TIMEOUT;
      break;
    }
    if (now - lastAnswer > kResumeQueryMs && update_state_.current_offset > 0 && resends < kMaxResumeQueries) {
      lastAnswer = now;
      resends++;
      WriteFrame(handle, MakeFrame(type, kCmdUpdateResume).data());
    }
    lk.unlock();
    uint32_t got = 0;
    HidReadStatus status = Hid().ReadData(handle, buffer.data(), length, got, kUpdateReadWaitMs);
    if (status == HidReadStatus::Failed) SleepMs(kReadRetryPauseMs);
    lk.lock();
    if (status == HidReadStatus::Gone) {
      gone = true;
      break;
    }
    if (status != HidReadStatus::Ok || got < kFrameSize || buffer[0] != kAnswerReportId) continue;
    if (buffer[6] == kCmdAlive && buffer[5] == 1) {
      auto parts = hw_part_map.find(path);
      if (parts == hw_part_map.end()) continue;
      auto part = parts->second.find(ReadU32(buffer.data() + 1) - kAnswerSourceBase);
      if (part != parts->second.end()) part->second.alive_count = 2;
      continue;
    }
    UpdateStep step = HandleUpdateAnswer(update_state_, buffer.data(), resends);
    if (step.update_answer) lastAnswer = ClockMs();
    auto report = [&] {
      lk.unlock();
      EmitUpdateProgress(step.progress_percent, step.progress_remind);
      lk.lock();
    };
    if (step.progress && step.progress_first) report();
    for (const Frame& frame : step.frames) WriteFrame(handle, frame.data());
    if (step.progress && !step.progress_first) report();
    if (step.ended) {
      outcome = step.outcome;
      break;
    }
    if (step.busy) {
      lk.unlock();
      SleepMs(kBusyPauseMs);
      lk.lock();
    }
  }
  update_state_.file.Close();
  if (!gone) StopUpdate(update_state_.serial_number);  // DeviceLock is recursive
  ResetUpdateState(update_state_);
  if (!gone) {
    lk.unlock();
    RestartDevices({path});
    lk.lock();
  }
  // Until the restart takes the device away, its answers still need a reader.
  if (run_flag && hw_part_map.count(path) && OpenHandleOf(path) == handle)
    StartWorker([this, path, handle] { ReadThread(path, handle); });
  update_running_ = false;
  lk.unlock();
  // Reported last, so that a start from inside the callback finds the library ready for it.
  EmitUpdateProgress(OutcomePercent(gone ? _UPDATE_REMIND::DEVICE_GONE : outcome),
                     gone ? _UPDATE_REMIND::DEVICE_GONE : outcome);
}

}  // namespace vorn
