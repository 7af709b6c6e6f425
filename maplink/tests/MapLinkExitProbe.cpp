// Loads libVornMapLink.so, which starts its worker, and exits with the status given as the
// first argument. With "wait" it first waits until a log line has arrived from a server.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "VornMapLink.h"

int main(int argc, char** argv) {
  static std::atomic<bool> gotLine{false};
  VornMapLink* link = NewVornMapLink();
  if (link != NewVornMapLink()) return 100;
  link->CB_Read([](const LOG_LEVEL&, const std::string&) { gotLine = true; });
  if (argc > 2 && std::strcmp(argv[2], "wait") == 0) {
    for (int i = 0; i < 500 && !gotLine; ++i) vorn::SleepMs(10);
    if (!gotLine) return 101;
  }
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
