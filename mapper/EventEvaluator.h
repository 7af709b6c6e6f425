// One MapThread cycle: the axis curves, the trigger edges, the conditions, the order gate
// and the output rules of every event. It never writes an output record itself: all it
// decides becomes a task appended to the task list.
#pragma once
#include <cstdint>
#include <optional>

#include "RuntimeTables.h"

namespace vorn {

// elapsedMs: the length of the previous cycle, the time step of relative outputs. Always 0.
int EvaluateMappings(RuntimeTables& tables, int elapsedMs);

// The output of an axis curve for the value v; nullopt for a curve type that is neither
// "S" nor "J".
std::optional<int32_t> CurveValue(const AxisMap& map, uint32_t v);

}  // namespace vorn
