/*
 * Checks ReadWholeFile on a regular file within, at and past its byte limit, and on an absent
 * file, a folder, a FIFO, a character device and a huge file. Each result is checked for the step
 * it stopped at and its errno. Content starts stale and must come back empty on every failure, and
 * each read must finish in time. A successful read can also return the file's stat, matched here
 * by inode.
 */
#include "WholeFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "HostileFiles.h"
#include "TempFolder.h"

namespace vorn {
namespace {

using Step = WholeFileResult::Step;

TEST(WholeFileTest, ReadsRegularFilesUpToTheLimitAndRefusesEverythingElse) {
  testing::TempSimFolder folder;
  const std::string dir = folder.path();
  std::ofstream(dir + "/ten", std::ios::binary) << "0123456789";
  std::ofstream(dir + "/empty", std::ios::binary);
  const testing::HostileFiles hostile(dir);

  // A limit equal to the size reads the file; one byte less fails at Open with EFBIG.
  struct Case {
    std::string path;
    size_t limit;
    Step step;
    int error;
    std::string content;
  } const cases[] = {
      {dir + "/ten", 10, Step::Done, 0, "0123456789"},
      {dir + "/ten", 9, Step::Open, EFBIG, ""},
      {dir + "/empty", 0, Step::Done, 0, ""},
      {dir + "/absent", 10, Step::Open, ENOENT, ""},
      {dir + "/folder", 10, Step::Open, EISDIR, ""},
      {dir + "/fifo", 10, Step::Open, EINVAL, ""},
      {"/dev/zero", kWholeFileLimit, Step::Open, EINVAL, ""},
      {dir + "/huge", kWholeFileLimit, Step::Open, EFBIG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    std::string content = "stale";
    WholeFileResult result;
    EXPECT_TRUE(hostile.FinishesInTime([&] { result = ReadWholeFile(c.path, content, c.limit); }));
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(content, c.content);
  }
  struct stat identity {}, expected {};
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir + "/ten", content, kWholeFileLimit, &identity).ok());
  ASSERT_EQ(::stat((dir + "/ten").c_str(), &expected), 0);
  EXPECT_EQ(identity.st_ino, expected.st_ino);
}

}  // namespace
}  // namespace vorn
