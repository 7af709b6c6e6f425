// VornEventsBinding: the DCS event lists (XML) and DCS joystick input-binding files.
// One object per process, built while the library loads and never deleted. No lock and no
// threads: call it from one thread (the add-on calls it from the JavaScript thread).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Guid.h"
#include "VornExport.h"

// One event of a DCS event list.
struct EventRecord {
  std::string dcs_code;  // DCS command code
  std::string name;      // display name, also the event's key
  std::string category;  // grouping shown to the user; empty when the list gives none
};

// Event name -> category. Filled by ReadEvents, owned by the caller.
using EventCategoryMap = std::unordered_map<std::string, std::string>;

// Event name -> input indices: DirectInput axes 0..7 (JOY_X .. JOY_SLIDER2) or zero-based
// button numbers.
using BindingIndexMap = std::unordered_map<std::string, std::vector<uint32_t>>;

// Event name -> (zero-based hat, direction in hundredths of a degree: 0, 4500, ..., 31500).
using PovBindingMap =
    std::unordered_map<std::string, std::vector<std::pair<uint32_t, uint32_t>>>;

class VORN_EXPORT VornEventsBinding {
 public:
  // Reads an event list (path in the ANSI code page). Key events go to keyEvents, axis events
  // to axisEvents and both to the object's event table; nothing is cleared first and a name
  // read again replaces the earlier entry. 0 on success; -1 with the last error set on the
  // first problem in document order, keeping everything read before it.
  virtual int ReadEvents(const std::string& xmlPath, EventCategoryMap& axisEvents,
                         EventCategoryMap& keyEvents) = 0;

  // Writes "<profile>/Saved Games/DCS/Config/Input/<moduleName>/joystick/<deviceName>
  // {<GUID>}.diff.lua": the differences of the given bindings from DCS's defaults, with the
  // command codes of the event table. Texts in the ANSI code page. The folders are not
  // created. 0 when the file was written; -1 with the last error set, the old file untouched.
  virtual int Binding(const std::string& deviceName, const std::string& moduleName,
                      const GUID& instanceGuid, const BindingIndexMap& axes,
                      const BindingIndexMap& buttons, const PovBindingMap& povs) = 0;

  // The text of the last failure in the ANSI code page; a success does not clear it.
  virtual std::string GetLastError() = 0;

 protected:
  virtual ~VornEventsBinding() = default;
};

// The library's object for the simulator "DCS" (exactly), otherwise null.
VORN_EXPORT VornEventsBinding* NewVornEventsBinding(const std::string& simulator);
