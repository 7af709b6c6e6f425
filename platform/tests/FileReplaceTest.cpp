#include "AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "OtherUser.h"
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

// A link is followed as the kernel's protected_symlinks rule would let this user follow it,
// whatever the machine's setting: in a sticky world-writable folder only a link of this user
// or of the folder's owner, each link of a chain against its own folder.
TEST(FileReplaceTest, AnotherUsersLinkInAStickyWorldWritableFolderIsNotFollowed) {
  if (const std::string why = testing::CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  testing::TempFolder folder;
  const uid_t me = ::geteuid(), other = testing::kOtherUser;
  const std::string shared = folder.File("shared");  // like /tmp, of a third user
  const std::string theirs = folder.File("theirs");  // like /tmp, of the other user
  testing::MakeFolder(shared, 01777, other + 1);
  testing::MakeFolder(theirs, 01777, other);
  testing::MakeFolder(folder.File("open"), 0777);     // world-writable, not sticky
  testing::MakeFolder(folder.File("closed"), 01775);  // sticky, not world-writable
  const std::string mine = folder.File("mine");
  struct Link {
    std::string path;
    uid_t owner;
  };
  struct Case {
    const char* label;
    std::vector<Link> chain;  // each link names the next, the last names `mine`
    bool exists;              // whether `mine` is there before the save
    const char* refused;      // the link the save stops at, or null
  };
  const Case cases[] = {
      {"another user's link", {{shared + "/a", other}}, true, "a"},
      {"another user's dangling link", {{shared + "/a", other}}, false, "a"},
      {"own link to another user's, relative", {{shared + "/a", me}, {shared + "/b", other}}, true, "b"},
      {"another user's link in an open folder to one in a shared folder",
       {{folder.File("open/a"), other}, {shared + "/b", other}}, true, "b"},
      {"own link", {{shared + "/a", me}}, true, nullptr},
      {"own dangling link", {{shared + "/a", me}}, false, nullptr},
      {"the folder owner's link", {{theirs + "/a", other}}, true, nullptr},
      {"another user's link in a folder that is not sticky", {{folder.File("open/a"), other}}, true, nullptr},
      {"another user's link in a folder that is not world-writable", {{folder.File("closed/a"), other}}, true, nullptr},
      {"a chain of links that may all be followed",
       {{folder.File("open/a"), other}, {theirs + "/b", other}, {shared + "/c", me}, {shared + "/d", me}}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(mine);
    if (c.exists) std::ofstream(mine) << "mine";
    for (size_t i = 0; i < c.chain.size(); ++i) {
      const fs::path link = c.chain[i].path;
      const fs::path next = i + 1 < c.chain.size() ? fs::path(c.chain[i + 1].path) : fs::path(mine);
      // A neighbour is named relatively, as links often are.
      testing::PlantLink(link, next.parent_path() == link.parent_path() ? next.filename() : next, c.chain[i].owner);
    }
    const ReplaceResult written = ReplaceFileContent(c.chain.front().path, "new");
    if (c.refused) {
      EXPECT_EQ(written.step, ReplaceResult::Step::Open);
      EXPECT_EQ(written.error, EACCES);
      const std::string named = shared + "/" + c.refused;
      EXPECT_NE(written.Why().find(named + " "), std::string::npos) << written.Why();
      EXPECT_NE(written.Why().find("sticky world-writable"), std::string::npos) << written.Why();
      EXPECT_EQ(fs::exists(mine), c.exists);
      if (c.exists) {
        EXPECT_EQ(Content(mine), "mine");
      }
    } else {
      EXPECT_TRUE(written.ok()) << written.Why();
      EXPECT_EQ(Content(mine), "new");
    }
    for (const Link& link : c.chain) {
      EXPECT_TRUE(fs::is_symlink(link.path)) << link.path;  // no link is written over
      fs::remove(link.path);
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
      EXPECT_TRUE(entry.is_directory() || entry.path() == mine) << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace vorn
