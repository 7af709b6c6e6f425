// VornMonitor: the display monitors, their layout and its changes, and an on-screen id per
// monitor. One object per process, built when the library loads; never delete it.
//
// Every operation returns 0; failures leave a text for GetLastError. Operations may be
// called from any thread. The callback is called with the library's monitor lock held, on
// the notification thread or on the caller's thread of GetMonitor, IdentifyMonitor and
// CB_MonitorChange: it must only copy the list and return, never call back into the library.
#pragma once
#include <string>

#include "MonitorConfig.h"
#include "VornExport.h"

class VORN_EXPORT VornMonitor {
 public:
  // Starts watching for layout changes (one watcher however often called); returns once
  // the watcher has delivered the first list or failed.
  virtual int Open() = 0;
  // Stops the watcher and any id overlay, waits for them and empties the last-error text.
  virtual int Close() = 0;
  virtual int SetMonitor(int unused) = 0;  // does nothing
  // Lists the monitors again and hands the list to the callback.
  virtual int GetMonitor() = 0;
  // Lists the monitors again and shows "ID:<id>" on each for durationMs; a call while the
  // ids show restarts the time with the new duration.
  virtual int IdentifyMonitor(int durationMs) = 0;
  // Replaces the callback; a non-empty one is called at once with the last list.
  virtual int CB_MonitorChange(MonitorChangeCallback callback) = 0;
  virtual std::string GetLastError() = 0;

 protected:
  ~VornMonitor() = default;
};

extern "C" VORN_EXPORT VornMonitor* NewVornMonitor();
