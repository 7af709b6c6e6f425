// The tests' own wall-clock limits, stretched on builds whose sanitizers slow the code
// down. Only for limits a test sets itself: the system's own time-outs never scale.
#pragma once
#include <chrono>

#ifndef VORN_TEST_TIME_SCALE
#define VORN_TEST_TIME_SCALE 1
#endif

namespace vorn::testing {

constexpr int LimitMs(int ms) { return ms * VORN_TEST_TIME_SCALE; }
constexpr std::chrono::milliseconds Limit(int ms) { return std::chrono::milliseconds(LimitMs(ms)); }

}  // namespace vorn::testing
