// The library's own texts: directions, topology names, last-error texts, the overlay text.
#pragma once

namespace vorn::monitor {

inline constexpr char kLandscape[] = "landscape";
inline constexpr char kPortrait[] = "portrait";
inline constexpr char kLandscapeFlip[] = "landscape_flip";
inline constexpr char kPortraitFlip[] = "portrait_flip";

inline constexpr char kModeInternal[] = "internal";
inline constexpr char kModeClone[] = "clone";
inline constexpr char kModeExtend[] = "extend";
inline constexpr char kModeExternal[] = "external";
inline constexpr char kModeForceUint32[] = "force_unit32";
inline constexpr char kModeUnknown[] = "unknown";

// Last-error texts, named after the steps of the notification window they stand for.
inline constexpr char kErrorCreateWindow[] = "CreateWindowEx: main appwindow hWnd";
inline constexpr char kErrorGetMessage[] = "GetMessage";
inline constexpr char kErrorRegisterNotification[] = "DoRegisterDeviceInterfaceToHwnd";
inline constexpr char kErrorUnregisterNotification[] = "UnregisterDeviceNotification";

inline constexpr char kIdPrefix[] = "ID:";

}  // namespace vorn::monitor
