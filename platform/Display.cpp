#include "Display.h"

#include <dlfcn.h>

#include <mutex>

#include "DisplaySim.h"
#include "SimLink.h"

namespace vorn {
namespace {

// Stands in where no display backend can be had: no monitors, nothing opens.
class NoDisplay : public Display {
 public:
  std::vector<DisplayMonitor> EnumerateMonitors() override { return {}; }
  std::optional<uint32_t> QueryTopology() override { return std::nullopt; }
  std::unique_ptr<DisplaySession> OpenSession() override { return nullptr; }
  std::unique_ptr<DisplayOverlay> OpenOverlay() override { return nullptr; }
};

std::mutex displayLock;
std::shared_ptr<Display> testDisplay;  // guarded by displayLock
std::shared_ptr<Display> realDisplay;  // guarded by displayLock; loaded once

// The X11 backend lives in its own library beside this one, so that only processes that
// use displays load the X libraries.
std::shared_ptr<Display> LoadX11Display() {
  std::string path = "libVornDisplayX11.so";
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&LoadX11Display), &self) != 0 && self.dli_fname) {
    std::string own = self.dli_fname;
    size_t slash = own.rfind('/');
    if (slash != std::string::npos) path = own.substr(0, slash + 1) + path;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) library = dlopen("libVornDisplayX11.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::make_shared<NoDisplay>();
  using Factory = Display* (*)();
  auto factory = reinterpret_cast<Factory>(dlsym(library, "VornNewX11Display"));
  Display* display = factory ? factory() : nullptr;
  if (!display) return std::make_shared<NoDisplay>();
  return std::shared_ptr<Display>(display);
}

}  // namespace

std::shared_ptr<Display> CurrentDisplay() {
  std::lock_guard<std::mutex> guard(displayLock);
  if (testDisplay) return testDisplay;
  if (sim::Active()) return NewSimDisplay(sim::Folder());
  if (!realDisplay) realDisplay = LoadX11Display();
  return realDisplay;
}

void SetDisplayForTesting(std::shared_ptr<Display> display) {
  std::lock_guard<std::mutex> guard(displayLock);
  testDisplay = std::move(display);
}

}  // namespace vorn
