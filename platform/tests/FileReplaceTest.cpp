#include "AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every name the file system takes can be replaced: the temporary file's name does not
// grow with the target's.
TEST(FileReplaceTest, NamesUpToTheFileSystemLimitCanBeWritten) {
  testing::TempSimFolder folder;
  for (size_t length : {1u, 200u, 248u, 255u}) {
    SCOPED_TRACE(length);
    const fs::path target = fs::path(folder.path()) / std::string(length, 'n');
    ReplaceResult written = ReplaceFileContent(target.string(), "new");
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(Content(target), "new");
    ASSERT_TRUE(ReplaceFileContent(target.string(), "again").ok());
    EXPECT_EQ(Content(target), "again");
    fs::remove(target);
    EXPECT_TRUE(fs::is_empty(folder.path()));  // no temporary file left behind
  }
  // A name past the limit fails at the open, as it did.
  ReplaceResult tooLong = ReplaceFileContent(folder.path() + "/" + std::string(256, 'n'), "x");
  EXPECT_EQ(tooLong.step, ReplaceResult::Step::Open);
  EXPECT_EQ(tooLong.error, ENAMETOOLONG);
}

}  // namespace
}  // namespace vorn
