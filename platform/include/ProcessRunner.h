// Running an outside program as a hidden child process: never through a shell, with a
// given working folder, its standard streams on /dev/null (standard output optionally
// captured through a pipe) and no other descriptor of ours inherited. The wait is bounded:
// a child still running when it ends goes on unobserved and is reaped once it exits, so
// none is left a zombie. All functions are thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// Splits a command line into its arguments the way a console program's run time does:
// blanks and tabs separate, double quotes group (and are dropped), \" is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

struct ProcessOptions {
  std::string program;            // file to execute (a path; PATH is not searched)
  std::vector<std::string> args;  // the whole argument vector, args[0] included
  std::string workingFolder;      // "" keeps ours
  uint32_t waitMs = 3000;         // bound of the whole run (reading and waiting), on ClockMs
  bool capture = false;           // standard output on a pipe, read until its end or waitMs
  size_t captureLimit = 1 << 20;  // bytes kept at most; the rest is read and dropped
};

struct ProcessResult {
  enum class Status {
    Done,         // started; ended within waitMs or left running
    PipeFailed,   // the capture pipe could not be created (error holds errno)
    StartFailed,  // the program could not be started (error holds errno)
    ReadFailed,   // captured run that delivered no byte before its end or waitMs
  };
  Status status = Status::Done;
  int error = 0;
  pid_t pid = -1;
  bool exited = false;  // ended within waitMs
  int exitStatus = 0;   // waitpid() status when exited
  std::string output;   // captured standard output
};

ProcessResult RunProcess(const ProcessOptions& options);

// Children that outlived their wait and have not been reaped yet.
size_t UnreapedChildren();

}  // namespace vorn

#pragma GCC visibility pop
