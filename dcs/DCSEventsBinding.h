// The VornEventsBinding object: the event table of every list read so far and the last error.
#pragma once
#include <string>

#include "BindingText.h"
#include "VornEventsBinding.h"

class TiXmlDocument;
class TiXmlElement;

namespace vorn::dcs {

class DCSEventsBinding final : public VornEventsBinding {
 public:
  int ReadEvents(const std::string& xmlPath, EventCategoryMap& axisEvents,
                 EventCategoryMap& keyEvents) override;
  int Binding(const std::string& deviceName, const std::string& moduleName,
              const GUID& instanceGuid, const BindingIndexMap& axes,
              const BindingIndexMap& buttons, const PovBindingMap& povs) override;
  std::string GetLastError() override { return last_error_; }
  // ReadEvents over a list already parsed.
  int ReadEventDocument(const TiXmlDocument& doc, EventCategoryMap& axisEvents, EventCategoryMap& keyEvents);

 private:
  int Fail(const std::string& ansiText);
  // Reads the Event children of one list element into target and the event table; the
  // failing text in UTF-8, or empty.
  std::string ReadEventList(const TiXmlElement& list, EventCategoryMap& target);

  std::string last_error_;  // ANSI code page
  EventTable events_;      // every event read so far, key and axis events alike
};

}  // namespace vorn::dcs
