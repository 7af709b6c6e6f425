// Display monitors: their layout, change notifications and a text overlay per monitor.
// Backends: the simulated world when VORN_SIM names a folder (see DisplaySim.h), otherwise
// X11 with RandR and Xft (libVornDisplayX11.so, loaded on first use). Without either, a
// backend that finds no monitors and opens nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

struct DisplayRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const DisplayRect&) const = default;
};

struct DisplayMonitor {
  std::string name;        // output name, unique per monitor ("DP-1", "screen")
  std::string adapter;     // description of the adapter that drives it
  // Last component is a four-digit index ("...\0001"); empty when the monitor has none.
  std::string device_key;
  uint32_t orientation = 0;  // quarter turns: 0 normal, 1 left, 2 inverted, 3 right
  DisplayRect rect;          // in virtual-screen (root window) pixels
  bool operator==(const DisplayMonitor&) const = default;
};

// Topology ids, the values the Windows display configuration reports.
enum DisplayTopology : uint32_t {
  kTopologyInternal = 1,
  kTopologyClone = 2,
  kTopologyExtend = 4,
  kTopologyExternal = 8,
};

// The connection a notification loop owns. Only the thread that opened it calls it,
// except Wake, which any thread may call while the session exists.
class DisplaySession {
 public:
  enum class Wait { Changed, Woken, TimedOut, Failed };
  virtual ~DisplaySession() = default;
  // Starts change notifications; false when the display refuses them (the session still
  // waits for wake-ups).
  virtual bool Subscribe() = 0;
  // Stops them; false when that fails.
  virtual bool Unsubscribe() = 0;
  // Blocks until the layout changed, Wake was called, timeoutMs passed, or the
  // connection broke (Failed; the session is then unusable). A Wake before the wait
  // counts.
  virtual Wait WaitForChange(uint32_t timeoutMs) = 0;
  virtual void Wake() = 0;
};

struct OverlayText {
  DisplayRect rect;  // the box the text is placed in: right-aligned, vertically centred
  std::string text;  // UTF-8, one line
};

// Texts shown on top of everything. Destroying it erases them and releases windows,
// fonts and the connection. One thread uses it.
class DisplayOverlay {
 public:
  virtual ~DisplayOverlay() = default;
  // Shows exactly these texts (replacing what the last call showed) in white on black.
  virtual void Draw(const std::vector<OverlayText>& texts) = 0;
};

// Every operation may be called from any thread; each call uses its own connection.
class Display {
 public:
  virtual ~Display() = default;
  // The active monitors in enumeration order; empty when the display cannot be reached.
  virtual std::vector<DisplayMonitor> EnumerateMonitors() = 0;
  // The current topology id; nullopt when it cannot be told.
  virtual std::optional<uint32_t> QueryTopology() = 0;
  // nullptr when no display can be reached.
  virtual std::unique_ptr<DisplaySession> OpenSession() = 0;
  virtual std::unique_ptr<DisplayOverlay> OpenOverlay() = 0;
};

// The backend for the current environment (VORN_SIM read at each call).
std::shared_ptr<Display> CurrentDisplay();

// Tests put a display of their own in place of every backend; nullptr restores them.
void SetDisplayForTesting(std::shared_ptr<Display> display);

}  // namespace vorn

#pragma GCC visibility pop
