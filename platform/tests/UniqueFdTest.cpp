#include "UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace vorn {
namespace {

int NewFd() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A second close of a number closes whoever has it now: the kernel hands out the lowest
// free number, so the descriptor opened after a close gets the closed one's number, and a
// stale owner would take it.
TEST(UniqueFdTest, ClosesWhatItHoldsOnceWhereverItIsHandedOn) {
  const int a = NewFd();
  ASSERT_GE(a, 0);
  int reused = -1;
  {
    UniqueFd first(a);
    UniqueFd second(std::move(first));
    UniqueFd third;
    third = std::move(second);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), a);
    EXPECT_TRUE(IsOpen(a)) << "a move closes nothing";
    third.reset(third.get());
    EXPECT_TRUE(IsOpen(a)) << "taking the same number again keeps it";
    third.reset();
    EXPECT_FALSE(IsOpen(a));
    reused = NewFd();
    ASSERT_EQ(reused, a) << "the number is free again";
  }
  EXPECT_TRUE(IsOpen(reused)) << "the moved-from owners closed it again";

  UniqueFd held(reused);
  const int other = NewFd();
  held = UniqueFd(other);
  EXPECT_FALSE(IsOpen(reused)) << "an assignment closes what was held";
  const int released = held.release();
  EXPECT_EQ(released, other);
  EXPECT_FALSE(held);
  { UniqueFd gone(std::move(held)); }
  EXPECT_TRUE(IsOpen(released)) << "released: the caller's to close";
  ::close(released);
}

TEST(UniqueFdTest, ClosingKeepsTheErrnoOfTheCallThatFailedBefore) {
  for (int fd : {NewFd(), 1 << 20}) {  // one that closes, one whose close fails (EBADF)
    SCOPED_TRACE(fd);
    errno = 0;
    {
      UniqueFd owner(fd);
      errno = EACCES;
    }
    EXPECT_EQ(errno, EACCES);
  }
}

}  // namespace
}  // namespace vorn
