// mapconfig-check FILE [--rewrite OUT] [--strict]: loads a mapping file and prints a one-line
// summary, or the load's error text and a line that says where; with --rewrite, saves what it
// loaded to OUT. Values that load but map wrongly are warned of on standard error.
// Exit 0 on success, 1 when loading or saving fails, 2 on a usage error, 3 with --strict when
// there are warnings; --help (-h) prints the usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "CodePage.h"
#include "MapConfig.h"
#include "MapConfigErrorPlace.h"
#include "MapConfigWarnings.h"

namespace {

// Asked for, on standard output; else for a wrong command line, on standard error.
int Usage(bool asked = false) {
  std::fputs("usage: mapconfig-check FILE [--rewrite OUT] [--strict]\n"
             "Loads the mapping configuration FILE (XML) and prints how many devices, axis maps,\n"
             "events and outputs it holds, or the loader's error text (exit 1). Values that load\n"
             "but map wrongly (outside the documented range, an ignored attribute) are warned of\n"
             "on standard error, one a line.\n"
             "--rewrite OUT  also saves what was loaded to OUT\n"
             "--strict       exit 3 when there is any warning\n",
             asked ? stdout : stderr);
  return asked ? 0 : 2;
}

template <class Event>
size_t CountOutputs(const std::vector<Event>& events) {
  size_t n = 0;
  for (const Event& e : events)
    n += e.V_OutA.size() + e.V_OutB.size() + e.V_OutC.size() + e.V_OutK.size() + e.V_OutM.size() +
         e.V_OutL.size();
  return n;
}

// Arguments arrive in UTF-8; the store takes paths in the ANSI code page.
bool ToAnsi(const char* utf8, std::string& ansi) {
  bool ok = false;
  ansi = vorn::Utf8ToAnsi(utf8, &ok);
  if (!ok || ansi.empty()) std::fprintf(stderr, "mapconfig-check: path not representable: %s\n", utf8);
  return ok && !ansi.empty();
}

// The store's text, then where it was found: "FILE:LINE: ELEMENT: ATTRIBUTE="VALUE": NOTE".
int Failed(MapConfig& store, const char* file) {
  std::fprintf(stderr, "%s\n", vorn::AnsiToUtf8(store.GetLastError()).c_str());
  const MapConfigErrorPlace place = MapConfigLastErrorPlace();
  std::string where = file;
  if (place.line) where += ":" + std::to_string(place.line);
  if (!place.element.empty()) where += ": " + place.element;
  if (!place.attribute.empty())
    where += ": " + place.attribute + (place.present ? "=\"" + place.value + "\"" : " missing");
  if (!place.note.empty()) where += ": " + place.note;
  if (where != file) std::fprintf(stderr, "%s\n", where.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* input = nullptr;
  const char* output = nullptr;
  bool strict = false;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(true);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rewrite") == 0) {
      if (output || ++i == argc) return Usage();
      output = argv[i];
    } else if (std::strcmp(argv[i], "--strict") == 0) {
      strict = true;
    } else if (argv[i][0] == '-' || input) {
      return Usage();
    } else {
      input = argv[i];
    }
  }
  if (!input) return Usage();

  std::string inPath, outPath;
  if (!ToAnsi(input, inPath) || (output && !ToAnsi(output, outPath))) return 2;
  MapConfig& store = *NewMapConfig();
  if (store.LoadMapConfig(inPath) != 0) return Failed(store, input);
  if (output && store.SaveMapConfig(outPath) != 0) return Failed(store, output);
  const auto warnings = vorn::mapconfig::FindMapConfigWarnings(inPath);
  for (const auto& warning : warnings)
    std::fprintf(stderr, "%s: warning: %s\n", input, vorn::mapconfig::WarningText(warning).c_str());

  store.AccessMapConfig([](unsigned&, unsigned&, unsigned&, std::string&, std::string&, std::string&,
                           std::vector<Device>& devices, std::vector<AxisMap>& maps,
                           std::vector<AxisEvent>& axisEvents, std::vector<ButtonEvent>& buttonEvents,
                           std::vector<CapEvent>& capEvents) {
    std::printf("%zu devices, %zu axis maps, %zu events (%zu axis, %zu button, %zu cap), %zu outputs\n",
                devices.size(), maps.size(), axisEvents.size() + buttonEvents.size() + capEvents.size(),
                axisEvents.size(), buttonEvents.size(), capEvents.size(),
                CountOutputs(axisEvents) + CountOutputs(buttonEvents) + CountOutputs(capEvents));
    return 0;
  });
  return strict && !warnings.empty() ? 3 : 0;
}
