// One firmware update of a 64 KiB image against the simulator served in this process: the
// time from the part's start answer to the success report, as blocks per second. Each block
// waits for its answer, so the figure is the answer round trip, not a polling interval.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Simulator.h"
#include "VornHID.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kBodySize = 64 * 1024;
const std::string kSerial = "112233445566778899AABBCC";

struct Run {
  std::mutex lock;
  std::condition_variable changed;
  std::chrono::steady_clock::time_point started, ended;
  bool done = false, succeeded = false, partReady = false;
};

void WriteFirmware(const fs::path& path) {
  std::vector<uint8_t> f = {7, 0, 9, 0, 0x00, 0x01, 0, 0};
  for (uint32_t i = 0; i < kBodySize; ++i) f.push_back(static_cast<uint8_t>(i * 31 + (i >> 8)));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(kBodySize >> (8 * i)));
  f.push_back(0x34);
  f.push_back(0x12);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

void BM_Update64KiB(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("vorn-fw-bench-" + std::to_string(getpid()));
  fs::remove_all(folder);
  vorn::devsim::Simulator sim(folder.string());
  nlohmann::json part = {{"type", 0xBE01}, {"serial", kSerial}, {"hardware_type", 7},
                         {"hardware_version", 0x0102}, {"firmware_type", 9}};
  sim.LoadScenario({{"devices",
                     {{{"name", "stick"}, {"manufacturer", "Brantel"}, {"vid", 0x1A2B}, {"pid", 0x101},
                       {"instance", "7&1&0&0000"}, {"usb_instance", "5&1&0&1"}, {"parts", {part}}}}}});
  sim.Start();
  setenv("VORN_SIM", folder.c_str(), 1);
  const fs::path file = folder / "image.bin";
  WriteFirmware(file);

  VornHID* hid = NewVornHID();
  hid->OpenDevices();
  Run run;
  hid->CB_PartChange([&](const HwPartMap& parts) {
    for (const auto& [path, ps] : parts)
      for (const auto& [type, p] : ps)
        if (p.serial_number == kSerial && p.device_mode == 0) {
          std::lock_guard<std::mutex> g(run.lock);
          run.partReady = true;
          run.changed.notify_all();
        }
  });
  hid->CB_UpdateProgress([&](const double&, const _UPDATE_REMIND& remind) {
    std::lock_guard<std::mutex> g(run.lock);
    auto now = std::chrono::steady_clock::now();
    if (remind == _UPDATE_REMIND::STARTED) run.started = now;
    if (remind != _UPDATE_REMIND::STARTED && remind != _UPDATE_REMIND::PROGRESS &&
        remind != _UPDATE_REMIND::VERIFYING && remind != _UPDATE_REMIND::BUSY) {
      run.ended = now;
      run.done = true;
      run.succeeded = remind == _UPDATE_REMIND::SUCCEEDED;
      run.partReady = false;
    }
    run.changed.notify_all();
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lk(run.lock);
    // Between updates the part restarts; the next one begins when it is back in normal mode.
    if (!run.changed.wait_for(lk, std::chrono::seconds(10), [&] { return run.partReady; })) {
      state.SkipWithError("the part did not come back");
      break;
    }
    run.done = false;
    lk.unlock();
    if (hid->StartUpdate(kSerial, file.string()) != 0) {
      state.SkipWithError("StartUpdate failed");
      break;
    }
    lk.lock();
    if (!run.changed.wait_for(lk, std::chrono::seconds(60), [&] { return run.done; }) || !run.succeeded) {
      state.SkipWithError("the update did not succeed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(run.ended - run.started).count());
  }
  state.counters["blocks_per_second"] =
      benchmark::Counter(static_cast<double>(kBodySize / 4), benchmark::Counter::kIsIterationInvariantRate);
  hid->CloseDevices();
  sim.Stop();
  fs::remove_all(folder);
}
BENCHMARK(BM_Update64KiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
