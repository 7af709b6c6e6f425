// libFuzzer driver: any sequence of answer reports, of every command and length byte, is
// decoded into a part and its device and into a running update without a fault, and what
// comes out stays within what the protocol allows.
//
// Input: byte 0 picks the firmware body of the update (see kBodies); the rest is cut into
// 14-byte answer reports (a short last one is padded with zeros).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FirmwareUpdate.h"
#include "FuzzFolder.h"
#include "HidProtocol.h"

namespace {

using namespace vorn;

constexpr uint32_t kBodies[] = {8, 10, 64, 3};  // a multiple of the block size and not

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

const std::string& FirmwarePath(size_t which) {
  static std::string paths[std::size(kBodies)];
  // Written once per process into a folder removed at its end.
  static const vorn::testing::FuzzFolder folder("vorn-answer-fuzzer");
  if (paths[which].empty()) {
    paths[which] = (std::filesystem::path(folder.path()) / ("body" + std::to_string(kBodies[which]) + ".bin")).string();
    std::FILE* f = std::fopen(paths[which].c_str(), "wb");
    const uint32_t L = kBodies[which];
    const uint8_t head[8] = {7, 0, 9, 0, 2, 1, 0, 0};
    std::fwrite(head, 1, sizeof head, f);
    for (uint32_t i = 0; i < L; ++i) std::fputc(static_cast<int>(i * 17), f);
    const uint8_t tail[6] = {static_cast<uint8_t>(L), static_cast<uint8_t>(L >> 8), 0, 0, 0xCD, 0xAB};
    std::fwrite(tail, 1, sizeof tail, f);
    std::fclose(f);
  }
  return paths[which];
}

void CheckRecords(const HwPartInfo& part, const HwDeviceInfo& device) {
  const size_t n = part.serial_number.size();
  Check(n == 0 || n == 12 || n == 24, "serial number length");
  Check(part.serial_words <= 3, "serial words");
  for (uint8_t r : device.axis_calibration_respond) Check(r <= 2, "calibration result");
  Check(part.use_count_answer <= 2, "use count answer");
  Check(part.echo_answer[0] <= 1, "echo flag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t body = data[0] % std::size(kBodies);
  const uint32_t L = kBodies[body];
  HwPartInfo part, other;
  HwDeviceInfo device;
  other.serial_number = "112233445566778899AABBCC";
  uint32_t counter = 0;
  SerialContext serials{[&](const std::string& s) { return s == other.serial_number; }, &counter};

  UpdateState update;
  int resends = 0;
  auto arm = [&] {
    Check(update.file.Open(FirmwarePath(body), update.header) == FirmwareFile::Status::Ok, "firmware file opens");
    update.part_type = 0xBE01;
    update.current_offset = 0;
  };
  arm();

  for (size_t at = 1; at < size; at += kFrameSize) {
    uint8_t report[kFrameSize] = {};
    std::memcpy(report, data + at, std::min<size_t>(kFrameSize, size - at));
    const uint8_t command = report[6];

    AnswerEffects fx = ApplyAnswer(report, part, device, serials);
    const int wanted = AnswerLength(command);
    Check(!fx.applied || wanted == -1 || report[5] == wanted, "applied with a wrong length");
    Check(!fx.erase_part || command == kCmdRestart, "erase without a restart answer");
    Check(!fx.device_changed || command == kCmdHide || command == kCmdHideStatus ||
              command == kCmdStartCalibration || command == kCmdFinishCalibration || command == kCmdCalibrationStatus,
          "device change from another answer");
    Check(!fx.device_changed || (command != kCmdStartCalibration && command != kCmdFinishCalibration) || report[7] <= 7,
          "device change for an axis above 7");
    CheckRecords(part, device);

    UpdateStep step = HandleUpdateAnswer(update, report, resends);
    Check(step.update_answer == (command >= kCmdUpdateFirst && command <= kCmdUpdateLast), "update answer");
    // Above 1 only after a repeated start answer sent blocks beyond the body.
    if (step.progress) Check(std::isfinite(step.progress_percent) && step.progress_percent >= 0.0, "progress percent");
    for (const Frame& f : step.frames) {
      Check(f[0] == kCommandReportId && f[5] >= 1 && f[5] <= 8, "frame header");
      Check(f[6] >= kCmdUpdateBlock && f[6] <= kCmdUpdateChecksum, "frame command");
      // A block is read from the file: never from past its end.
      if (f[6] == kCmdUpdateBlock) Check(ReadU24(&f[7]) + kFirmwareBlockSize <= L + kFirmwareTrailerSize, "block past the file");
    }
    if (step.ended) {
      update.file.Close();
      ResetUpdateState(update);
      arm();
    }
  }
  return 0;
}
