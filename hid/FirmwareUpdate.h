// Firmware update: the firmware file, the one update of the library, and how the update
// reacts to the part's answers (pure logic over the state and the file).
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HidProtocol.h"
#include "VornHID.h"

namespace vorn {

// File layout, little-endian: hardware type, firmware type, hardware version, reserved
// (uint16 each), the body, the body length (uint32) and the checksum (uint16).
struct FirmwareHeader {
  uint16_t hardware_type = 0;
  uint16_t firmware_type = 0;
  uint16_t hardware_version = 0;
  uint16_t reserved = 0;
  uint32_t body_length = 0;
  uint16_t checksum = 0;
};

inline constexpr uint32_t kFirmwareHeaderSize = 8;
inline constexpr uint32_t kFirmwareTrailerSize = 6;
inline constexpr uint32_t kFirmwareBlockSize = 4;
inline constexpr uint32_t kMaxFirmwareBody = 0xFFFFFF;  // block offsets travel as 24 bits

// Results of VornHID::StartUpdate.
enum StartUpdateResult : int {
  kStartArmed = 0,
  kStartCannotOpen = 1,
  kStartLengthMismatch = 2,
  kStartHardwareType = 3,
  kStartFirmwareType = 4,
  kStartHardwareVersion = 5,
  kStartEnterFailed = 6,
  kStartModeQueryFailed = 7,
  kStartNoPart = 8,
  kStartRunning = 9,
};

// An open firmware file. Move-only; closes itself when destroyed.
class FirmwareFile {
 public:
  enum class Status { Ok, CannotOpen, LengthMismatch };

  FirmwareFile() = default;
  ~FirmwareFile() { Close(); }
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  // Opens the file named in the ANSI code page and reads its header and trailer; a file
  // shorter than header and trailer, or whose body length is 0, above kMaxFirmwareBody or
  // not the file size less 14, is a length mismatch. Only Ok leaves the file open.
  Status Open(const std::string& ansiPath, FirmwareHeader& header);
  bool IsOpen() const { return file_ != nullptr; }
  void Close();
  // The 4 file bytes at body offset `offset` (file position 8 + offset). A block that runs
  // past the body carries the bytes of the length field that follow it.
  bool ReadBlock(uint32_t offset, uint8_t out[kFirmwareBlockSize]);

 private:
  std::FILE* file_ = nullptr;
};

// The one firmware update of the library; guarded by DeviceLock.
struct UpdateState {
  uint32_t part_type = 0;  // set at the hand-over; destination of the update commands
  std::string serial_number;
  std::string firmware_path;  // ANSI code page
  FirmwareFile file;
  FirmwareHeader header;
  uint32_t current_offset = 0;  // body offset of the next block to send
};

// Empties the state; the file is left as it is.
void ResetUpdateState(UpdateState& state);

// The checks of a start against the part, then command 64 and, for a part that already
// runs its update mode, command 24, both through send. 0 or results 3 to 7.
int RequestUpdateMode(const FirmwareHeader& header, const HwPartInfo& part,
                      const std::function<bool(const Frame&)>& send);

// What the update does after one answer report.
struct UpdateStep {
  bool update_answer = false;  // an answer 32 to 37: the part is not silent
  std::vector<Frame> frames;   // to send, in order
  bool progress = false;       // report progress_percent and progress_remind
  bool progress_first = false;  // report before sending (a confirmation), else after (the start)
  double progress_percent = 0.0;
  _UPDATE_REMIND progress_remind = _UPDATE_REMIND::STARTED;
  bool ended = false;  // the update is over with `outcome` (after the progress above)
  _UPDATE_REMIND outcome = _UPDATE_REMIND::SUCCEEDED;
  bool busy = false;  // the part is busy: pause before reading on
};

// Handles one answer report (at least 14 bytes) of the update; resends is the number of
// resume queries in a row, which an answer 37 resets.
UpdateStep HandleUpdateAnswer(UpdateState& state, const uint8_t* report, int& resends);

// The percent reported with an outcome: 1.0 for success, 0.0 for every failure.
inline double OutcomePercent(_UPDATE_REMIND outcome) { return outcome == _UPDATE_REMIND::SUCCEEDED ? 1.0 : 0.0; }

}  // namespace vorn
