// The parameter map of the motor unit: channel keys, the index built from a parsed map, and
// the lookup of a parameter's address. Pure functions over CJsonObject; the caller keeps one
// thread at a time on a document and its index.
#pragma once
#include <cstdint>
#include <string>

#include "CJsonObject.h"

namespace vorn::cls {

// Parameter answers carry 24-bit addresses: a larger one would reach another parameter.
inline constexpr uint32_t kMaxParamAddress = 0xFFFFFF;

// The key of a channel in the map, in the ANSI code page: "通道" and channel + 1 in decimal
// (a negative channel keeps its minus sign).
std::string ChannelKey(int channel);

// Replaces index by the descriptors of document: per top-level member (in document order),
// per element of its array, a copy of the element stored under its "name" (empty when it
// has no string "name"). The first descriptor of a name stays; later ones that match it
// without regard to ASCII case are dropped.
void BuildParamIndex(neb::CJsonObject& document, neb::CJsonObject& index);

// The "Offset" of the channel's parameter name as unsigned 32 bits (a real truncated toward
// zero). False when the channel, the name or a numeric "Offset" is missing, or when the
// address lies beyond kMaxParamAddress.
bool FindParamAddress(neb::CJsonObject& index, int channel, const std::string& name, uint32_t& address);

}  // namespace vorn::cls
