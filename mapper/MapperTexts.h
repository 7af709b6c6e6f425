// The mapping program's own texts, in UTF-8; they go on the pipe in the ANSI code page.
#pragma once

namespace vorn::texts {

inline constexpr const char* StartFailed = "Failed to StartMapping!";
inline constexpr const char* StartDone = "Start mapping!";
inline constexpr const char* EndFailed = "Failed to EndMapping!";
inline constexpr const char* EndDone = "End mapping!";
inline constexpr const char* ReadConfigFailed = "读取配置文件失败!->";
// Until the mapping configuration library is linked in, every load fails with this.
inline constexpr const char* ConfigLibraryMissing = "the mapping configuration library is not available";
// Until the mapping run is built, a loaded configuration cannot be run.
inline constexpr const char* RunMissing = "the mapping run is not available";

}  // namespace vorn::texts
