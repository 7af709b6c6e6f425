#include "UinputVJoy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include "EvdevMapping.h"
#include "Testbed.h"
#include "VJoySim.h"

namespace vorn::linuxhid {
namespace {

namespace fs = std::filesystem;

TEST(UinputVJoyMapping, ButtonsAreJoystickKeysInTheOrderReadersSortThem) {
  std::set<uint16_t> codes;
  for (unsigned n = 0; n < kUinputButtons; ++n) {
    uint16_t code = UinputButtonCode(n);
    EXPECT_TRUE((code >= BTN_JOYSTICK && code <= BTN_DEAD) || (code >= BTN_TRIGGER_HAPPY1 && code <= BTN_TRIGGER_HAPPY40)) << n;
    if (n) {
      EXPECT_GT(code, UinputButtonCode(n - 1)) << n;
    }
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), kUinputButtons);
  EXPECT_EQ(UinputButtonCode(kUinputButtons), 0);
}

TEST(UinputVJoyMapping, APovBecomesTheNearestHatDirection) {
  struct Case {
    uint32_t pov;
    std::pair<int, int> hat;
  };
  const Case cases[] = {{0xFFFFFFFFu, {0, 0}}, {36000, {0, 0}},  {0, {0, -1}},      {2249, {0, -1}},
                        {2250, {1, -1}},       {4500, {1, -1}},  {9000, {1, 0}},    {13500, {1, 1}},
                        {18000, {0, 1}},       {22500, {-1, 1}}, {27000, {-1, 0}},  {31500, {-1, -1}},
                        {33749, {-1, -1}},     {33750, {0, -1}}, {35999, {0, -1}}};
  for (const Case& c : cases) EXPECT_EQ(PovToHat(c.pov), c.hat) << c.pov;
  // A controller reader turns the eight directions back into the same POV.
  for (uint32_t pov = 0; pov < 36000; pov += 4500) {
    auto [x, y] = PovToHat(pov);
    EXPECT_EQ(EvdevHatToPov(x, y), pov);
  }
}

// /dev/uinput served by a handler that records every request; written events go to the
// node's terminal, whose other end the test reads.
struct Recorder {
  struct Request {
    unsigned long request = 0;
    unsigned long arg = 0;
    std::vector<uint8_t> data;  // what a pointer argument points at
  };
  std::mutex lock;
  std::vector<Request> requests;

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* recorder = static_cast<Recorder*>(self);
    Request r;
    r.request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (arg && arg->data_len >= static_cast<int>(sizeof r.arg)) std::memcpy(&r.arg, arg->data, sizeof r.arg);
    if (r.request == UI_DEV_SETUP || r.request == UI_ABS_SETUP) {
      GError* error = nullptr;
      UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(r.request), &error);
      if (data) {
        r.data.assign(data->data, data->data + data->data_len);
        g_object_unref(data);
      }
      if (error) g_error_free(error);
    }
    {
      std::lock_guard<std::mutex> guard(recorder->lock);
      recorder->requests.push_back(std::move(r));
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  std::vector<Request> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(requests, {});
  }
};

class UinputVJoyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper";
    bed_ = std::make_unique<testbed::Testbed>();
    bed_->AddFromText("P: /devices/virtual/misc/uinput\nE: SUBSYSTEM=misc\nE: DEVNAME=/dev/uinput\nN: uinput\n\n");
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&Recorder::OnIoctl), &recorder_);
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(bed_->Raw(), "/dev/uinput", handler_, &error))
        << (error ? error->message : "");
    device_fd_ = bed_->DeviceFd("/dev/uinput");
    ASSERT_GE(device_fd_, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(device_fd_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(device_fd_, TCSANOW, &raw), 0);

    char folder[] = "/tmp/vorn-uinput-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home_ = folder;
    unsetenv("VORN_SIM");
    unsetenv("VORN_PIPE_DIR");
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
    fs::create_directories(vjoysim::StateFolder(UserVJoyFolder()));
  }
  void TearDown() override {
    for (unsigned id = 1; id <= vjoysim::kMaxDevices; ++id) uinputvjoy::RelinquishVJD(id);
    if (handler_) {
      umockdev_testbed_detach_ioctl(bed_->Raw(), "/dev/uinput", nullptr);
      g_object_unref(handler_);
    }
    bed_.reset();
    if (!home_.empty()) fs::remove_all(home_);
  }

  void Configure(const std::map<unsigned, vjoysim::DeviceConfig>& devices) {
    vjoysim::Config config;
    config.devices = devices;
    vjoysim::WriteConfig(UserVJoyFolder(), config);
  }

  // The events written to /dev/uinput so far, waiting up to 2 s for count of them (a while
  // when none are expected).
  std::vector<input_event> ReadEvents(size_t count) {
    std::vector<uint8_t> bytes;
    const int wait = count ? 2000 : 300;
    for (int waited = 0; bytes.size() < std::max<size_t>(count, 1) * sizeof(input_event) && waited < wait; waited += 10) {
      pollfd p{device_fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t chunk[4096];
      ssize_t n = read(device_fd_, chunk, sizeof chunk);
      if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::vector<input_event> events(bytes.size() / sizeof(input_event));
    if (!events.empty()) std::memcpy(events.data(), bytes.data(), events.size() * sizeof(input_event));
    return events;
  }

  std::unique_ptr<testbed::Testbed> bed_;
  UMockdevIoctlBase* handler_ = nullptr;
  Recorder recorder_;
  int device_fd_ = -1;
  std::string home_;
};

struct Caps {
  std::set<unsigned long> ev, keys, abs;
  std::string name;
  uint16_t bustype = 0, product = 0;
  std::map<uint16_t, input_absinfo> absinfo;
  bool created = false;
};

Caps CapsOf(const std::vector<Recorder::Request>& requests) {
  Caps caps;
  for (const auto& r : requests) {
    if (r.request == UI_SET_EVBIT) caps.ev.insert(r.arg);
    if (r.request == UI_SET_KEYBIT) caps.keys.insert(r.arg);
    if (r.request == UI_SET_ABSBIT) caps.abs.insert(r.arg);
    if (r.request == UI_DEV_CREATE) caps.created = true;
    if (r.request == UI_DEV_SETUP && r.data.size() == sizeof(uinput_setup)) {
      uinput_setup s;
      std::memcpy(&s, r.data.data(), sizeof s);
      caps.name = s.name;
      caps.bustype = s.id.bustype;
      caps.product = s.id.product;
    }
    if (r.request == UI_ABS_SETUP && r.data.size() == sizeof(uinput_abs_setup)) {
      uinput_abs_setup a;
      std::memcpy(&a, r.data.data(), sizeof a);
      caps.absinfo[a.code] = a.absinfo;
    }
  }
  return caps;
}

TEST_F(UinputVJoyTest, EachAcquiredDeviceIsMadeWithItsConfiguredObjects) {
  Configure({{1, {{"X", "Y", "Sl1"}, 20, 1}},
             {2, {{vjoysim::kAxisNames, vjoysim::kAxisNames + 8}, 128, 4}},
             {3, {{}, 0, 0}}});
  ASSERT_TRUE(uinputvjoy::vJoyEnabled());
  EXPECT_TRUE(uinputvjoy::DriverMatch(nullptr, nullptr));
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_FREE);
  EXPECT_EQ(uinputvjoy::GetVJDStatus(4), VJD_STAT_MISS);
  EXPECT_FALSE(uinputvjoy::isVJDExists(4));
  EXPECT_FALSE(uinputvjoy::AcquireVJD(4));
  recorder_.Take();

  ASSERT_TRUE(uinputvjoy::AcquireVJD(1));
  Caps one = CapsOf(recorder_.Take());
  EXPECT_TRUE(one.created);
  EXPECT_EQ(one.name, "Vorn virtual joystick 1");
  EXPECT_EQ(one.bustype, BUS_VIRTUAL);
  EXPECT_EQ(one.ev, (std::set<unsigned long>{EV_KEY, EV_ABS}));
  EXPECT_EQ(one.abs, (std::set<unsigned long>{ABS_X, ABS_Y, ABS_RUDDER, ABS_HAT0X, ABS_HAT0Y}));
  std::set<unsigned long> twenty;
  for (unsigned long k = BTN_TRIGGER; k <= BTN_DEAD; ++k) twenty.insert(k);
  for (unsigned long k = BTN_TRIGGER_HAPPY1; k < BTN_TRIGGER_HAPPY1 + 4; ++k) twenty.insert(k);
  EXPECT_EQ(one.keys, twenty);
  ASSERT_EQ(one.absinfo.size(), 5u);
  EXPECT_EQ(one.absinfo[ABS_RUDDER].minimum, 0);
  EXPECT_EQ(one.absinfo[ABS_RUDDER].maximum, 32768);
  EXPECT_EQ(one.absinfo[ABS_HAT0Y].minimum, -1);
  EXPECT_EQ(one.absinfo[ABS_HAT0Y].maximum, 1);
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_OWN);
  EXPECT_EQ(uinputvjoy::GetOwnerPid(1), getpid());

  ASSERT_TRUE(uinputvjoy::AcquireVJD(2));
  Caps two = CapsOf(recorder_.Take());
  EXPECT_EQ(two.name, "Vorn virtual joystick 2");
  EXPECT_EQ(two.product, 2);
  EXPECT_EQ(two.abs.size(), 16u);
  for (uint16_t code : {ABS_X, ABS_RZ, ABS_THROTTLE, ABS_RUDDER, ABS_HAT3X, ABS_HAT3Y}) EXPECT_TRUE(two.abs.count(code)) << code;
  EXPECT_EQ(two.keys.size(), kUinputButtons) << "the buttons past those a reader takes are left out";
  EXPECT_EQ(*two.keys.rbegin(), static_cast<unsigned long>(BTN_TRIGGER_HAPPY40));

  ASSERT_TRUE(uinputvjoy::AcquireVJD(3));
  Caps three = CapsOf(recorder_.Take());
  EXPECT_TRUE(three.created);
  EXPECT_TRUE(three.keys.empty() && three.abs.size() == 0 && !three.ev.count(EV_KEY));

  uinputvjoy::RelinquishVJD(1);
  std::vector<Recorder::Request> gone = recorder_.Take();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].request, static_cast<unsigned long>(UI_DEV_DESTROY));
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_FREE);
}

TEST_F(UinputVJoyTest, UpdatesWriteWhatChangedThenOneReport) {
  Configure({{5, {{"X", "Sl0"}, 40, 2}}});
  EXPECT_FALSE(uinputvjoy::UpdateVJD(5, JOYSTICK_POSITION_V2{})) << "not owned";
  ASSERT_TRUE(uinputvjoy::AcquireVJD(5));

  struct Step {
    const char* name;
    void (*change)(JOYSTICK_POSITION_V2&);
    std::vector<std::tuple<uint16_t, uint16_t, int32_t>> events;  // before the report
  };
  const Step steps[] = {
      {"axis and slider", [](JOYSTICK_POSITION_V2& p) { p.wAxisX = 16384, p.wSlider = 32768; },
       {{EV_ABS, ABS_X, 16384}, {EV_ABS, ABS_THROTTLE, 32768}}},
      {"unconfigured axis and nothing else", [](JOYSTICK_POSITION_V2& p) { p.wAxisY = 5; }, {}},
      {"buttons 0, 16 and 39; 40 is not configured",
       [](JOYSTICK_POSITION_V2& p) { p.lButtons = 1u | 1u << 16, p.lButtonsEx1 = 1u << 7 | 1u << 8; },
       {{EV_KEY, BTN_TRIGGER, 1}, {EV_KEY, BTN_TRIGGER_HAPPY1, 1}, {EV_KEY, BTN_TRIGGER_HAPPY1 + 23, 1}}},
      {"button 16 released only", [](JOYSTICK_POSITION_V2& p) { p.lButtons = 1u; },
       {{EV_KEY, BTN_TRIGGER_HAPPY1, 0}}},
      {"hat 1 south-west, hat 2 not configured", [](JOYSTICK_POSITION_V2& p) { p.bHatsEx1 = 22000, p.bHatsEx2 = 0; },
       {{EV_ABS, ABS_HAT1X, -1}, {EV_ABS, ABS_HAT1Y, 1}}},
      {"hat 1 west: y only", [](JOYSTICK_POSITION_V2& p) { p.bHatsEx1 = 27000; }, {{EV_ABS, ABS_HAT1Y, 0}}},
      {"hat 0 north, hat 1 centred", [](JOYSTICK_POSITION_V2& p) { p.bHats = 0, p.bHatsEx1 = 0xFFFFFFFFu; },
       {{EV_ABS, ABS_HAT0Y, -1}, {EV_ABS, ABS_HAT1X, 0}}},
  };
  JOYSTICK_POSITION_V2 position;
  position.bDevice = 5;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(position);
    ASSERT_TRUE(uinputvjoy::UpdateVJD(5, position));
    size_t expected = step.events.empty() ? 0 : step.events.size() + 1;
    std::vector<input_event> events = ReadEvents(expected);
    ASSERT_EQ(events.size(), expected);
    for (size_t i = 0; i < step.events.size(); ++i) {
      EXPECT_EQ(events[i].type, std::get<0>(step.events[i])) << i;
      EXPECT_EQ(events[i].code, std::get<1>(step.events[i])) << i;
      EXPECT_EQ(events[i].value, std::get<2>(step.events[i])) << i;
    }
    if (expected) {
      EXPECT_TRUE(events.back().type == EV_SYN && events.back().code == SYN_REPORT);
    }
  }

  ASSERT_TRUE(uinputvjoy::ResetAll());
  std::vector<input_event> reset = ReadEvents(6);
  ASSERT_EQ(reset.size(), 6u) << "X, the slider, buttons 0 and 39, hat 0 and the report";
  EXPECT_EQ(reset[0].code, ABS_X);
  EXPECT_EQ(reset[0].value, 0);
  EXPECT_EQ(reset[3].code, BTN_TRIGGER_HAPPY1 + 23);
  EXPECT_EQ(reset[3].value, 0);
  EXPECT_EQ(reset[4].code, ABS_HAT0Y);
  EXPECT_EQ(reset[4].value, 0);
  EXPECT_EQ(uinputvjoy::GetVJDStatus(5), VJD_STAT_OWN) << "a reset keeps the owner";
}

TEST_F(UinputVJoyTest, ADisabledConfigurationIsNoDriver) {
  vjoysim::Config config;
  config.enabled = false;
  config.devices[1] = {{"X"}, 1, 0};
  vjoysim::WriteConfig(UserVJoyFolder(), config);
  EXPECT_FALSE(uinputvjoy::vJoyEnabled());
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_UNKN);
  EXPECT_FALSE(uinputvjoy::AcquireVJD(1));
  fs::remove(vjoysim::StateFolder(UserVJoyFolder()) + "/config.json");
  EXPECT_TRUE(uinputvjoy::vJoyEnabled()) << "no configuration: a driver without devices";
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_MISS);
}

TEST_F(UinputVJoyTest, ADeviceOwnedByAnotherProcessIsBusyWithItsPid) {
  Configure({{1, {{"X"}, 1, 0}}});
  std::string folder = vjoysim::StateFolder(UserVJoyRuntimeFolder());
  fs::create_directories(folder);
  std::string lock = folder + "/owner-1.lock";
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // the other owner: plain system calls only
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    char pid[16];
    int n = std::snprintf(pid, sizeof pid, "%d\n", getpid());
    bool ok = fd >= 0 && flock(fd, LOCK_EX) == 0 && write(fd, pid, static_cast<size_t>(n)) == n;
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_BUSY);
  EXPECT_EQ(uinputvjoy::GetOwnerPid(1), child);
  recorder_.Take();
  EXPECT_FALSE(uinputvjoy::AcquireVJD(1));
  EXPECT_TRUE(recorder_.Take().empty()) << "no uinput device for a device owned elsewhere";
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_FREE) << "ownership ends with its process";
  EXPECT_EQ(uinputvjoy::GetOwnerPid(1), 0);
  EXPECT_TRUE(uinputvjoy::AcquireVJD(1));
  EXPECT_EQ(uinputvjoy::GetOwnerPid(1), getpid());
}

TEST_F(UinputVJoyTest, NoOwnershipInARuntimeFolderOthersCanEnter) {
  Configure({{1, {{"X"}, 1, 0}}});
  std::string open = home_ + "/open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  recorder_.Take();
  EXPECT_FALSE(uinputvjoy::AcquireVJD(1));
  EXPECT_TRUE(recorder_.Take().empty());
  EXPECT_FALSE(fs::exists(open + "/vorn"));
}

}  // namespace
}  // namespace vorn::linuxhid
