// hid_idle: a process that only opens the devices (VornHID::OpenDevices and an input
// callback that counts the states) and waits for SIGTERM or SIGINT; the latency benchmark
// measures its idle CPU.
#include <signal.h>

#include <atomic>

#include "VornHID.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts
  VornHID* hid = NewVornHID();
  if (hid->OpenDevices() != 0) return 1;
  std::atomic<long> states{0};
  hid->CB_InputData([&](const std::string&, const DIJOYSTATE2&) { states++; });
  int signal = 0;
  sigwait(&stop, &signal);
  hid->CB_InputData({});
  hid->CloseDevices();
  return 0;
}
