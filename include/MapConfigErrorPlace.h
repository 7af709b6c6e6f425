// Where the mapping store's last failure was found, beside its text, for a person who has to
// find it in the file (mapconfig-check prints it after the text).
#pragma once
#include <string>

#include "VornExport.h"

struct MapConfigErrorPlace {
  // The element, as its path below Root with the position among same-named siblings where
  // there are several ("Mapping/Axis[2]"); empty when the failure concerns the file as a
  // whole.
  std::string element;
  unsigned line = 0;      // the element's line in the file; 0 when unknown
  std::string attribute;  // the attribute refused, or empty
  bool present = false;   // the attribute was given: value holds its text (cut after 60 bytes)
  std::string value;
  std::string note;  // what else helps, in English: what was expected, the limit passed
};

// A copy of the place of the process's MapConfig's last failure, set and kept with the text
// that GetLastError returns (empty where the failure has none); it does not wait for
// ConfigLock either.
VORN_EXPORT MapConfigErrorPlace MapConfigLastErrorPlace();
