// The user's own folders: the profile, under which DCS keeps "Saved Games", and the
// configuration folder of this system.
#pragma once
#include <optional>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// USERPROFILE when it is set and not empty, so that the profile of a DCS installation under
// a compatibility layer (a Wine prefix's user folder) can be named; otherwise HOME. The value
// is returned as the environment holds it, in the file system's encoding. nullopt when
// neither names a folder: a missing profile must never turn into a path at the root.
// Read anew on every call. Thread-safe as long as no thread changes the environment.
std::optional<std::string> UserProfileDir();

// The folder of this system's files of the user (the registry stand-in, the vJoy
// configuration): $XDG_CONFIG_HOME/vorn, else $HOME/.config/vorn. A relative
// XDG_CONFIG_HOME is ignored, as the XDG base directory rules say. "" when neither names a
// folder: a missing home must never turn into a folder at the root. Read anew on every call.
std::string UserConfigFolder();

}  // namespace vorn

#pragma GCC visibility pop
