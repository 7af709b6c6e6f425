/*
 * Rejects names that could change folder level or carry control bytes; other bytes, including 0x80
 * and above, pass.
 */
#include "FileName.h"

namespace vorn::dcs {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace vorn::dcs
