// The testbed's game controllers as a reader of their event nodes sees them: device numbers,
// and frames that keep coming while the reader keeps reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "Controllers.h"
#include "Testbed.h"
#include "Udev.h"
#include "Wait.h"

namespace vorn::testing {
namespace {

class TestbedControllersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
    bed_ = std::make_unique<testbed::Testbed>();
    pads_ = std::make_unique<testbed::Controllers>(*bed_);
  }
  void TearDown() override { pads_.reset(); }
  testbed::ControllerNodes Plug(uint16_t product) {
    testbed::ControllerProfile p;
    p.id.product = product;
    p.axes = {{ABS_X, testbed::AxisRange(0, 1023)}};
    return pads_->Plug(p);
  }

  std::unique_ptr<testbed::Testbed> bed_;
  std::unique_ptr<testbed::Controllers> pads_;
};

TEST_F(TestbedControllersTest, EveryEventNodeHasTheDeviceNumberTheKernelGives) {
  std::set<dev_t> numbers;
  for (uint16_t i = 0; i < 3; ++i) {
    auto node = Plug(i);
    struct stat st {};
    ASSERT_EQ(stat(node.devnode.c_str(), &st), 0) << node.devnode;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << node.devnode;
    EXPECT_EQ(major(st.st_rdev), 13u) << node.devnode;
    EXPECT_EQ(minor(st.st_rdev), 64u + i) << node.devnode;
    numbers.insert(st.st_rdev);
    udev::Context u = udev::NewContext();
    udev_device* d = udev_device_new_from_syspath(u.get(), ("/sys" + node.event_syspath).c_str());
    ASSERT_TRUE(d);
    EXPECT_EQ(udev_device_get_devnum(d), st.st_rdev);
    udev_device_unref(d);
  }
  EXPECT_EQ(numbers.size(), 3u);
}

// A node unplugged while no reader holds it frees its terminal, whose number the next node
// is then given: that node comes up and is read as any other.
TEST_F(TestbedControllersTest, ANodeTakesTheTerminalNumberOfOneUnplugged) {
  for (uint16_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto node = Plug(i);
    int fd = ::open(node.devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pads_->Send(node.devnode, {testbed::Event(EV_ABS, ABS_X, 7)}));
    input_event e[2];
    EXPECT_TRUE(WaitFor([&] { return ::read(fd, e, sizeof e) == static_cast<ssize_t>(sizeof e); }, 3000));
    EXPECT_EQ(e[0].value, 7);
    ::close(fd);
    pads_->Unplug(node);
  }
}

// Each frame waits for the reader to have read the one before, and then goes: however the
// reader's reads fall between the sender's looks, no frame is given up.
TEST_F(TestbedControllersTest, FramesGoAsFastAsTheReaderReads) {
  auto node = Plug(1);
  int fd = ::open(node.devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  std::atomic<long> frames{0};
  std::thread reader([&] {
    input_event events[64];
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1) <= 0) continue;
      ssize_t n = ::read(fd, events, sizeof events);
      for (ssize_t i = 0; n > 0 && i < n / static_cast<ssize_t>(sizeof(input_event)); ++i)
        frames += events[i].type == EV_SYN && events[i].code == SYN_REPORT;
    }
  });
  int failed = 0;
  constexpr int kFrames = 2000;
  for (int i = 0; i < kFrames; ++i) failed += !pads_->Send(node.devnode, {testbed::Event(EV_ABS, ABS_X, i % 1024)});
  EXPECT_EQ(failed, 0);
  WaitFor([&] { return frames >= kFrames - failed; }, 5000);
  EXPECT_EQ(frames.load(), kFrames - failed);
  done = true;
  reader.join();
  ::close(fd);
}

}  // namespace
}  // namespace vorn::testing
