// A fresh simulated-world folder named by VORN_SIM for the life of the object.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::testing {

class TempSimFolder {
 public:
  TempSimFolder() {
    char pattern[] = "/tmp/vorn-sim-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv("VORN_SIM", path_.c_str(), 1);
  }
  ~TempSimFolder() {
    unsetenv("VORN_SIM");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempSimFolder(const TempSimFolder&) = delete;
  TempSimFolder& operator=(const TempSimFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A program of the build's output folder (VORN_BIN).
inline std::string BinProgram(const std::string& name) {
  const char* bin = std::getenv("VORN_BIN");
  return std::string(bin ? bin : ".") + "/" + name;
}

}  // namespace vorn::testing
