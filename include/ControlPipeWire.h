// The wire format of the mapping program's control pipe, shared by its server (mapper) and
// its client (VornMapLink). Every message is text in the ANSI code page followed by one NUL,
// the NUL counted in the message.
#pragma once
#include <cstddef>
#include <string>

#include "LogLevel.h"

namespace vorn::pipewire {

inline constexpr const char* PipeName = "VornMapIn";
inline constexpr const char* Heartbeat = "On-line";       // server: nothing queued; client: no command
inline constexpr const char* OfflineNotice = "Off-line";  // each side's own notice of a broken pipe
inline constexpr const char* EndCommand = "EndMapping";
inline constexpr const char* StartSuffix = ".xml";       // a reply ending in it is a start
inline constexpr const char* LevelSeparator = "-->";
inline constexpr std::size_t ServerReadBytes = 512;    // longest reply the server takes, NUL included
inline constexpr std::size_t CycleMs = 300;            // the server's message period

// A log line as the server sends it, without the NUL: "2-->Start mapping!".
inline std::string FormatLogLine(LOG_LEVEL level, const std::string& text) {
  return std::to_string(static_cast<int>(level)) + LevelSeparator + text;
}

// The text of a received message: up to its first NUL, never past the bytes read.
inline std::string MessageText(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace vorn::pipewire
