// The link to the mapping program: keeps the client end of its control pipe, forwards start
// and end commands and delivers its log lines. One object per process (NewVornMapLink).
#pragma once
#include <functional>
#include <string>

#include "LogLevel.h"
#include "VornExport.h"

// Called on the link's worker thread, with the link lock held: copy the data and return.
// The text is in the ANSI code page, as the mapping program sent it.
using MapLogCallback = std::function<void(const LOG_LEVEL&, const std::string&)>;

class VORN_EXPORT VornMapLink {
 public:
  // Queues a mapping-file path (ANSI code page); it is sent as the reply to the next message
  // of the mapping program. Always 0.
  virtual int StartMapping(const std::string& message) = 0;
  // Queues "EndMapping". Always 0.
  virtual int EndMapping() = 0;
  // Replaces the log callback. It receives every log line of the mapping program, and
  // WARN "Off-line" whenever the connection breaks. Always 0.
  virtual int CB_Read(MapLogCallback callback) = 0;

 protected:
  ~VornMapLink() = default;  // the single object lives as long as the process
};

// The library's single object; every call returns the same pointer. Never delete it.
VORN_EXPORT VornMapLink* NewVornMapLink();
