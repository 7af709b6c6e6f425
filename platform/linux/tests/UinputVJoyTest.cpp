#include "UinputVJoy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include <iterator>
#include <map>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libevdev/libevdev.h>
#include <poll.h>

#include "Controllers.h"
#include "EvdevMapping.h"
#include "Testbed.h"
#include "Udev.h"
#include "UinputServer.h"
#include "VJoyDriver.h"
#include "VJoySim.h"
#include "Wait.h"

namespace vorn::linuxhid {
namespace {

namespace fs = std::filesystem;

TEST(UinputVJoyMapping, ButtonsAreJoystickKeysThatReadersNumberInButtonOrder) {
  // Up to 79 buttons the keys a kernel gives a joystick's; more take the other joystick keys.
  std::vector<uint16_t> joystick;
  for (uint16_t k = BTN_TRIGGER; k <= BTN_DEAD; ++k) joystick.push_back(k);
  for (uint16_t k = BTN_TRIGGER_HAPPY1; k < KEY_MAX; ++k) joystick.push_back(k);
  for (unsigned count : {0u, 1u, 16u, 17u, 56u, 79u, 80u, 100u, 127u, 128u, 200u}) {
    SCOPED_TRACE(count);
    std::vector<uint16_t> codes = UinputButtonCodes(count);
    ASSERT_EQ(codes.size(), std::min(count, 128u));
    if (count <= 79) {
      EXPECT_TRUE(std::equal(codes.begin(), codes.end(), joystick.begin()));
    }
    for (uint16_t code : codes) {
      const bool keyboard = (code >= KEY_OK && code < BTN_DPAD_UP) || (code >= KEY_ALS_TOGGLE && code < BTN_TRIGGER_HAPPY);
      EXPECT_TRUE(code >= BTN_MISC && code < KEY_MAX && !keyboard) << code;
      EXPECT_FALSE(code >= BTN_MOUSE && code < BTN_JOYSTICK) << code << " is a mouse button";
      EXPECT_FALSE(code >= BTN_DIGI && code < BTN_WHEEL) << code << " is a tablet's";
    }
    EXPECT_EQ(std::set<uint16_t>(codes.begin(), codes.end()).size(), codes.size());
    // A reader of the device numbers them as the device's buttons are numbered.
    EvdevCapabilities caps;
    caps.keys.assign(codes.rbegin(), codes.rend());
    EXPECT_EQ(BuildEvdevLayout(caps).buttons, codes);
  }
  EXPECT_EQ(UinputButtonCodes(128).back(), BTN_0) << "counted after KEY_MAX - 1 by SDL and joydev";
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

class UinputVJoyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper";
    bed_ = std::make_unique<testbed::Testbed>();
    controllers_ = std::make_unique<testbed::Controllers>(*bed_);
    uinput_ = std::make_unique<testbed::UinputServer>(*bed_, *controllers_);

    char folder[] = "/tmp/vorn-uinput-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home_ = folder;
    unsetenv("VORN_SIM");
    unsetenv("VORN_PIPE_DIR");
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
    fs::create_directories(vjoyfiles::StateFolder(UserVJoyFolder()));
  }
  void TearDown() override {
    for (unsigned id = 1; id <= vjoyfiles::kMaxDevices; ++id) uinputvjoy::RelinquishVJD(id);
    uinput_.reset();
    controllers_.reset();
    bed_.reset();
    if (!home_.empty()) fs::remove_all(home_);
  }

  void Configure(const std::map<unsigned, vjoyfiles::DeviceConfig>& devices) {
    vjoyfiles::Config config;
    config.devices = devices;
    vjoyfiles::WriteConfig(UserVJoyFolder(), config);
  }

  // The uinput device named for virtual device id, the last one made.
  std::optional<testbed::UinputDevice> Made(unsigned id) {
    std::optional<testbed::UinputDevice> found;
    for (auto& d : uinput_->Devices())
      if (d.name == "Vorn virtual joystick " + std::to_string(id)) found = d;
    return found;
  }

  std::unique_ptr<testbed::Testbed> bed_;
  std::unique_ptr<testbed::Controllers> controllers_;
  std::unique_ptr<testbed::UinputServer> uinput_;
  std::string home_;
};

std::set<uint16_t> Codes(const std::map<uint16_t, input_absinfo>& axes) {
  std::set<uint16_t> out;
  for (const auto& [code, info] : axes) out.insert(code);
  return out;
}

TEST_F(UinputVJoyTest, EachAcquiredDeviceIsMadeWithItsConfiguredObjects) {
  Configure({{1, {{"X", "Y", "Sl1"}, 20, 1}},
             {2, {{vjoyfiles::kAxisNames, vjoyfiles::kAxisNames + 8}, 128, 4}},
             {3, {{}, 0, 0}}});
  ASSERT_TRUE(uinputvjoy::vJoyEnabled());
  EXPECT_TRUE(uinputvjoy::DriverMatch(nullptr, nullptr));
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_FREE);
  EXPECT_EQ(uinputvjoy::GetVJDStatus(4), VJD_STAT_MISS);
  EXPECT_FALSE(uinputvjoy::isVJDExists(4));
  EXPECT_FALSE(uinputvjoy::AcquireVJD(4));
  EXPECT_TRUE(uinput_->Devices().empty());

  ASSERT_TRUE(uinputvjoy::AcquireVJD(1));
  auto one = Made(1);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->live);
  EXPECT_EQ(one->id.bustype, BUS_VIRTUAL);
  EXPECT_EQ(one->events, (std::set<uint16_t>{EV_KEY, EV_ABS}));
  EXPECT_EQ(Codes(one->axes), (std::set<uint16_t>{ABS_X, ABS_Y, ABS_RUDDER, ABS_HAT0X, ABS_HAT0Y}));
  std::set<uint16_t> twenty;
  for (uint16_t k = BTN_TRIGGER; k <= BTN_DEAD; ++k) twenty.insert(k);
  for (uint16_t k = BTN_TRIGGER_HAPPY1; k < BTN_TRIGGER_HAPPY1 + 4; ++k) twenty.insert(k);
  EXPECT_EQ(one->keys, twenty);
  EXPECT_EQ(one->phys, "vorn-vjoy/1") << "named the same each time it is made";
  for (const auto& [code, info] : one->axes) {
    const bool hat = code >= ABS_HAT0X && code <= ABS_HAT3Y;
    EXPECT_EQ(info.minimum, hat ? -1 : 0) << code;
    EXPECT_EQ(info.maximum, hat ? 1 : 32768) << code;
    EXPECT_EQ(info.value, hat ? 0 : 16384) << code << " starts centred";
  }
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_OWN);
  EXPECT_EQ(uinputvjoy::GetOwnerPid(1), getpid());

  ASSERT_TRUE(uinputvjoy::AcquireVJD(2));
  auto two = Made(2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->id.product, 2);
  EXPECT_EQ(two->axes.size(), 16u);
  for (uint16_t code : {ABS_X, ABS_RZ, ABS_THROTTLE, ABS_RUDDER, ABS_HAT3X, ABS_HAT3Y}) EXPECT_TRUE(two->axes.count(code)) << code;
  EXPECT_EQ(two->keys.size(), 128u);
  EXPECT_EQ(two->phys, "vorn-vjoy/2");

  ASSERT_TRUE(uinputvjoy::AcquireVJD(3));
  auto three = Made(3);
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->axes.empty());
  EXPECT_EQ(three->keys, (std::set<uint16_t>{BTN_TRIGGER, BTN_THUMB})) << "the two a joystick needs";
  ASSERT_EQ(uinput_->Devices().size(), 3u) << "one uinput device per acquired device";

  const std::string lock = vjoyfiles::StateFolder(UserVJoyRuntimeFolder()) + "/owner-1.lock";
  ASSERT_TRUE(fs::exists(lock));
  uinputvjoy::RelinquishVJD(1);
  EXPECT_FALSE(Made(1)->live);
  EXPECT_FALSE(fs::exists(lock)) << "the lock goes with its owner";
  EXPECT_TRUE(Made(2)->live) << "each device has a file of its own";
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_FREE);
  ASSERT_TRUE(uinputvjoy::AcquireVJD(1));
  EXPECT_TRUE(Made(1)->live);
  EXPECT_EQ(uinput_->Devices().size(), 4u);
}

// A step of the acquisition that fails keeps the call and its errno's text, leaves no device
// and no lock behind, and the next acquisition that works forgets it.
TEST_F(UinputVJoyTest, AFailedStepOfTheAcquisitionKeepsTheCallAndTheOsError) {
  Configure({{1, {{"X", "Y"}, 2, 1}}});
  const std::string lock = vjoyfiles::StateFolder(UserVJoyRuntimeFolder()) + "/owner-1.lock";
  struct Case {
    unsigned long request;  // refused by the node; 0: none
    int error;
    std::string text;
  };
  const Case cases[] = {
      {UI_SET_EVBIT, EINVAL, "UI_SET_EVBIT 3"},  // EV_ABS, the first
      {UI_SET_ABSBIT, ENOMEM, "UI_SET_ABSBIT 0"},
      {UI_SET_KEYBIT, EPERM, "UI_SET_KEYBIT 288"},  // BTN_TRIGGER
      {UI_SET_PHYS, EFAULT, "UI_SET_PHYS"},
      {UI_DEV_SETUP, EINVAL, "UI_DEV_SETUP"},
      {UI_ABS_SETUP, ERANGE, "UI_ABS_SETUP 0"},
      {UI_DEV_CREATE, EINVAL, "UI_DEV_CREATE"},
      {0, EWOULDBLOCK, "lock " + lock},  // held through a file of its own: another owner's lock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int held = -1;
    if (c.request) {
      uinput_->Refuse(c.request, c.error);
    } else {
      held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    EXPECT_FALSE(uinputvjoy::AcquireVJD(1));
    const std::string expected = c.text + ": " + std::strerror(c.error);
    EXPECT_EQ(uinputvjoy::LastOsError(1), expected);
    EXPECT_EQ(VJoyLastOsError(1), expected) << "what the driver's interface gives";
    EXPECT_EQ(uinputvjoy::LastOsError(2), "") << "kept for its own device";
    EXPECT_FALSE(Made(1) && Made(1)->live);
    if (c.request) {
      EXPECT_FALSE(fs::exists(lock)) << "no lock left behind";
      uinput_->Refuse(c.request, 0);
    } else {
      close(held);
    }
    ASSERT_TRUE(uinputvjoy::AcquireVJD(1));
    EXPECT_EQ(uinputvjoy::LastOsError(1), "");
    uinputvjoy::RelinquishVJD(1);
  }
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
      {"axis and slider", [](JOYSTICK_POSITION_V2& p) { p.wAxisX = 100, p.wSlider = 32768; },
       {{EV_ABS, ABS_X, 100}, {EV_ABS, ABS_THROTTLE, 32768}}},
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
  JOYSTICK_POSITION_V2 position = VJoyResetPosition(5);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    uinput_->Devices(true);  // from here on
    step.change(position);
    ASSERT_TRUE(uinputvjoy::UpdateVJD(5, position));
    // A write is done once it returns: the frame is there.
    auto frames = Made(5)->frames;
    ASSERT_EQ(frames.size(), step.events.empty() ? 0u : 1u);
    if (frames.empty()) continue;
    const auto& events = frames[0];
    ASSERT_EQ(events.size(), step.events.size() + 1);
    for (size_t i = 0; i < step.events.size(); ++i) {
      EXPECT_EQ(events[i].type, std::get<0>(step.events[i])) << i;
      EXPECT_EQ(events[i].code, std::get<1>(step.events[i])) << i;
      EXPECT_EQ(events[i].value, std::get<2>(step.events[i])) << i;
    }
    EXPECT_TRUE(events.back().type == EV_SYN && events.back().code == SYN_REPORT);
  }
  auto shown = Made(5);
  EXPECT_EQ(shown->axes[ABS_X].value, 100);
  EXPECT_EQ(shown->axes[ABS_THROTTLE].value, 32768);
  EXPECT_EQ(shown->axes[ABS_HAT0Y].value, -1);
  EXPECT_EQ(shown->pressed, (std::set<uint16_t>{BTN_TRIGGER, BTN_TRIGGER_HAPPY1 + 23}));

  uinput_->Devices(true);  // from here on
  ASSERT_TRUE(uinputvjoy::ResetAll());
  auto reset = Made(5)->frames;
  ASSERT_EQ(reset.size(), 1u);
  ASSERT_EQ(reset[0].size(), 6u) << "X, the slider, buttons 0 and 39, hat 0 and the report";
  EXPECT_EQ(reset[0][0].code, ABS_X);
  EXPECT_EQ(reset[0][0].value, 16384) << "centred again";
  EXPECT_EQ(reset[0][1].code, ABS_THROTTLE);
  EXPECT_EQ(reset[0][1].value, 16384);
  EXPECT_EQ(reset[0][3].code, BTN_TRIGGER_HAPPY1 + 23);
  EXPECT_EQ(reset[0][3].value, 0);
  EXPECT_EQ(reset[0][4].code, ABS_HAT0Y);
  EXPECT_EQ(reset[0][4].value, 0);
  EXPECT_TRUE(Made(5)->pressed.empty());
  EXPECT_EQ(uinputvjoy::GetVJDStatus(5), VJD_STAT_OWN) << "a reset keeps the owner";
}

TEST_F(UinputVJoyTest, EachDeviceShowsOnlyItsOwnUpdates) {
  Configure({{1, {{"X", "Y"}, 4, 0}}, {2, {{"X", "Y"}, 4, 0}}});
  ASSERT_TRUE(uinputvjoy::AcquireVJD(1));
  ASSERT_TRUE(uinputvjoy::AcquireVJD(2));
  JOYSTICK_POSITION_V2 one, two;
  one.wAxisX = 100;
  ASSERT_TRUE(uinputvjoy::UpdateVJD(1, one));
  two.wAxisY = 200;
  ASSERT_TRUE(uinputvjoy::UpdateVJD(2, two));
  one.lButtons = 2;
  ASSERT_TRUE(uinputvjoy::UpdateVJD(1, one));
  auto a = Made(1), b = Made(2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->frame_count, 2u);
  EXPECT_EQ(b->frame_count, 1u);
  EXPECT_EQ(a->axes[ABS_X].value, 100);
  EXPECT_EQ(a->axes[ABS_Y].value, 0);
  EXPECT_EQ(b->axes[ABS_X].value, 0);
  EXPECT_EQ(b->axes[ABS_Y].value, 200);
  EXPECT_EQ(a->pressed, (std::set<uint16_t>{BTN_TRIGGER + 1}));
  EXPECT_TRUE(b->pressed.empty());
}

// The kernel's form of a capability bitmap in sysfs: hexadecimal words, the highest first,
// leading zero words left out.
std::string SysfsBitmap(const std::set<uint16_t>& codes, unsigned bits) {
  std::vector<unsigned long> words((bits + 63) / 64);
  for (uint16_t code : codes) words[code / 64] |= 1ul << (code % 64);
  size_t top = words.size() - 1;
  while (top > 0 && words[top] == 0) --top;
  std::string out;
  char word[24];
  for (size_t i = top + 1; i-- > 0;) {
    std::snprintf(word, sizeof word, "%lx%s", words[i], i ? " " : "");
    out += word;
  }
  return out;
}

// What udev's own classification (the input_id builtin) makes of a device made as d.
std::set<std::string> UdevClasses(testbed::Testbed& bed, const testbed::UinputDevice& d) {
  const std::string input = "/devices/virtual/input/input" + std::to_string(100 + d.number);
  const std::string event = input + "/event" + std::to_string(100 + d.number);
  std::set<uint16_t> events = d.events, axes;
  events.insert(EV_SYN);  // every input device has it
  for (const auto& [code, info] : d.axes) axes.insert(code);
  bed.AddFromText("P: " + input + "\nE: SUBSYSTEM=input\nA: name=" + d.name + "\nA: phys=" + d.phys +
                  "\nA: capabilities/ev=" + SysfsBitmap(events, EV_CNT) + "\nA: capabilities/abs=" +
                  SysfsBitmap(axes, ABS_CNT) + "\nA: capabilities/key=" + SysfsBitmap(d.keys, KEY_CNT) +
                  "\nA: capabilities/rel=0\nA: capabilities/msc=0\nA: capabilities/sw=0\nA: properties=0\n\nP: " +
                  event + "\nE: SUBSYSTEM=input\nE: DEVNAME=/dev/input/event" + std::to_string(100 + d.number) +
                  "\nN: input/event" + std::to_string(100 + d.number) + "\n\n");
  // udevadm runs in the testbed too: it inherits the wrapper's environment.
  std::string command = "udevadm test-builtin input_id /sys" + event + " 2>/dev/null";
  std::set<std::string> classes;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return classes;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string text(line);
    if (text.rfind("ID_INPUT", 0) == 0) classes.insert(text.substr(0, text.find_last_not_of("\n") + 1));
  }
  pclose(out);
  return classes;
}

TEST_F(UinputVJoyTest, EveryConfigurationIsAJoystickToUdev) {
  if (std::system("udevadm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs udevadm (Debian's udev package)";
  const std::vector<std::string> all(vjoyfiles::kAxisNames, vjoyfiles::kAxisNames + 8);
  struct Case {
    const char* name;
    vjoyfiles::DeviceConfig config;
  };
  const Case cases[] = {
      {"nothing", {{}, 0, 0}},
      {"no buttons", {{"X", "Y"}, 0, 0}},
      {"one button", {{"X", "Y"}, 1, 0}},
      {"one axis", {{"X"}, 0, 0}},
      {"X, Y and Z", {{"X", "Y", "Z"}, 0, 0}},
      {"one slider", {{"Sl0"}, 0, 0}},
      {"only sliders", {{"Sl0", "Sl1"}, 0, 0}},
      {"only a hat", {{}, 0, 1}},
      {"all eight axes with a hat", {all, 0, 1}},
      {"all eight axes, 8 buttons", {all, 8, 0}},
      {"128 buttons", {{"X", "Y"}, 128, 0}},
      {"128 buttons only", {{}, 128, 0}},
      {"everything", {all, 128, 4}},
  };
  std::map<unsigned, vjoyfiles::DeviceConfig> devices;
  for (unsigned id = 1; id <= std::size(cases); ++id) devices[id] = cases[id - 1].config;
  Configure(devices);
  const std::set<std::string> joystick = {"ID_INPUT=1", "ID_INPUT_JOYSTICK=1"};
  for (unsigned id = 1; id <= std::size(cases); ++id) {
    SCOPED_TRACE(cases[id - 1].name);
    ASSERT_TRUE(uinputvjoy::AcquireVJD(id));
    auto made = Made(id);
    ASSERT_TRUE(made);
    EXPECT_EQ(UdevClasses(*bed_, *made), joystick);
  }
}

// The served node as a program sees it: a write before the device is made fails as in the
// kernel, and a file closed without UI_DEV_DESTROY (a program that ends) takes its device along.
TEST_F(UinputVJoyTest, TheServedNodeEndsADeviceWithItsFile) {
  int fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  input_event e{};
  e.type = EV_KEY;
  e.code = BTN_TRIGGER;
  e.value = 1;
  errno = 0;
  EXPECT_EQ(write(fd, &e, sizeof e), -1);
  EXPECT_EQ(errno, EINVAL);
  unsigned version = 0;
  EXPECT_EQ(ioctl(fd, UI_GET_VERSION, &version), 0);
  EXPECT_EQ(version, static_cast<unsigned>(UINPUT_VERSION));
  ASSERT_EQ(ioctl(fd, UI_SET_EVBIT, EV_KEY), 0);
  ASSERT_EQ(ioctl(fd, UI_SET_KEYBIT, BTN_TRIGGER), 0);
  uinput_setup setup{};
  std::snprintf(setup.name, sizeof setup.name, "a program's pad");
  ASSERT_EQ(ioctl(fd, UI_DEV_SETUP, &setup), 0);
  ASSERT_EQ(ioctl(fd, UI_DEV_CREATE), 0);
  EXPECT_EQ(ioctl(fd, UI_SET_KEYBIT, BTN_THUMB), -1) << "no new objects once made";
  EXPECT_EQ(write(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  ASSERT_EQ(uinput_->Devices().size(), 1u);
  EXPECT_EQ(uinput_->Devices()[0].name, "a program's pad");
  EXPECT_EQ(uinput_->Devices()[0].pressed, (std::set<uint16_t>{BTN_TRIGGER}));
  EXPECT_TRUE(uinput_->Devices()[0].frames.empty()) << "no frame before its SYN_REPORT";
  close(fd);
  EXPECT_TRUE(uinput_->WaitUntil([](const auto& devices) { return !devices[0].live; }));
}

// The event node a reader finds for the device named name: through /sys/class/input, the
// event node's device link and libevdev's name, as a game looks for it; "" when none is there.
std::string EventNodeNamed(const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/class/input", error)) {
    const std::string node = entry.path().filename().string();
    if (node.rfind("event", 0) != 0) continue;
    std::ifstream sysfsName(entry.path() / "device" / "name");
    std::string text;
    std::getline(sysfsName, text);
    int fd = open(("/dev/input/" + node).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    libevdev* dev = nullptr;
    const bool named = libevdev_new_from_fd(fd, &dev) == 0 && libevdev_get_name(dev) == name && text == name;
    if (dev) libevdev_free(dev);
    close(fd);
    if (named) return "/dev/input/" + node;
  }
  return "";
}

// The next event libevdev reads from the node within a bounded wait; nullopt when none came.
std::optional<input_event> NextEvent(libevdev* dev) {
  std::optional<input_event> got;
  vorn::testing::WaitFor([&] {
    input_event e{};
    if (libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &e) != LIBEVDEV_READ_STATUS_SUCCESS) return false;
    got = e;
    return true;
  }, 3000);
  return got;
}

// What a program makes on the served node, a reader finds as the kernel's uinput gives it: an
// event node with its name, ids, axes and buttons, a joystick to udev, whose reader gets what the
// program writes (only what changed), and that goes with the device: at once when it is
// destroyed, soon when its file is closed.
TEST_F(UinputVJoyTest, EachServedDeviceHasAnEventNodeThatGoesWithIt) {
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "UI_DEV_DESTROY" : "close");
    const std::string name = destroy ? "a program's stick" : "a program's other stick";
    int fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, UI_SET_EVBIT, EV_KEY), 0);
    ASSERT_EQ(ioctl(fd, UI_SET_EVBIT, EV_ABS), 0);
    for (int key : {BTN_TRIGGER, BTN_THUMB}) ASSERT_EQ(ioctl(fd, UI_SET_KEYBIT, key), 0);
    for (int axis : {ABS_X, ABS_HAT0X}) ASSERT_EQ(ioctl(fd, UI_SET_ABSBIT, axis), 0);
    ASSERT_EQ(ioctl(fd, UI_SET_PHYS, "test/stick"), 0);
    uinput_setup setup{};
    setup.id = {BUS_VIRTUAL, 0x1234, 0x5678, 0x0102};
    std::snprintf(setup.name, sizeof setup.name, "%s", name.c_str());
    ASSERT_EQ(ioctl(fd, UI_DEV_SETUP, &setup), 0);
    uinput_abs_setup axis{};
    axis.code = ABS_X;
    axis.absinfo = {512, 0, 1023, 0, 0, 0};
    ASSERT_EQ(ioctl(fd, UI_ABS_SETUP, &axis), 0);
    axis.code = ABS_HAT0X;
    axis.absinfo = {0, -1, 1, 0, 0, 0};
    ASSERT_EQ(ioctl(fd, UI_ABS_SETUP, &axis), 0);
    ASSERT_EQ(EventNodeNamed(name), "") << "no node before the device is made";
    ASSERT_EQ(ioctl(fd, UI_DEV_CREATE), 0);

    const std::string devnode = EventNodeNamed(name);
    ASSERT_NE(devnode, "") << "made with UI_DEV_CREATE";
    ASSERT_EQ(uinput_->Devices().back().nodes.devnode, devnode);
    const std::string event = "/sys/class/input/" + fs::path(devnode).filename().string();
    EXPECT_EQ(fs::read_symlink(event + "/device").string(), "../../" + fs::canonical(event + "/device").filename().string());
    EXPECT_EQ(fs::canonical(event + "/device").parent_path().string(), fs::canonical("/sys/devices/virtual/input").string());
    {
      udev::Context u = udev::NewContext();
      udev::Device d(udev_device_new_from_syspath(u.get(), event.c_str()));
      ASSERT_TRUE(d);
      const char* joystick = udev_device_get_property_value(d.get(), "ID_INPUT_JOYSTICK");
      EXPECT_STREQ(joystick ? joystick : "", "1");
    }

    int reader = open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    libevdev* dev = nullptr;
    ASSERT_EQ(libevdev_new_from_fd(reader, &dev), 0);
    EXPECT_EQ(libevdev_get_id_bustype(dev), BUS_VIRTUAL);
    EXPECT_EQ(libevdev_get_id_vendor(dev), 0x1234);
    EXPECT_EQ(libevdev_get_id_product(dev), 0x5678);
    EXPECT_EQ(libevdev_get_id_version(dev), 0x0102);
    EXPECT_STREQ(libevdev_get_phys(dev), "test/stick");
    for (int key : {BTN_TRIGGER, BTN_THUMB}) EXPECT_TRUE(libevdev_has_event_code(dev, EV_KEY, key)) << key;
    EXPECT_FALSE(libevdev_has_event_code(dev, EV_KEY, BTN_THUMB2));
    const input_absinfo* x = libevdev_get_abs_info(dev, ABS_X);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->minimum, 0);
    EXPECT_EQ(x->maximum, 1023);
    EXPECT_EQ(x->value, 512);
    EXPECT_TRUE(libevdev_has_event_code(dev, EV_ABS, ABS_HAT0X));
    EXPECT_FALSE(libevdev_has_event_code(dev, EV_ABS, ABS_Y));

    // A move and a press; then a frame that changes nothing, which no reader gets; then a
    // release.
    auto write = [&](std::vector<input_event> events) {
      events.push_back(testbed::Event(EV_SYN, SYN_REPORT, 0));
      const ssize_t size = static_cast<ssize_t>(events.size() * sizeof(input_event));
      ASSERT_EQ(::write(fd, events.data(), static_cast<size_t>(size)), size);
    };
    write({testbed::Event(EV_ABS, ABS_X, 700), testbed::Event(EV_KEY, BTN_TRIGGER, 1)});
    const std::tuple<uint16_t, uint16_t, int32_t> expected[] = {
        {EV_ABS, ABS_X, 700}, {EV_KEY, BTN_TRIGGER, 1}, {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, BTN_TRIGGER, 0}, {EV_SYN, SYN_REPORT, 0}};
    for (size_t i = 0; i < std::size(expected); ++i) {
      if (i == 3) {
        write({testbed::Event(EV_ABS, ABS_X, 700), testbed::Event(EV_KEY, BTN_TRIGGER, 1)});
        write({testbed::Event(EV_KEY, BTN_TRIGGER, 0)});
      }
      auto e = NextEvent(dev);
      ASSERT_TRUE(e) << "event " << i;
      EXPECT_EQ(std::make_tuple(e->type, e->code, e->value), expected[i]) << "event " << i;
    }
    EXPECT_EQ(libevdev_get_event_value(dev, EV_ABS, ABS_X), 700);

    if (destroy) {
      ASSERT_EQ(ioctl(fd, UI_DEV_DESTROY), 0);
      EXPECT_FALSE(fs::exists(event)) << "gone when UI_DEV_DESTROY returns";
    } else {
      close(fd);
      EXPECT_TRUE(vorn::testing::WaitFor([&] { return !fs::exists(event); }, 3000));
    }
    EXPECT_EQ(EventNodeNamed(name), "");
    EXPECT_FALSE(fs::exists(devnode));
    EXPECT_EQ(uinput_->Devices().back().nodes.devnode, "");
    // The reader's node has hung up.
    pollfd p{reader, POLLIN, 0};
    EXPECT_TRUE(vorn::testing::WaitFor([&] { return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP); }, 3000));
    libevdev_free(dev);
    close(reader);
    if (destroy) close(fd);
  }
}

TEST_F(UinputVJoyTest, ADisabledConfigurationIsNoDriver) {
  vjoyfiles::Config config;
  config.enabled = false;
  config.devices[1] = {{"X"}, 1, 0};
  vjoyfiles::WriteConfig(UserVJoyFolder(), config);
  EXPECT_FALSE(uinputvjoy::vJoyEnabled());
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_UNKN);
  EXPECT_FALSE(uinputvjoy::AcquireVJD(1));
  fs::remove(vjoyfiles::StateFolder(UserVJoyFolder()) + "/config.json");
  EXPECT_TRUE(uinputvjoy::vJoyEnabled()) << "no configuration: a driver without devices";
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_MISS);
}

TEST_F(UinputVJoyTest, ADeviceOwnedByAnotherProcessIsBusyWithItsPid) {
  Configure({{1, {{"X"}, 1, 0}}});
  std::string folder = vjoyfiles::StateFolder(UserVJoyRuntimeFolder());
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
  EXPECT_FALSE(uinputvjoy::AcquireVJD(1));
  EXPECT_TRUE(uinput_->Devices().empty()) << "no uinput device for a device owned elsewhere";
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_EQ(uinputvjoy::GetVJDStatus(1), VJD_STAT_FREE) << "ownership ends with its process";
  EXPECT_EQ(uinputvjoy::GetOwnerPid(1), 0);
  EXPECT_TRUE(uinputvjoy::AcquireVJD(1));
  EXPECT_EQ(uinputvjoy::GetOwnerPid(1), getpid());
}

// The locks' folder is the pipe folder: one that others can enter, or a link planted at the
// fallback folder in the shared temporary folder, holds no lock of ours.
TEST_F(UinputVJoyTest, NoOwnershipInARuntimeFolderThatIsNotTheUsersOwn) {
  Configure({{1, {{"X"}, 1, 0}}});
  const std::string elsewhere = home_ + "/elsewhere";
  const std::function<void()> cases[] = {
      [&] {
        fs::create_directories(elsewhere);
        fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
        setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);
      },
      [&] {
        fs::create_directories(elsewhere);
        fs::permissions(elsewhere, fs::perms::owner_all);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", home_.c_str(), 1);
        fs::create_directory_symlink(elsewhere, home_ + "/vorn-" + std::to_string(geteuid()));
      },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    cases[i]();
    EXPECT_FALSE(uinputvjoy::AcquireVJD(1));
    EXPECT_TRUE(uinput_->Devices().empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove_all(elsewhere);
  }
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vorn::linuxhid
