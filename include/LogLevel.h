// The level of a log line of the mapping program, carried on its control pipe in decimal.
#pragma once
#include <cstdint>

enum class LOG_LEVEL : int32_t {
  ERROR = 0,
  WARN = 1,  // only the client's own "Off-line" notice
  INFO = 2,
  VERBOSE = 3,
  DEBUG = 4,
  SILLY = 5,
};
