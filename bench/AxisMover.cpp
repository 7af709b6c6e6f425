// addon_axis_mover SECONDS RATE DEVICE...: moves the X axis of each simulated controller of
// the folder named by VORN_SIM to 1, 2, 3, ... at RATE steps per second for SECONDS, then
// prints the number of steps. The add-on benchmark uses it as the moving hand.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "SimLink.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: addon_axis_mover SECONDS RATE DEVICE...\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const int rate = std::atoi(argv[2]);
  std::vector<std::string> devices(argv + 3, argv + argc);
  const int steps = static_cast<int>(seconds * rate);
  const auto start = std::chrono::steady_clock::now();
  for (int step = 1; step <= steps; ++step) {
    for (const auto& device : devices) {
      auto answer = vorn::sim::Request({{"cmd", "axis"}, {"device", device}, {"index", 0}, {"value", step}});
      if (!answer || !answer->value("ok", false)) {
        std::fprintf(stderr, "addon_axis_mover: the simulator refused a move of %s\n", device.c_str());
        return 1;
      }
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * step / rate));
  }
  std::printf("%d\n", steps);
  return 0;
}
