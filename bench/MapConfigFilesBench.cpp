// mapconfig-files-bench FOLDER BIN_DIR...: what a large mapping file costs its readers. Writes
// the files below into FOLDER, then for each BIN_DIR (a build's bin folder: give the old build
// first and the new one after it) runs mapconfig-check and the add-on's ReadMapConfig (in a
// Node process) on each file, one child each, and prints the wall time, the CPU time and the
// child's peak memory (getrusage's ru_maxrss through wait4), its exit status and the first
// line it printed on standard error; with two builds, the ratios of the first to the second.
//   tiny-60MiB     60 MiB of empty elements under Root (the file that took gigabytes)
//   nodes-limit    Root and 999,999 empty elements: the most nodes a reader parses
//   wide-limit     elements of 256 attributes each, up to the node limit (TinyXML's lookup of
//                  an attribute among the element's earlier ones grows with their number)
//   events-limit   a valid mapping of as many button events, each with a key output, as the
//                  node limit allows: loaded whole, and in the add-on carried into JavaScript
//   pairs-limit    a valid mapping whose one condition holds 999,990 range pairs
//   value-60MiB    a valid mapping whose aircraft_name is 60 MiB long
//   dcs-limit      a DCS event list of as many events as the node limit allows, read by the
//                  add-on's ReadEvents (the "dcs-" files go to ReadEvents alone)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::string Head(const std::string& aircraft = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root><Information><File version=\"v1.0.0.1\"/>"
         "<GlobalArg char_genrate=\"0\" keyboard_layout=\"us\" pulse_duration=\"80\" mouse_sensitivity=\"0\" "
         "flight_platform=\"\" aircraft_name=\"" + aircraft + "\"/>"
         "<Devices><Device device_id=\"0\" path=\"p\" vid=\"1\" pid=\"2\" vendor_name=\"\" product_name=\"\"/></Devices>"
         "</Information><Mapping><Events>";
}
const char kTail[] = "</Events></Mapping></Root>\n";

// One button event with one key output: 16 nodes (elements and attributes).
const char kEvent[] =
    "<Event><In><Button device_id=\"0\" index=\"1\"/></In><If logic=\"and\"/><Out><Key initial_time=\"0\" "
    "final_time=\"0\" order=\"0\" delay=\"0\" v_name=\"A\" v_usb_code=\"4\" way=\"press\"/></Out></Event>";

struct File {
  std::string name, text;
};

std::vector<File> Files() {
  std::vector<File> files;
  std::string tiny = "<Root>";
  while (tiny.size() < 60 * kMiB) tiny += "<a/>";
  files.push_back({"tiny-60MiB", tiny + "</Root>"});

  std::string nodes = "<Root>";
  for (int i = 0; i < 999999; ++i) nodes += "<a/>";
  files.push_back({"nodes-limit", nodes + "</Root>"});

  std::string wide = "<Root>";
  for (size_t n = 1; n + 257 <= 1000000; n += 257) {
    wide += "<a";
    for (int i = 0; i < 256; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, " a%03d", i);
      wide += name;
      wide += "=\"\"";
    }
    wide += "/>";
  }
  files.push_back({"wide-limit", wide + "</Root>"});

  std::string events = Head();
  for (size_t n = 22; n + 16 <= 1000000; n += 16) events += kEvent;  // the head and tail: 22 nodes
  files.push_back({"events-limit", events + kTail});

  std::string pairs = Head() + "<Event><In><Button device_id=\"0\" index=\"1\"/></In><If logic=\"and\">"
                      "<Axis device_id=\"0\" index=\"0\" range=\"";
  for (int i = 0; i < 999990; ++i) pairs += i ? ",0,65535" : "0,65535";
  pairs += "\"/></If><Out><Key initial_time=\"0\" final_time=\"0\" order=\"0\" delay=\"0\" v_name=\"A\" "
           "v_usb_code=\"4\" way=\"press\"/></Out></Event>";
  files.push_back({"pairs-limit", pairs + kTail});

  files.push_back({"value-60MiB", Head(std::string(60 * kMiB, 'v')) + kEvent + kTail});

  std::string list = "<Root><Key>";
  for (size_t n = 3; n + 4 <= 1000000; n += 4) {
    const std::string i = std::to_string(n);
    list += "<Event dcs_code=\"d" + i + "\" name=\"e" + i + "\" category=\"c" + std::to_string(n % 100) + "\"/>";
  }
  files.push_back({"dcs-limit", list + "</Key><Axis/></Root>"});
  return files;
}

struct Cost {
  double wall = 0, cpu = 0;
  long maxrssKiB = 0;
  int status = -1;
  std::string firstLine;
};

Cost Run(const std::vector<std::string>& args) {
  int err[2];
  if (::pipe(err) != 0) std::perror("pipe");
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    if (text.size() < 4096) text.append(buffer, static_cast<size_t>(n));
  ::close(err[0]);
  Cost cost;
  rusage usage{};
  int status = 0;
  ::wait4(child, &status, 0, &usage);
  cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  cost.maxrssKiB = usage.ru_maxrss;
  cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  cost.firstLine = text.substr(0, text.find('\n'));
  if (cost.firstLine.size() > 110) cost.firstLine = cost.firstLine.substr(0, 110) + "...";
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mapconfig-files-bench FOLDER BIN_DIR...\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::vector<std::string> bins;
  for (int i = 2; i < argc; ++i) bins.push_back(std::filesystem::absolute(argv[i]).lexically_normal().string());
  std::vector<std::string> paths;
  for (const File& f : Files()) {
    const std::string path = (folder / (f.name + ".xml")).string();
    std::ofstream(path, std::ios::binary) << f.text;
    paths.push_back(path);
    std::printf("%-13s %9.1f MiB\n", f.name.c_str(), f.text.size() / double(kMiB));
  }
  std::printf("\n");
  for (const std::string& path : paths) {
    const std::string name = std::filesystem::path(path).stem().string();
    const bool dcs = name.rfind("dcs-", 0) == 0;
    for (const char* reader : {"mapconfig-check", "ReadMapConfig", "ReadEvents"}) {
      if (dcs != (std::strcmp(reader, "ReadEvents") == 0)) continue;
      std::vector<Cost> costs;
      for (const std::string& bin : bins) {
        std::vector<std::string> args;
        if (std::strcmp(reader, "mapconfig-check") == 0) {
          args = {bin + "/mapconfig-check", path};
        } else {
          const std::string script = std::string("const r = require(process.argv[1]).") + reader +
                                     "(process.argv[2]); console.error(r.Error || r.Key ? 'loaded' : r.ErrorMessage);";
          args = {"node", "-e", script, bin + "/VornHID_JSAPI.node", path};
        }
        costs.push_back(Run(args));
        const Cost& c = costs.back();
        const std::filesystem::path build = std::filesystem::path(bin).parent_path();
        const std::string label = (build.parent_path().filename() / build.filename()).string();
        std::printf("%-13s %-15s %-24s %6.2f s wall %7.2f s cpu %8.1f MiB  exit %d  %s\n", name.c_str(), reader,
                    label.c_str(), c.wall, c.cpu, c.maxrssKiB / 1024.0, c.status, c.firstLine.c_str());
      }
      if (costs.size() == 2)
        std::printf("%-13s %-15s ratio first/second: %.1fx time, %.1fx memory\n", name.c_str(), reader,
                    costs[0].wall / costs[1].wall, double(costs[0].maxrssKiB) / costs[1].maxrssKiB);
    }
  }
  for (const std::string& path : paths) std::filesystem::remove(path);
  return 0;
}
