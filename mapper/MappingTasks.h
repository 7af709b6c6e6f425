// The timed tasks that write output records, and the rules they apply. A task is made on
// MapThread and run on SendThread, both with the engine lock held; it writes its record once
// the clock has passed its due time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "RuntimeTables.h"

namespace vorn {

// True once now lies after due, by the unsigned difference so that a clock wrap does not
// hold a due time back for a whole clock period.
inline bool ClockPassed(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) > 0; }
// The longest delay that comparison can tell from the past; longer delays are cut to it.
constexpr uint32_t kMaxDelayMs = 0x7FFFFFFF;

// The value a way word writes for the trigger state s; nullopt: no write.
std::optional<int32_t> WayValue(const std::string& way, bool s, int32_t on, int32_t off);
// The value a window-mode output writes at a release; nullopt: no write.
std::optional<int32_t> WindowPulseValue(const std::string& way, bool s, int32_t on, int32_t off);

// Whether a trigger held for d = end − start ms passes the item's window.
bool WindowPasses(uint32_t initialTime, uint32_t finalTime, uint32_t start, uint32_t end);

// Velocities of relative outputs, in output units per ms.
int32_t AcceleratedVelocity(uint32_t initialVelocity, uint32_t finalVelocity, uint32_t acceleration,
                            uint32_t heldMs);
// For a value c in [min, max]; initialVelocity when the range has no width.
int32_t LinearVelocity(uint32_t initialVelocity, uint32_t finalVelocity, uint32_t min, uint32_t max, uint32_t c);
// An axis or LED state moved by one step, kept in 0..65535.
int32_t SteppedState(int32_t state, bool up, int32_t v, int32_t stepMs);

MappingTask CurveTask(CurveOutputTable& table, std::string key, const AxisInputState& input, int32_t value,
                      uint32_t due);

MappingTask AbsoluteTask(AxisOutputTable& table, std::string key, const OutAxis& item, uint32_t due);
MappingTask AbsoluteTask(LedOutputTable& table, std::string key, const OutLed& item, uint32_t due);
MappingTask AbsoluteTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due);

MappingTask StepTask(AxisOutputTable& table, std::string key, const OutAxis& item, uint32_t due, int32_t v,
                     int32_t stepMs);
MappingTask StepTask(LedOutputTable& table, std::string key, const OutLed& item, uint32_t due, int32_t v,
                     int32_t stepMs);
MappingTask StepTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due, int32_t v,
                     int32_t stepMs);

// liveButton: for an OutButton of a button trigger, "hold" and "hold_reversed" take the
// state from that button when the task runs.
MappingTask WayTask(ButtonOutputTable& table, std::string key, const OutButton& item, uint32_t due, bool s,
                    const ButtonInputState* liveButton = nullptr);
MappingTask WayTask(HatOutputTable& table, std::string key, const OutCap& item, uint32_t due, bool s);
MappingTask WayTask(KeyOutputTable& table, std::string key, const OutKey& item, uint32_t due, bool s);
MappingTask WayTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due, bool s);

MappingTask WindowPulseTask(ButtonOutputTable& table, std::string key, const OutButton& item, uint32_t due,
                            bool s);
MappingTask WindowPulseTask(HatOutputTable& table, std::string key, const OutCap& item, uint32_t due, bool s);
MappingTask WindowPulseTask(KeyOutputTable& table, std::string key, const OutKey& item, uint32_t due, bool s);
MappingTask WindowPulseTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due, bool s);

}  // namespace vorn
