// Control commands that `vorn-devsim ctl` carries out itself on the simulated world's
// folder, for parts of the world whose state lives in files there (no serving process
// needed). Each such part registers its commands from its own source file:
//
//   static const bool registered = vorn::devsim::RegisterFolderCommand("vjoy", HandleVJoy);
//
// Commands not registered here go to the running simulator over its control socket.
#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn::devsim {

// Returns the answer object that ctl prints; throw std::runtime_error for a bad command
// (ctl prints {"ok":false,"error":...}).
using FolderCommand = std::function<nlohmann::json(const std::string& dir, const nlohmann::json& command)>;

bool RegisterFolderCommand(const std::string& name, FolderCommand handler);
// nullptr when no handler has that name.
const FolderCommand* FindFolderCommand(const std::string& name);

}  // namespace vorn::devsim
