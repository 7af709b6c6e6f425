// VornDefaultEvents: restores devices' default DCS input-binding files. One object per
// process, built while the library loads and never deleted. No lock and no threads: call it
// from one thread (the add-on calls it from the JavaScript thread).
#pragma once
#include <map>
#include <string>
#include "VornExport.h"

struct DefaultEventFile {
  std::string Name;  // device name in the target file name; not empty
  std::string File;  // the default ".diff.lua" file to copy
};

// Device instance GUID text (as DCS writes it between braces) -> its default file. Walked in
// ascending byte order of the keys.
using DefaultEventFileMap = std::map<std::string, DefaultEventFile>;

class VORN_EXPORT VornDefaultEvents {
 public:
  // Copies each device's File to inputDir + Name + " {" + key + "}.diff.lua" (no separator is
  // added: inputDir ends with one). Paths are in UTF-8 and opened as they are. 0 when every
  // file was copied; -1 with the last error set on the first failure: earlier devices have
  // been copied, the failing and later ones are untouched.
  virtual int ResetDefaultEvents(const std::string& inputDir,
                                 const DefaultEventFileMap& devices) = 0;

  // The text of the last failure in the ANSI code page; a success does not clear it.
  virtual std::string GetLastError() = 0;

 protected:
  virtual ~VornDefaultEvents() = default;
};

// The library's object for the simulator "DCS" (exactly), otherwise null.
VORN_EXPORT VornDefaultEvents* NewVornDefaultEvents(const std::string& simulator);
