// vornhid-probe: opens the devices through VornHID and prints every event as one JSON line.
//   --seconds N                    how long to listen (default 2), then close and exit
//   --data                         also print raw input reports
//   --input                        also print DirectInput states (when they change)
//   --read-flash SERIAL ADDR       once the part is known, read a flash word and print the result
//   --write-flash SERIAL ADDR VAL  write a flash word
//   --read-param SERIAL ADDR       read a parameter
//   --write-param SERIAL ADDR HEX  write a parameter (4 bytes as 8 hexadecimal digits)
//   --save-param SERIAL            store the parameters
//   --update SERIAL FILE           update the part's firmware from FILE: prints every progress
//                                  event ({"event":"update","percent":P,"remind":N,"name":...})
//                                  and then the outcome; exit status 0 only on success
//   --help                         print this usage
// Addresses and values may be decimal or 0x-prefixed hexadecimal. Exit status: 0 done, 1 the
// request failed (its last-error text on stderr) or the devices cannot be reached, 2 a bad
// command line (nothing is sent).
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Clock.h"
#include "CodePage.h"
#include "HidAccess.h"
#include "VornHID.h"

namespace {

constexpr const char* kRulesHint =
    "the device's hidraw node may not be opened: install the udev rules (sudo scripts/install-udev-rules.sh), "
    "then unplug the device and plug it in again";

std::mutex printLock;

std::string Text(const std::string& ansi) {
  bool ok = false;
  std::string utf8 = vorn::AnsiToUtf8(ansi, &ok);
  return ok ? utf8 : ansi;  // not convertible (a serial still holding 0xFF): printed as replaced bytes
}

nlohmann::json DeviceJson(const HwDeviceInfo& d) {
  nlohmann::json respond = nlohmann::json::array();
  for (uint8_t r : d.axis_calibration_respond) respond.push_back(r);
  return {{"handle", d.handle},
          {"path", Text(d.path)},
          {"instance_id", Text(d.instance_id)},
          {"online_time", d.online_time},
          {"str_guid_instance", d.str_guid_instance},
          {"port_and_hub", Text(d.port_and_hub)},
          {"vid", d.vid},
          {"pid", d.pid},
          {"product_name", Text(d.product_name)},
          {"vendor_name", Text(d.vendor_name)},
          {"axis_number", d.axis_number},
          {"button_number", d.button_number},
          {"cap_number", d.cap_number},
          {"hide_status", d.hide_status},
          {"axis_calibration_status", d.axis_calibration_status},
          {"axis_calibration_rightful", d.axis_calibration_rightful},
          {"axis_calibration_respond", respond}};
}

nlohmann::json PartJson(const HwPartInfo& p) {
  return {{"type", p.type},
          {"serial_number", Text(p.serial_number)},
          {"device_mode", p.device_mode},
          {"firmware_complete", p.firmware_complete},
          {"hardware_type", p.hardware_type},
          {"hardware_version", p.hardware_version},
          {"firmware_type", p.firmware_type},
          {"firmware_version", p.firmware_version},
          {"use_count", p.use_count},
          {"alive_count", p.alive_count}};
}

void Print(const nlohmann::json& line) {
  std::lock_guard<std::mutex> guard(printLock);
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

const char kUsage[] =
    "usage: vornhid-probe [--seconds N] [--data] [--input] [--read-flash S A | --write-flash S A V |\n"
    "                     --read-param S A | --write-param S A HEX | --save-param S |\n"
    "                     --update S FILE] [--help | -h]\n";

std::string Hex(const uint8_t* data, size_t size) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    out += b;
  }
  return out;
}

// The one request of a command line, its values checked.
struct Request {
  std::string kind;  // the flag without "--"; empty: none
  std::string serial;
  int address = 0;
  int value = 0;            // --write-flash
  uint8_t bytes[4] = {};    // --write-param
  std::string file;         // --update
};

struct Options {
  double seconds = 2;
  bool data = false, input = false, help = false;
  Request request;
};

// A whole decimal or 0x-hexadecimal number within [min, max].
bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || n < min || n > max) return false;
  out = n;
  return true;
}

// Each flag with the values it takes; apply returns what is wrong with them, or "".
struct Flag {
  const char* name;
  bool request;  // at most one request per command line
  std::vector<const char*> values;
  std::string (*apply)(Options&, const std::vector<std::string>&);
};

std::string SetAddress(Request& r, const std::string& text) {
  int64_t n;
  if (!ParseInteger(text, 0, INT32_MAX, n)) return "the address \"" + text + "\" is not a number from 0 to 0x7FFFFFFF";
  r.address = static_cast<int>(n);
  return "";
}

std::string SerialAndAddress(Options& o, const std::vector<std::string>& v) {
  o.request.serial = v[0];
  return v.size() > 1 ? SetAddress(o.request, v[1]) : "";
}

std::string Help(Options& o, const std::vector<std::string>&) {
  o.help = true;
  return "";
}

const Flag kFlags[] = {
    {"--seconds", false, {"N"},
     [](Options& o, const std::vector<std::string>& v) -> std::string {
       char* end = nullptr;
       double n = std::strtod(v[0].c_str(), &end);
       if (v[0].empty() || *end != '\0' || !std::isfinite(n) || n < 0 || n > 1e6)
         return "--seconds takes a number of seconds, not \"" + v[0] + "\"";
       o.seconds = n;
       return "";
     }},
    {"--data", false, {},
     [](Options& o, const std::vector<std::string>&) -> std::string {
       o.data = true;
       return "";
     }},
    {"--input", false, {},
     [](Options& o, const std::vector<std::string>&) -> std::string {
       o.input = true;
       return "";
     }},
    {"--help", false, {}, Help},
    {"-h", false, {}, Help},
    {"--read-flash", true, {"SERIAL", "ADDR"}, SerialAndAddress},
    {"--read-param", true, {"SERIAL", "ADDR"}, SerialAndAddress},
    {"--save-param", true, {"SERIAL"}, SerialAndAddress},
    {"--write-flash", true, {"SERIAL", "ADDR", "VAL"},
     [](Options& o, const std::vector<std::string>& v) -> std::string {
       int64_t n;
       if (!ParseInteger(v[2], INT32_MIN, UINT32_MAX, n)) return "the value \"" + v[2] + "\" is not a 32-bit number";
       o.request.value = static_cast<int>(static_cast<uint32_t>(n));
       return SerialAndAddress(o, v);
     }},
    {"--write-param", true, {"SERIAL", "ADDR", "HEX"},
     [](Options& o, const std::vector<std::string>& v) -> std::string {
       const std::string& hex = v[2];
       if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
         return "the parameter \"" + hex + "\" is not 8 hexadecimal digits";
       for (size_t i = 0; i < 4; ++i) o.request.bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
       return SerialAndAddress(o, v);
     }},
    {"--update", true, {"SERIAL", "FILE"},
     [](Options& o, const std::vector<std::string>& v) -> std::string {
       o.request.file = v[1];
       return SerialAndAddress(o, {v[0]});
     }},
};

// Reads the command line into o; "" or what is wrong with it.
std::string ParseArguments(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags)
      if (name == f.name) flag = &f;
    if (!flag) return "unknown argument \"" + name + "\"";
    std::vector<std::string> values;
    for (const char* what : flag->values) {
      // A flag where a value belongs means the value is missing.
      if (i + 1 >= argc || argv[i + 1][0] == '\0' || std::strncmp(argv[i + 1], "--", 2) == 0)
        return name + " needs " + what;
      values.push_back(argv[++i]);
    }
    if (flag->request) {
      if (!o.request.kind.empty()) return "only one request at a time (--" + o.request.kind + " and " + name + ")";
      o.request.kind = name.substr(2);
    }
    std::string wrong = flag->apply(o, values);
    if (!wrong.empty()) return wrong;
  }
  return "";
}

const char* RemindName(_UPDATE_REMIND r) {
  switch (r) {
    case _UPDATE_REMIND::STARTED: return "STARTED";
    case _UPDATE_REMIND::PROGRESS: return "PROGRESS";
    case _UPDATE_REMIND::VERIFYING: return "VERIFYING";
    case _UPDATE_REMIND::SUCCEEDED: return "SUCCEEDED";
    case _UPDATE_REMIND::REFUSED: return "REFUSED";
    case _UPDATE_REMIND::BUSY: return "BUSY";
    case _UPDATE_REMIND::OFFSET_MISMATCH: return "OFFSET_MISMATCH";
    case _UPDATE_REMIND::BLOCK_ERROR_FF: return "BLOCK_ERROR_FF";
    case _UPDATE_REMIND::BLOCK_ERROR_FE: return "BLOCK_ERROR_FE";
    case _UPDATE_REMIND::LENGTH_MISMATCH: return "LENGTH_MISMATCH";
    case _UPDATE_REMIND::CHECKSUM_MISMATCH: return "CHECKSUM_MISMATCH";
    case _UPDATE_REMIND::TIMEOUT: return "TIMEOUT";
    case _UPDATE_REMIND::DEVICE_GONE: return "DEVICE_GONE";
    case _UPDATE_REMIND::RESUME_BACK: return "RESUME_BACK";
    case _UPDATE_REMIND::RESUME: return "RESUME";
  }
  return "?";
}

bool EndsUpdate(_UPDATE_REMIND r) {
  switch (r) {
    case _UPDATE_REMIND::STARTED: case _UPDATE_REMIND::PROGRESS: case _UPDATE_REMIND::VERIFYING:
    case _UPDATE_REMIND::BUSY: case _UPDATE_REMIND::RESUME_BACK: case _UPDATE_REMIND::RESUME:
      return false;
    default:
      return true;
  }
}

// No progress for this long means the part never came back in its update mode (the update
// itself gives up after about 7 s of silence).
constexpr auto kUpdateQuietLimit = std::chrono::seconds(15);

// Starts the update and follows it to its outcome; the exit status.
int RunUpdate(VornHID* hid, const Request& r) {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false, succeeded = false;
  auto lastEvent = std::chrono::steady_clock::now();
  hid->CB_UpdateProgress([&](const double& percent, const _UPDATE_REMIND& remind) {
    Print({{"event", "update"}, {"percent", percent}, {"remind", static_cast<int>(remind)}, {"name", RemindName(remind)}});
    std::lock_guard<std::mutex> guard(lock);
    lastEvent = std::chrono::steady_clock::now();
    if (EndsUpdate(remind)) {
      ended = true;
      succeeded = remind == _UPDATE_REMIND::SUCCEEDED;
    }
    changed.notify_all();
  });
  // The file name arrives in the terminal's UTF-8; the library takes the ANSI code page.
  int result = hid->StartUpdate(r.serial, vorn::Utf8ToAnsi(r.file));
  Print({{"event", "result"}, {"request", r.kind}, {"serial", r.serial}, {"result", result},
         {"error", result == 0 ? "" : Text(hid->GetLastError())}});
  if (result != 0) {
    std::fprintf(stderr, "vornhid-probe: %s\n", Text(hid->GetLastError()).c_str());
    return 1;
  }
  std::unique_lock<std::mutex> lk(lock);
  while (!ended) {
    if (changed.wait_until(lk, lastEvent + kUpdateQuietLimit) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= lastEvent + kUpdateQuietLimit)
      break;
  }
  Print({{"event", "outcome"}, {"ok", succeeded}, {"ended", ended}});
  return succeeded ? 0 : 1;
}

// Runs the request; prints its result and last-error text; true when it succeeded.
bool RunRequest(VornHID* hid, const Request& r) {
  uint8_t data[4] = {};
  int result = -1;
  nlohmann::json line = {{"event", "result"}, {"request", r.kind}, {"serial", r.serial}};
  if (r.kind == "read-flash") {
    result = hid->ReadFlash(r.serial, r.address, data);
    line["data"] = Hex(data, 4);
  } else if (r.kind == "write-flash") {
    result = hid->WriteFlash(r.serial, r.address, r.value);
  } else if (r.kind == "read-param") {
    result = hid->DeviceReadParam(r.serial, r.address, data);
    line["data"] = Hex(data, 4);
  } else if (r.kind == "write-param") {
    std::memcpy(data, r.bytes, 4);
    result = hid->DeviceWriteParam(r.serial, r.address, data);
    line["data"] = Hex(data, 4);
  } else if (r.kind == "save-param") {
    result = hid->DeviceSaveParam(r.serial);
  }
  line["result"] = result;
  line["error"] = Text(hid->GetLastError());
  Print(line);
  if (result != 0) std::fprintf(stderr, "vornhid-probe: %s\n", Text(hid->GetLastError()).c_str());
  return result == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string wrong = ParseArguments(argc, argv, options);
  if (!wrong.empty()) {
    std::fprintf(stderr, "vornhid-probe: %s\n%s", wrong.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const Request& request = options.request;
  if (const std::string unserved = vorn::UnservedSimFolder(); !unserved.empty()) {
    std::fprintf(stderr, "vornhid-probe: no device simulator serves VORN_SIM=%s\n", unserved.c_str());
    return 1;
  }
  VornHID* hid = NewVornHID();
  if (hid->OpenDevices() != 0) {
    Print({{"event", "error"}, {"text", Text(hid->GetLastError())}});
    return 1;
  }
  // A device that is there but may not be opened: the udev rules give the user its node.
  if (vorn::HidOpenError denied = vorn::Hid().LastOpenError(); denied.error == EACCES) {
    Print({{"event", "error"}, {"text", denied.text}, {"hint", kRulesHint}});
    hid->CloseDevices();
    return 1;
  }
  hid->CB_DeviceChange([](const HwDeviceMap& devices) {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [path, d] : devices) map[Text(path)] = DeviceJson(d);
    Print({{"event", "devices"}, {"map", map}});
  });
  std::mutex knownLock;
  std::condition_variable known;
  bool partKnown = false;
  hid->CB_PartChange([&](const HwPartMap& parts) {
    {
      std::lock_guard<std::mutex> guard(knownLock);
      for (const auto& [path, ps] : parts)
        for (const auto& [type, p] : ps)
          if (p.serial_number == request.serial) partKnown = true;
    }
    known.notify_all();
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [path, ps] : parts) {
      nlohmann::json partsJson = nlohmann::json::object();
      for (const auto& [type, p] : ps) partsJson[std::to_string(type)] = PartJson(p);
      map[Text(path)] = partsJson;
    }
    Print({{"event", "parts"}, {"map", map}});
  });
  if (options.data)
    hid->CB_Data([](const std::string& path, const std::vector<uint8_t>& report) {
      Print({{"event", "data"}, {"path", Text(path)}, {"report", Hex(report.data(), report.size())}});
    });
  if (options.input) {
    auto last = std::make_shared<std::map<std::string, std::string>>();
    hid->CB_InputData([last](const std::string& path, const DIJOYSTATE2& s) {
      std::string bytes(reinterpret_cast<const char*>(&s), sizeof s);
      if ((*last)[path] == bytes) return;  // states arrive every millisecond; print changes
      (*last)[path] = bytes;
      nlohmann::json buttons = nlohmann::json::array();
      for (int i = 0; i < 128; ++i)
        if (s.rgbButtons[i] & 0x80) buttons.push_back(i);
      Print({{"event", "input"},
             {"path", Text(path)},
             {"axes", {s.lX, s.lY, s.lZ, s.lRx, s.lRy, s.lRz}},
             {"sliders", {s.rglSlider[0], s.rglSlider[1]}},
             {"pov", {s.rgdwPOV[0], s.rgdwPOV[1], s.rgdwPOV[2], s.rgdwPOV[3]}},
             {"buttons", buttons}});
    });
  }
  auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000));
  int status = 0;
  if (!request.kind.empty()) {
    // Once the part is known, or at the end of the time: an unknown part fails the request
    // with the library's own text.
    {
      std::unique_lock<std::mutex> lk(knownLock);
      known.wait_until(lk, until, [&] { return partKnown; });
    }
    if (request.kind == "update") {
      // The update runs to its end, however long it takes.
      status = RunUpdate(hid, request);
      hid->CloseDevices();
      return status;
    }
    status = RunRequest(hid, request) ? 0 : 1;
  }
  std::this_thread::sleep_until(until);
  hid->CloseDevices();
  return status;
}
