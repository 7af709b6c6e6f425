// Helpers of the mapping-store tests: fixture files, a scratch folder, a copy of the store.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CodePage.h"
#include "MapConfig.h"
#include "TempFolder.h"

namespace vorn::mapconfig::test {

inline std::string DataPath(const std::string& name) {
  const char* dir = std::getenv("VORN_TEST_DATA");
  return std::string(dir ? dir : "tests/data") + "/" + name;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline const std::string& Fixture() {
  static const std::string text = ReadBytes(DataPath("complete.xml"));
  return text;
}

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir : public vorn::testing::TempFolder {
 public:
  ScratchDir() : TempFolder("mapconfig") {}
};

// The whole configuration, copied out through the visitor.
struct Snapshot {
  unsigned char_genrate = 0, pulse_duration = 0, mouse_sensitivity = 0;
  std::string keyboard_layout, flight_platform, aircraft_name;
  std::vector<Device> devices;
  std::vector<AxisMap> maps;
  std::vector<AxisEvent> axisEvents;
  std::vector<ButtonEvent> buttonEvents;
  std::vector<CapEvent> capEvents;
};

inline Snapshot Take() {
  Snapshot s;
  NewMapConfig()->AccessMapConfig([&](unsigned& cg, unsigned& pd, unsigned& ms, std::string& kl,
                                      std::string& fp, std::string& an, std::vector<Device>& d,
                                      std::vector<AxisMap>& m, std::vector<AxisEvent>& ae,
                                      std::vector<ButtonEvent>& be, std::vector<CapEvent>& ce) {
    s = {cg, pd, ms, kl, fp, an, d, m, ae, be, ce};
    return 0;
  });
  return s;
}

// Replaces the configuration through the visitor.
inline void Put(const Snapshot& s) {
  NewMapConfig()->AccessMapConfig([&](unsigned& cg, unsigned& pd, unsigned& ms, std::string& kl,
                                      std::string& fp, std::string& an, std::vector<Device>& d,
                                      std::vector<AxisMap>& m, std::vector<AxisEvent>& ae,
                                      std::vector<ButtonEvent>& be, std::vector<CapEvent>& ce) {
    cg = s.char_genrate, pd = s.pulse_duration, ms = s.mouse_sensitivity;
    kl = s.keyboard_layout, fp = s.flight_platform, an = s.aircraft_name;
    d = s.devices, m = s.maps, ae = s.axisEvents, be = s.buttonEvents, ce = s.capEvents;
    return 0;
  });
}

// The last error in UTF-8.
inline std::string LastError() { return AnsiToUtf8(NewMapConfig()->GetLastError()); }

// Selects a code page for one test.
class CodePageScope {
 public:
  explicit CodePageScope(CodePage cp) { SetAnsiCodePage(cp); }
  ~CodePageScope() { SetAnsiCodePage(CodePage::Utf8); }
};

}  // namespace vorn::mapconfig::test
