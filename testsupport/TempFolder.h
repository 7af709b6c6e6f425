// Fresh folders for a test's files, removed with everything in them when the object goes.
#pragma once
#include <string>

namespace vorn::testing {

// A new 0700 folder in the temporary folder, named prefix-XXXXXX; with envVar, the variable
// names it while the object lives (set it before starting threads).
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "vorn-test", const char* envVar = nullptr);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  const char* env_var_;
};

// The simulated world's folder (VORN_SIM).
class TempSimFolder : public TempFolder {
 public:
  TempSimFolder() : TempFolder("vorn-sim", "VORN_SIM") {}
};

// The pipe folder (VORN_PIPE_DIR), so that tests never meet the user's own pipes or each
// other's.
class TempPipeFolder : public TempFolder {
 public:
  TempPipeFolder() : TempFolder("vorn-pipe-test", "VORN_PIPE_DIR") {}
};

}  // namespace vorn::testing
