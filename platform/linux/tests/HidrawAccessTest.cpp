// The hidraw, udev and sysfs backends against a umockdev testbed, whose nodes the test plays
// from their device side.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <filesystem>
#include <future>
#include <thread>

#include "CodePage.h"
#include "DeviceNotifier.h"
#include "HidAccess.h"
#include "Testbed.h"
#include "TimeLimit.h"
#include "Wait.h"
#include "UeventSockets.h"
#include "UsbLocations.h"

namespace vorn::testing {
namespace {

using testbed::UsbHidProfile;

const std::u16string kBrantel = u"Brantel";

class HidrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
    unsetenv("VORN_SIM");
    bed_ = std::make_unique<testbed::Testbed>();
  }
  void TearDown() override {
    for (int32_t h : opened_) Hid().CloseDevice(h);
  }

  HidOpenedDevice Open(int index, const std::u16string& maker = kBrantel) {
    HidOpenedDevice d;
    EXPECT_TRUE(Hid().OpenByManufacturerName(maker, index, d)) << Hid().LastOpenError().text;
    if (d.handle) opened_.push_back(d.handle);
    return d;
  }
  // What the program wrote to the node, read from its device side.
  std::vector<uint8_t> DeviceReads(const std::string& devnode, size_t count) {
    std::vector<uint8_t> got;
    int fd = bed_->DeviceFd(devnode);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t chunk[256];
      ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
      if (n > 0) got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  static UsbHidProfile Profile(uint16_t pid, int hub, int port, std::string serial = "", int interfaces = 1,
                         std::string maker = "Brantel") {
    UsbHidProfile s;
    s.pid = pid;
    s.hub = hub;
    s.port = port;
    s.serial = std::move(serial);
    s.num_interfaces = interfaces;
    s.interface_number = interfaces > 1 ? 1 : 0;
    s.manufacturer = std::move(maker);
    s.report_descriptor = testbed::VornReportDescriptor(63);
    return s;
  }

  std::unique_ptr<testbed::Testbed> bed_;
  std::vector<int32_t> opened_;
};

const std::string kGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST_F(HidrawTest, TwoDevicesOfTheMakerAndOneOfAnotherFoundInSysfsOrder) {
  auto other = bed_->Plug(Profile(0x0001, 1, 2, "", 1, "Other Maker"));
  auto stick = bed_->Plug(Profile(0x0101, 1, 3, "SN-1", 2));
  auto throttle = bed_->Plug(Profile(0x0102, 2, 1));
  // A HID device that is not on USB (Bluetooth, through uhid) has no USB attributes: left out.
  bed_->AddFromText(
      "P: /devices/virtual/misc/uhid/0005:1A2B:0101.0040\nE: SUBSYSTEM=hid\nH: report_descriptor=" +
      std::string("0600ff0901a101c0") + "\n\nP: /devices/virtual/misc/uhid/0005:1A2B:0101.0040/hidraw/hidraw40\n"
      "E: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw40\nN: hidraw40\n\n");
  EXPECT_TRUE(Hid().FindByManufacturerName(kBrantel, 0));
  EXPECT_TRUE(Hid().FindByManufacturerName(kBrantel, 1));
  EXPECT_FALSE(Hid().FindByManufacturerName(kBrantel, 2));
  EXPECT_TRUE(Hid().FindByManufacturerName(u"Other Maker", 0));
  EXPECT_FALSE(Hid().FindByManufacturerName(u"Brante", 0));

  HidOpenedDevice a = Open(0), b = Open(1);
  EXPECT_EQ(Utf16ToUtf8(a.path), "\\\\?\\hid#vid_1a2b&pid_0101&mi_01#1&3&0&0001" + kGuid);
  EXPECT_EQ(Utf16ToUtf8(a.instance_id), "SN-1");
  EXPECT_EQ(Utf16ToUtf8(b.path), "\\\\?\\hid#vid_1a2b&pid_0102#2&1&0&0000" + kGuid);
  EXPECT_EQ(Utf16ToUtf8(b.instance_id), "2-1");
  EXPECT_NE(a.handle, b.handle);
  uint16_t vid = 0, pid = 0;
  ASSERT_TRUE(Hid().GetDeviceVidPid(b.handle, vid, pid));
  EXPECT_EQ(vid, 0x1A2B);
  EXPECT_EQ(pid, 0x0102);
  char16_t maker[260] = {};
  ASSERT_TRUE(Hid().GetDeviceManufacturer(a.handle, maker, 260));
  EXPECT_EQ(std::u16string(maker), kBrantel);
  uint32_t length = 0;
  ASSERT_TRUE(Hid().GetReadBufferMaxLength(a.handle, length));
  EXPECT_EQ(length, 64u);

  std::vector<UsbDeviceLocation> locations;
  ASSERT_TRUE(EnumUsbLocations(locations));
  auto where = [&](const std::string& id) {
    for (auto& l : locations)
      if (l.instance_id == id) return l.location;
    return std::string("(none)");
  };
  EXPECT_EQ(where("USB\\VID_1A2B&PID_0101\\SN-1"), "Port_#0003.Hub_#0001");
  EXPECT_EQ(where("USB\\VID_1A2B&PID_0102\\2-1"), "Port_#0001.Hub_#0002");
  EXPECT_EQ(where("USB\\VID_1A2B&PID_0001\\1-2"), "Port_#0002.Hub_#0001");
  EXPECT_EQ(locations.size(), 3u) << "root hubs have no location";

  // Whole reports both ways, report id in byte 0.
  std::vector<uint8_t> state(64, 0x5A);
  state[0] = 1;
  ASSERT_TRUE(bed_->WriteReport(stick.devnode, state.data(), state.size()));
  std::vector<uint8_t> buffer(length);
  uint32_t got = 0;
  ASSERT_EQ(Hid().ReadData(a.handle, buffer.data(), length, got, 2000), HidReadStatus::Ok);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), state);
  const uint8_t frame[14] = {2, 1, 0xBE, 0, 0, 2, 24, 0x0D, 0x0A, 0, 0, 0, 0, 0xFF};
  ASSERT_TRUE(Hid().WriteData(a.handle, frame, 14));
  EXPECT_EQ(DeviceReads(stick.devnode, 14), std::vector<uint8_t>(frame, frame + 14));
  (void)other;
  (void)throttle;
}

TEST_F(HidrawTest, DeviceWithoutReportIdsGetsAZeroInFrontAndSendsOne) {
  UsbHidProfile s = Profile(0x0103, 1, 4);
  s.report_descriptor = testbed::PlainReportDescriptor(8, 4);
  auto node = bed_->Plug(s);
  HidOpenedDevice d = Open(0);
  uint32_t length = 0;
  ASSERT_TRUE(Hid().GetReadBufferMaxLength(d.handle, length));
  EXPECT_EQ(length, 9u);
  const uint8_t report[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(bed_->WriteReport(node.devnode, report, 8));
  uint8_t buffer[9] = {};
  uint32_t got = 0;
  ASSERT_EQ(Hid().ReadData(d.handle, buffer, length, got, 2000), HidReadStatus::Ok);
  EXPECT_EQ(got, 9u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 9), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  const uint8_t out[5] = {2, 0xA, 0xB, 0xC, 0xD};
  ASSERT_TRUE(Hid().WriteData(d.handle, out, 5));
  EXPECT_EQ(DeviceReads(node.devnode, 5), (std::vector<uint8_t>{0, 0xA, 0xB, 0xC, 0xD}));
}

TEST_F(HidrawTest, CloseEndsAWaitingReadAtOnce) {
  bed_->Plug(Profile(0x0101, 1, 3));
  HidOpenedDevice d = Open(0);
  uint8_t buffer[64];
  uint32_t got = 0;
  EXPECT_EQ(Hid().ReadData(d.handle, buffer, 64, got, 50), HidReadStatus::TimedOut);
  auto started = std::chrono::steady_clock::now();
  auto read = std::async(std::launch::async, [&] {
    uint8_t b[64];
    uint32_t n = 0;
    return Hid().ReadData(d.handle, b, 64, n, 20000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Hid().CloseDevice(d.handle);
  EXPECT_EQ(read.get(), HidReadStatus::Gone);
  EXPECT_LT(std::chrono::steady_clock::now() - started, Limit(5000));
  EXPECT_EQ(Hid().ReadData(d.handle, buffer, 64, got, 50), HidReadStatus::Gone);
  EXPECT_FALSE(Hid().WriteData(d.handle, buffer, 14));
}

TEST_F(HidrawTest, NodeThatHangsUpIsGone) {
  // A terminal of our own behind the node, whose device side can go away as an unplugged
  // device's does: the reader sees the hang-up.
  auto node = bed_->Plug(Profile(0x0101, 1, 3));
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string link = bed_->Root() + node.devnode;
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(ptsname(master), link.c_str()), 0);
  HidOpenedDevice d = Open(0);
  auto read = std::async(std::launch::async, [&] {
    uint8_t b[64];
    uint32_t n = 0;
    return Hid().ReadData(d.handle, b, 64, n, 20000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto started = std::chrono::steady_clock::now();
  close(master);
  EXPECT_EQ(read.get(), HidReadStatus::Gone);
  EXPECT_LT(std::chrono::steady_clock::now() - started, Limit(5000));
}

// A read or write that fails keeps the call, the node and the errno's text for the handle.
// The node's entry leads elsewhere: to a terminal of our own whose other side closes, or to
// files whose reads or writes fail.
TEST_F(HidrawTest, FailedReadsAndWritesKeepTheCallAndTheOsError) {
  struct Case {
    const char* name;
    std::string target;  // what the node's entry leads to; "" a terminal that hangs up
    bool write;
    int error;
    HidReadStatus status;  // of the read
  };
  const Case cases[] = {
      {"a write once the terminal hung up", "", true, EIO, HidReadStatus::Ok},
      {"a write the node has no room for", "/dev/full", true, ENOSPC, HidReadStatus::Ok},
      // Nothing is mapped at the file's offset 0.
      {"a read that fails", "/proc/self/mem", false, EIO, HidReadStatus::Gone},
  };
  auto node = bed_->Plug(Profile(0x0101, 1, 3));
  const std::string link = bed_->Root() + node.devnode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1;
    std::string target = c.target;
    if (target.empty()) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      target = ptsname(master);
    }
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    HidOpenedDevice d = Open(0);
    ASSERT_NE(d.handle, 0);
    EXPECT_EQ(Hid().LastIoError(d.handle), "") << "nothing failed yet";
    if (master >= 0) close(master);
    if (c.write) {
      const uint8_t frame[14] = {2, 1, 0xBE};
      EXPECT_FALSE(Hid().WriteData(d.handle, frame, sizeof frame));
    } else {
      uint8_t buffer[64];
      uint32_t got = 0;
      EXPECT_EQ(Hid().ReadData(d.handle, buffer, sizeof buffer, got, 1000), c.status);
    }
    EXPECT_EQ(Hid().LastIoError(d.handle),
              std::string(c.write ? "write " : "read ") + node.devnode + ": " + std::strerror(c.error));
    Hid().CloseDevice(d.handle);
    EXPECT_EQ(Hid().LastIoError(d.handle), "") << "a closed handle keeps nothing";
  }
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(HidrawTest, OpenAndCloseCyclesLeaveNoDescriptorBehind) {
  bed_->Plug(Profile(0x0101, 1, 3));
  int32_t last = 0;
  auto cycles = [&](int count) {
    for (int i = 0; i < count; ++i) {
      HidOpenedDevice d;
      ASSERT_TRUE(Hid().OpenByManufacturerName(kBrantel, 0, d));
      EXPECT_NE(d.handle, last) << "handles are not used again";
      last = d.handle;
      Hid().CloseDevice(d.handle);
    }
  };
  // The preload serves each open on a connection of its own, in this process, and lets go
  // of it a moment after the close.
  // The count that met the expectation is the one returned: the testbed's own threads open
  // and close descriptors of their own now and then, so a second look may catch one of them.
  auto settled = [](int expected) {
    int n = 0;
    WaitFor([&] { return (n = OpenDescriptors()) <= expected; }, 5000);
    return n;
  };
  cycles(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int before = OpenDescriptors();
  cycles(40);
  EXPECT_EQ(settled(before), before);
}

TEST_F(HidrawTest, NodeThatMayNotBeOpenedKeepsTheOsError) {
  auto node = bed_->Plug(Profile(0x0101, 1, 3));
  // The node is the terminal behind the testbed's dev entry, mode 0600. As
  // root, the child drops to nobody; otherwise the node is made unreadable to its owner.
  char target[256] = {};
  ASSERT_GT(readlink((bed_->Root() + node.devnode).c_str(), target, sizeof target - 1), 0);
  if (geteuid() == 0) {
    // nobody must see the testbed, and reach the preload's socket that every open connects to.
    namespace fs = std::filesystem;
    fs::permissions(bed_->Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    for (const auto& e : fs::recursive_directory_iterator(bed_->Root() + "/ioctl"))
      fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(bed_->Root() + "/ioctl", fs::perms::all, fs::perm_options::add);
  } else {
    ASSERT_EQ(chmod(target, 0), 0);
  }
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    HidOpenedDevice d;
    if (!Hid().FindByManufacturerName(kBrantel, 0)) _exit(11);
    if (Hid().OpenByManufacturerName(kBrantel, 0, d)) _exit(12);
    HidOpenError e = Hid().LastOpenError();
    if (e.error != EACCES) _exit(13);
    if (e.text != "open " + node.devnode + ": Permission denied") _exit(14);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot become nobody here to be refused the node";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11 not found, 12 opened, 13 other error, 14 other text";

  // The probe prints the error with the hint and fails.
  const char* bin = std::getenv("VORN_BIN");
  if (!bin) GTEST_SKIP() << "VORN_BIN not set";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    std::string probe = std::string(bin) + "/vornhid-probe";
    execl(probe.c_str(), probe.c_str(), "--seconds", "0.2", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string printed;
  char chunk[512];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) printed.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    GTEST_SKIP() << "nobody may not run the probe from this build folder";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << printed;
  EXPECT_NE(printed.find("Permission denied"), std::string::npos) << printed;
  EXPECT_NE(printed.find("install-udev-rules.sh"), std::string::npos) << printed;
}

TEST_F(HidrawTest, NotificationsNameArrivalsAndRemovalsByTheSamePath) {
  auto before = bed_->Plug(Profile(0x0102, 1, 5));
  std::unique_ptr<DeviceNotifier> notifier = CreateDeviceNotifier();
  ASSERT_TRUE(notifier->Start());
  DeviceNotification e;
  EXPECT_EQ(notifier->Wait(e, 50), DeviceNotifier::WaitResult::TimedOut);

  auto node = bed_->Plug(Profile(0x0101, 1, 3, "", 2));
  ASSERT_EQ(notifier->Wait(e, LimitMs(3000)), DeviceNotifier::WaitResult::Notification);
  EXPECT_EQ(e.kind, DeviceNotification::Kind::Arrival);
  HidOpenedDevice opened;
  ASSERT_TRUE(Hid().OpenByManufacturerName(kBrantel, 0, opened));
  opened_.push_back(opened.handle);
  EXPECT_EQ(e.interface_name, opened.path) << "an arrival names the path an open gives";

  // At removal the attributes are gone; the path is the one remembered.
  bed_->Unplug(node);
  ASSERT_EQ(notifier->Wait(e, LimitMs(3000)), DeviceNotifier::WaitResult::Notification);
  EXPECT_EQ(e.kind, DeviceNotification::Kind::Removal);
  EXPECT_EQ(e.interface_name, opened.path);
  // So is the path of a node that was there before the subscription.
  bed_->Unplug(before);
  ASSERT_EQ(notifier->Wait(e, LimitMs(3000)), DeviceNotifier::WaitResult::Notification);
  EXPECT_EQ(e.kind, DeviceNotification::Kind::Removal);
  EXPECT_EQ(Utf16ToUtf8(e.interface_name), "\\\\?\\hid#vid_1a2b&pid_0102#1&5&0&0000" + kGuid);

  // Wake ends a wait at once, from another thread.
  auto started = std::chrono::steady_clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    notifier->Wake();
  });
  EXPECT_EQ(notifier->Wait(e, 10000), DeviceNotifier::WaitResult::Woken);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, Limit(5000));
}

// A notifier that cannot subscribe says which call failed and why; a later one that can
// starts with nothing to tell.
TEST_F(HidrawTest, NotifierThatCannotStartSaysWhichCallFailedAndWhy) {
  struct Reset {
    ~Reset() { uevents::Reset(); }
  } reset;
  for (int error : {EMFILE, EACCES}) {
    SCOPED_TRACE(error);
    uevents::RefuseNewSockets(error);
    std::unique_ptr<DeviceNotifier> refused = CreateDeviceNotifier();
    EXPECT_FALSE(refused->Start());
    EXPECT_EQ(refused->LastError(), std::string("udev_monitor_new_from_netlink: ") + std::strerror(error));
  }
  uevents::RefuseNewSockets(0);
  std::unique_ptr<DeviceNotifier> notifier = CreateDeviceNotifier();
  EXPECT_TRUE(notifier->Start()) << notifier->LastError();
  EXPECT_EQ(notifier->LastError(), "");
}

// The monitor's socket overflows (what reached it is lost, POLLERR, one ENOBUFS) as a burst
// of uevents can make it: the notifier lists the nodes again and reports what it missed, and
// hears the plugs that come after. A socket that breaks for good ends it.
TEST_F(HidrawTest, NotifierMakesUpForLostUeventsAndGoesOn) {
  struct Reset {
    ~Reset() { uevents::Reset(); }
  } reset;
  auto pathOf = [](int pid, int port) {
    char head[64];
    std::snprintf(head, sizeof head, "\\\\?\\hid#vid_1a2b&pid_%04x#1&%d&0&0000", pid, port);
    return Utf8ToUtf16(head + kGuid);
  };
  bed_->Plug(Profile(0x0102, 1, 5));
  auto goes = bed_->Plug(Profile(0x0103, 1, 6));
  std::unique_ptr<DeviceNotifier> notifier = CreateDeviceNotifier();
  ASSERT_TRUE(notifier->Start());
  // Every notification within a while, "+path" for an arrival, "-path" for a removal.
  auto next = [&](size_t count) {
    std::set<std::u16string> got;
    DeviceNotification e;
    auto until = std::chrono::steady_clock::now() + Limit(3000);
    while (got.size() < count && std::chrono::steady_clock::now() < until &&
           notifier->Wait(e, 100) != DeviceNotifier::WaitResult::Failed)
      if (!e.interface_name.empty())
        got.insert((e.kind == DeviceNotification::Kind::Arrival ? u"+" : u"-") + std::exchange(e.interface_name, {}));
    return got;
  };
  auto lostBoth = [] { return uevents::Lost("add", "hidraw") && uevents::Lost("remove", "hidraw"); };

  uevents::Hold();
  auto lost = bed_->Plug(Profile(0x0104, 1, 7));
  bed_->Unplug(goes);
  WaitFor(lostBoth, 3000);
  ASSERT_TRUE(lostBoth()) << "the uevents never reached the monitor";
  uevents::Overflow();
  EXPECT_EQ(next(2), (std::set<std::u16string>{u"+" + pathOf(0x0104, 7), u"-" + pathOf(0x0103, 6)}));

  bed_->Plug(Profile(0x0105, 1, 8));
  EXPECT_EQ(next(1), std::set<std::u16string>{u"+" + pathOf(0x0105, 8)});
  bed_->Unplug(lost);
  EXPECT_EQ(next(1), std::set<std::u16string>{u"-" + pathOf(0x0104, 7)});

  uevents::Break();
  DeviceNotification e;
  DeviceNotifier::WaitResult r = DeviceNotifier::WaitResult::TimedOut;
  auto until = std::chrono::steady_clock::now() + Limit(3000);
  while (r != DeviceNotifier::WaitResult::Failed && std::chrono::steady_clock::now() < until) r = notifier->Wait(e, 100);
  EXPECT_EQ(r, DeviceNotifier::WaitResult::Failed);
}

}  // namespace
}  // namespace vorn::testing
