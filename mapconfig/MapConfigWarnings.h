// The values of a mapping file that load but map wrongly: a curve index outside its table, dead
// zones that cover the whole travel, an index that no input or vJoy output has, a way word
// that never acts, a range given high to low, an attribute the reader ignores. The reader takes
// all of these; mapconfig-check and mapper say each of them, and mapping goes on.
#pragma once
#include <string>
#include <vector>

class TiXmlDocument;

namespace vorn::mapconfig {

struct MapConfigWarning {
  std::string place;      // the element, e.g. "Mapping/Axis[2]" (positions count from 1 among its namesakes)
  std::string attribute;  // e.g. "curve"; two names joined by "+" for a limit on their sum
  std::string value;      // the attribute's text (the two texts joined by "+")
  std::string expected;   // the documented range or values; empty for an attribute the reader ignores
};

// The warnings of a document that the reader loaded, in document order. Elements the reader
// does not read are not visited.
std::vector<MapConfigWarning> FindMapConfigWarnings(const TiXmlDocument& doc);
// The same for the file at ansiPath; none when it cannot be parsed (the reader says why).
std::vector<MapConfigWarning> FindMapConfigWarnings(const std::string& ansiPath);

// One line: `Mapping/Axis[2]: curve="25": documented -18 to 18`.
std::string WarningText(const MapConfigWarning& warning);

}  // namespace vorn::mapconfig
