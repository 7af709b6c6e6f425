/*
 * Makes the folder with mkdtemp and points the named variable at it; the destructor unsets the
 * variable first, then removes the whole tree.
 */
#include "TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace vorn::testing {

TempFolder::TempFolder(const std::string& prefix, const char* envVar) : env_var_(envVar) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
  path_ = pattern;
  if (env_var_) ::setenv(env_var_, path_.c_str(), 1);
}

TempFolder::~TempFolder() {
  if (env_var_) ::unsetenv(env_var_);
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vorn::testing
