// The evdev joystick backend against a umockdev testbed: which nodes it finds, how it names
// them, and (with the testbed's controllers, whose event nodes answer libevdev's ioctls) the
// state it reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "CodePage.h"
#include "Controllers.h"
#include "DeviceNotifier.h"
#include "EvdevJoystick.h"
#include "HidAccess.h"
#include "JoystickInput.h"
#include "TempFolder.h"
#include "Testbed.h"
#include "Wait.h"

namespace vorn::testing {
namespace {

const std::string kGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The records of an input device with an event node below parent ("/devices/..."), as the
// kernel and udev's input_id give them.
struct InputRecord {
  InputRecord(std::string parent, int number, std::string name = "Brantel Vorn")
      : parent(std::move(parent)), input(number), event(number), name(std::move(name)) {}
  InputRecord& Ids(std::string b, std::string v, std::string p) {
    bus = std::move(b);
    vendor = std::move(v);
    product = std::move(p);
    return *this;
  }

  std::string parent;
  int input, event;
  std::string name, phys, uniq;
  std::string bus = "0003", vendor = "1a2b", product = "0101";
  std::string kind = "ID_INPUT_JOYSTICK";  // udev's classification

  std::string InputPath() const { return parent + "/input/input" + std::to_string(input); }
  std::string EventPath() const { return InputPath() + "/event" + std::to_string(event); }
  std::string Text() const {
    std::string e = "event" + std::to_string(event);
    return "P: " + InputPath() + "\nE: SUBSYSTEM=input\nE: ID_INPUT=1\nE: " + kind + "=1\nA: name=" + name +
           "\\n\nA: phys=" + phys + "\\n\nA: uniq=" + uniq + "\\n\nA: id/bustype=" + bus + "\\n\nA: id/vendor=" +
           vendor + "\\n\nA: id/product=" + product + "\\n\nA: id/version=0111\\n\n\nP: " + EventPath() +
           "\nE: SUBSYSTEM=input\nE: DEVNAME=/dev/input/" + e + "\nE: ID_INPUT=1\nE: " + kind + "=1\nN: input/" +
           e + "\n\n";
  }
};

class EvdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
    unsetenv("VORN_SIM");
    bed_ = std::make_unique<testbed::Testbed>();
  }
  testbed::UsbHidNodes PlugVorn(uint16_t pid, int port, int interfaces = 2) {
    testbed::UsbHidProfile p;
    p.pid = pid;
    p.port = port;
    p.num_interfaces = interfaces;
    p.report_descriptor = testbed::VornReportDescriptor(63);
    return bed_->Plug(p);
  }
  std::string HidrawPath(int index) {
    HidOpenedDevice d;
    EXPECT_TRUE(Hid().OpenByManufacturerName(u"Brantel", index, d)) << Hid().LastOpenError().text;
    Hid().CloseDevice(d.handle);
    return Utf16ToUtf8(d.path);
  }
  std::vector<linuxhid::JoystickNode> Nodes() {
    udev::Context u = udev::NewContext();
    return linuxhid::ListJoystickNodes(u.get());
  }

  std::unique_ptr<testbed::Testbed> bed_;
};

using testbed::AxisRange;
using testbed::Event;


// Controllers of the testbed, opened through the backend as the HID layer opens them.
class EvdevReadTest : public EvdevTest {
 protected:
  void SetUp() override {
    EvdevTest::SetUp();
    if (bed_) pads_ = std::make_unique<testbed::Controllers>(*bed_);
  }
  void TearDown() override { pads_.reset(); }

  // The controller found at devnode, opened, its axes in 0..65535.
  std::shared_ptr<JoystickDevice> Open(const std::string& devnode) {
    std::vector<JoystickInstance> found;
    EXPECT_TRUE(input_->EnumDevices(found));
    std::vector<linuxhid::JoystickNode> nodes = Nodes();
    for (size_t i = 0; i < nodes.size() && i < found.size(); ++i) {
      if (nodes[i].devnode != devnode) continue;
      std::shared_ptr<JoystickDevice> d = input_->CreateDevice(found[i].instance_guid);
      EXPECT_TRUE(d) << devnode << ": " << std::strerror(errno);
      if (d) d->SetAxisRange(0, 65535);
      return d;
    }
    ADD_FAILURE() << devnode << " not found";
    return nullptr;
  }
  // Polls until the state satisfies done (a frame is read once the reader gets to it).
  DIJOYSTATE2 PollUntil(JoystickDevice& d, const std::function<bool(const DIJOYSTATE2&)>& done) {
    DIJOYSTATE2 s{};
    if (!WaitFor([&] {
          d.Poll();
          d.GetState(s);
          return done(s);
        }))
      ADD_FAILURE() << "the state never came";
    return s;
  }
  // Sends a frame while polling, as the input thread does: each frame waits for the one
  // before to be read.
  void Send(JoystickDevice& d, const std::string& devnode, const std::vector<input_event>& events) {
    std::atomic<bool> sent{false};
    std::thread poller([&] {
      while (!sent) {
        d.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_TRUE(pads_->Send(devnode, events));
    sent = true;
    poller.join();
  }

  std::unique_ptr<testbed::Controllers> pads_;
  std::unique_ptr<JoystickInput> input_ = CreateJoystickInput();
};

// A HOTAS-like controller: axes with negative minimums, throttle and rudder, a hat, 85
// buttons (numbered from BTN_JOYSTICK up, then from BTN_MISC), and keyboard keys that are
// no buttons.
testbed::ControllerProfile Hotas(const std::string& parent) {
  testbed::ControllerProfile p;
  p.parent = parent;
  p.axes = {{ABS_X, AxisRange(-512, 511, -512)}, {ABS_Y, AxisRange(0, 1023, 1023)}, {ABS_RZ, AxisRange(-128, 127, 0)},
            {ABS_THROTTLE, AxisRange(0, 255, 255)}, {ABS_RUDDER, AxisRange(0, 255, 0)},
            {ABS_HAT0X, AxisRange(-1, 1, 0)}, {ABS_HAT0Y, AxisRange(-1, 1, 0)}};
  p.keys = {KEY_A, KEY_ESC};
  for (uint16_t k = BTN_0; k <= BTN_9; ++k) p.keys.push_back(k);                            // 75-84
  for (uint16_t k = BTN_TRIGGER; k <= BTN_DEAD; ++k) p.keys.push_back(k);                   // 0-15
  for (uint16_t k = BTN_SOUTH; k <= BTN_THUMBR; ++k) p.keys.push_back(k);                   // 16-30
  for (uint16_t k = BTN_DPAD_UP; k <= BTN_DPAD_RIGHT; ++k) p.keys.push_back(k);             // 31-34
  for (uint16_t k = BTN_TRIGGER_HAPPY1; k <= BTN_TRIGGER_HAPPY40; ++k) p.keys.push_back(k);  // 35-74
  return p;
}

TEST_F(EvdevReadTest, EventsGiveTheStateInTheSetRange) {
  auto stick = PlugVorn(0x0101, 3);
  auto pad = pads_->Plug(Hotas(stick.hid_syspath));
  // Pressed before the controller is opened: its state is asked at set-up.
  ASSERT_TRUE(pads_->Send(pad.devnode, {Event(EV_KEY, BTN_TRIGGER_HAPPY40, 1)}));
  std::shared_ptr<JoystickDevice> d = Open(pad.devnode);
  ASSERT_TRUE(d);
  EXPECT_EQ(Utf16ToUtf8(d->InterfacePath()), HidrawPath(0));
  JoystickCaps caps;
  ASSERT_TRUE(d->GetCapabilities(caps));
  EXPECT_EQ(caps.axes, 5u);
  EXPECT_EQ(caps.buttons, 85u);
  EXPECT_EQ(caps.povs, 1u);
  uint32_t usage = 0;
  ASSERT_TRUE(d->ObjectUsageAtOffset(24, usage));
  EXPECT_EQ(usage, 0x36u) << "the throttle is a slider";

  DIJOYSTATE2 s{};
  ASSERT_TRUE(d->GetState(s));
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.lY, 65535);
  EXPECT_EQ(s.lRz, 32896);  // 128 of 255 steps
  EXPECT_EQ(s.rglSlider[0], 65535);
  EXPECT_EQ(s.rglSlider[1], 0);
  EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);
  EXPECT_EQ(s.rgbButtons[74], 0x80);

  Send(*d, pad.devnode,
       {Event(EV_ABS, ABS_X, 511), Event(EV_ABS, ABS_Y, 0), Event(EV_ABS, ABS_RZ, -128), Event(EV_ABS, ABS_RUDDER, 255),
        Event(EV_ABS, ABS_HAT0X, 1), Event(EV_ABS, ABS_HAT0Y, -1), Event(EV_KEY, BTN_0, 1),
        Event(EV_KEY, BTN_TRIGGER_HAPPY37, 1), Event(EV_KEY, BTN_TRIGGER_HAPPY40, 0), Event(EV_KEY, KEY_A, 1)});
  s = PollUntil(*d, [](const DIJOYSTATE2& s) { return s.rgbButtons[74] == 0; });
  EXPECT_EQ(s.lX, 65535);
  EXPECT_EQ(s.lY, 0);
  EXPECT_EQ(s.lRz, 0);
  EXPECT_EQ(s.rglSlider[1], 65535);
  EXPECT_EQ(s.rgdwPOV[0], 4500u) << "north-east";
  EXPECT_EQ(s.rgbButtons[75], 0x80);
  EXPECT_EQ(s.rgbButtons[71], 0x80);
  int pressed = 0;
  for (uint8_t b : s.rgbButtons) pressed += b != 0;
  EXPECT_EQ(pressed, 2) << "a keyboard key is no button";
  // Axes and sliders in another range; hats and buttons as they are.
  ASSERT_TRUE(d->SetAxisRange(-100, 100));
  ASSERT_TRUE(d->GetState(s));
  EXPECT_EQ(s.lX, 100);
  EXPECT_EQ(s.lY, -100);
  EXPECT_EQ(s.rglSlider[0], 100);
  EXPECT_EQ(s.rgdwPOV[0], 4500u);
}

TEST_F(EvdevReadTest, SliderObjectsTellADialFromASlider) {
  // Without the throttle the rudder comes first: the dial, which the HID layer swaps.
  testbed::ControllerProfile pedals;
  pedals.id = {BUS_USB, 0x0F0E, 0x0007, 1};
  pedals.axes = {{ABS_RUDDER, AxisRange(0, 1023, 0)}, {ABS_WHEEL, AxisRange(0, 1023, 0)}, {ABS_GAS, AxisRange(0, 1023, 0)}};
  testbed::ControllerProfile twoAxes;
  twoAxes.axes = {{ABS_X, AxisRange(0, 255, 0)}, {ABS_Y, AxisRange(0, 255, 0)}};
  auto p = pads_->Plug(pedals);
  auto t = pads_->Plug(twoAxes);
  std::shared_ptr<JoystickDevice> d = Open(p.devnode);
  ASSERT_TRUE(d);
  uint32_t usage = 0;
  ASSERT_TRUE(d->ObjectUsageAtOffset(24, usage));
  EXPECT_EQ(usage, 0x37u);
  JoystickCaps caps;
  ASSERT_TRUE(d->GetCapabilities(caps));
  EXPECT_EQ(caps.axes, 2u) << "two sliders at most";
  Send(*d, p.devnode, {Event(EV_ABS, ABS_RUDDER, 1023), Event(EV_ABS, ABS_WHEEL, 512), Event(EV_ABS, ABS_GAS, 1023)});
  DIJOYSTATE2 s = PollUntil(*d, [](const DIJOYSTATE2& s) { return s.rglSlider[0] == 65535; });
  EXPECT_EQ(s.rglSlider[1], 32800);
  EXPECT_EQ(s.lX, 0);

  std::shared_ptr<JoystickDevice> none = Open(t.devnode);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->ObjectUsageAtOffset(24, usage)) << "no slider, nothing to swap";
}

TEST_F(EvdevReadTest, DroppedEventsAreMadeGoodFromTheDevicesState) {
  auto pad = pads_->Plug(Hotas(""));
  std::shared_ptr<JoystickDevice> d = Open(pad.devnode);
  ASSERT_TRUE(d);
  Send(*d, pad.devnode, {Event(EV_ABS, ABS_X, 0), Event(EV_KEY, BTN_0, 1), Event(EV_KEY, BTN_1, 1)});
  PollUntil(*d, [](const DIJOYSTATE2& s) { return s.rgbButtons[76] == 0x80; });
  // Lost in the kernel: only a SYN_DROPPED comes, and the state must be asked.
  ASSERT_TRUE(pads_->Drop(pad.devnode, {Event(EV_ABS, ABS_X, -512), Event(EV_KEY, BTN_0, 0),
                                        Event(EV_KEY, BTN_TRIGGER_HAPPY1, 1), Event(EV_ABS, ABS_HAT0Y, 1)}));
  DIJOYSTATE2 s = PollUntil(*d, [](const DIJOYSTATE2& s) { return s.rgbButtons[35] == 0x80; });
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.rgbButtons[75], 0);
  EXPECT_EQ(s.rgbButtons[76], 0x80) << "unchanged, still pressed";
  EXPECT_EQ(s.rgdwPOV[0], 18000u);
  // And the stream goes on after it.
  Send(*d, pad.devnode, {Event(EV_ABS, ABS_X, 511)});
  s = PollUntil(*d, [](const DIJOYSTATE2& s) { return s.lX == 65535; });
  EXPECT_EQ(s.rgbButtons[35], 0x80);
}

// A node that never runs dry, as one that is kept full does: a poll takes a bounded share
// of it, the rest waits for the next poll, whether a SYN_DROPPED comes first or not.
TEST_F(EvdevReadTest, ANodeKeptFullHoldsAPollOnlyForABoundedShare) {
  auto pad = pads_->Plug(Hotas(""));
  testing::TempFolder folder;
  // In the node's place a sparse file: every read finds it full of SYN_REPORTs (zeros), and
  // its end lies far past what a poll may take (700,000 events).
  constexpr off_t kSize = 16 << 20;
  constexpr off_t kMostPerPoll = 1 << 20;  // bytes; ten times the bound, far below kSize
  struct Case {
    const char* name;
    input_event first;
  };
  for (const Case& c : {Case{"events", Event(EV_ABS, ABS_X, 511)}, Case{"after a SYN_DROPPED", Event(EV_SYN, SYN_DROPPED, 0)}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<JoystickDevice> d = Open(pad.devnode);
    ASSERT_TRUE(d);
    const std::string path = folder.File(c.name);
    const int full = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(full, 0);
    ASSERT_EQ(::ftruncate(full, kSize), 0);
    ASSERT_EQ(::pwrite(full, &c.first, sizeof c.first, 0), static_cast<ssize_t>(sizeof c.first));
    ASSERT_EQ(::dup2(full, d->ReadyHandle()), d->ReadyHandle());
    ::close(full);
    EXPECT_TRUE(d->Poll()) << "read to the end";
    const off_t first = ::lseek(d->ReadyHandle(), 0, SEEK_CUR);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, kMostPerPoll);
    EXPECT_TRUE(d->Poll());
    const off_t second = ::lseek(d->ReadyHandle(), 0, SEEK_CUR);
    EXPECT_GT(second, first) << "the rest is read at the next poll";
    EXPECT_LT(second - first, kMostPerPoll);
  }
}

TEST_F(EvdevReadTest, UnpluggedControllerIsGoneWithItsLastState) {
  auto pad = pads_->Plug(Hotas(""));
  std::shared_ptr<JoystickDevice> d = Open(pad.devnode);
  ASSERT_TRUE(d);
  Send(*d, pad.devnode, {Event(EV_ABS, ABS_X, 511)});
  PollUntil(*d, [](const DIJOYSTATE2& s) { return s.lX == 65535; });
  EXPECT_TRUE(d->Poll());
  pads_->Unplug(pad);
  EXPECT_TRUE(WaitFor([&] { return !d->Poll(); }));
  DIJOYSTATE2 s;
  std::memset(&s, 0x5A, sizeof s);
  EXPECT_FALSE(d->GetState(s));
  EXPECT_EQ(s.lX, 0x5A5A5A5A) << "the state is left as it was";
  // Its GUID now opens nothing.
  std::vector<JoystickInstance> found;
  ASSERT_TRUE(input_->EnumDevices(found));
  EXPECT_TRUE(found.empty());
}

// What an ioctl that libevdev makes first at set-up fails with on the node (0: it answers).
int SetUpIoctlError(const std::string& devnode) {
  const int fd = ::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned long bits[1] = {};
  const int error = ::ioctl(fd, EVIOCGBIT(0, sizeof bits), bits) < 0 ? errno : 0;
  ::close(fd);
  return error;
}

// A controller that cannot be opened says why in errno, as the simulated reader does: the
// errno of the call that failed, ENODEV for one the listing did not give.
TEST_F(EvdevReadTest, FailedOpenSetsTheErrnoOfTheCallThatFailed) {
  struct Case {
    const char* name;
    std::function<std::string()> plug;  // a controller to list; its devnode
    std::function<void(const std::string& devnode)> before;  // between the listing and the open
    bool listed;  // opened by its listed GUID, else by one the listing did not give
    std::function<int(const std::string& devnode)> error;
  };
  auto pad = [&] { return pads_->Plug(Hotas("")).devnode; };
  const Case cases[] = {
      {"a controller the listing did not give", pad, nullptr, false, [](const std::string&) { return ENODEV; }},
      {"its node gone after the listing", pad,
       [&](const std::string& devnode) { std::remove((bed_->Root() + devnode).c_str()); }, true,
       [](const std::string&) { return ENOENT; }},
      // A terminal where the event node should be: libevdev's first ioctl fails there.
      {"a node that answers no evdev ioctl",
       [&] {
         InputRecord plain("/devices/virtual", 40, "Plain Pad");
         bed_->AddFromText(plain.Text());
         return "/dev/input/event40";
       },
       nullptr, true, SetUpIoctlError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string devnode = c.plug();
    std::vector<JoystickInstance> found;
    ASSERT_TRUE(input_->EnumDevices(found));
    std::vector<linuxhid::JoystickNode> nodes = Nodes();
    GUID guid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    for (size_t i = 0; i < nodes.size() && i < found.size(); ++i)
      if (c.listed && nodes[i].devnode == devnode) guid = found[i].instance_guid;
    if (c.before) c.before(devnode);
    const int expected = c.error(devnode);
    ASSERT_GT(expected, 0);
    errno = 0;
    EXPECT_FALSE(input_->CreateDevice(guid));
    EXPECT_EQ(errno, expected) << std::strerror(errno);
  }
}

TEST_F(EvdevTest, JoystickEventNodesAreFoundAndNamedByTheirHidDevice) {
  auto stick = PlugVorn(0x0101, 3);
  InputRecord vorn(stick.hid_syspath, 4);
  InputRecord keys(stick.hid_syspath, 5, "Brantel Vorn Keyboard");
  keys.kind = "ID_INPUT_KEY";  // the same HID device's keyboard: no controller
  // A Bluetooth pad, whose radio is a USB device of its own.
  testbed::UsbHidProfile radio;
  radio.vid = 0x8087;
  radio.pid = 0x0026;
  radio.manufacturer = "Intel Corp.";
  radio.port = 5;
  const std::string hci = bed_->Plug(radio).interface_syspath + "/bluetooth/hci0";
  bed_->AddFromText("P: " + hci + "\nE: SUBSYSTEM=bluetooth\n\nP: " + hci + "/hci0:256\nE: SUBSYSTEM=bluetooth\n\n");
  const std::string bt = hci + "/hci0:256/0005:054C:05C4.0009";
  InputRecord pad(bt, 8, "Wireless Controller");
  pad.Ids("0005", "054c", "05c4");
  pad.phys = "aa:bb:cc:dd:ee:ff";
  pad.uniq = "11:22:33:44:55:66";
  InputRecord virt("/devices/virtual", 10, "Vorn virtual joystick 1");
  virt.Ids("0006", "1234", "bead");
  InputRecord twin = virt;  // the same name twice, as two programs might make them
  twin.input = twin.event = 12;
  bed_->AddFromText("P: " + bt + "\nE: SUBSYSTEM=hid\n\n");
  for (const InputRecord* r : {&vorn, &keys, &pad, &virt, &twin}) bed_->AddFromText(r->Text());
  // The joystick interface of the same controller is no event node.
  bed_->AddFromText("P: " + vorn.InputPath() + "/js0\nE: SUBSYSTEM=input\nE: DEVNAME=/dev/input/js0\n"
                    "E: ID_INPUT_JOYSTICK=1\nN: input/js0\n\n");

  std::vector<linuxhid::JoystickNode> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 4u);
  // In sysfs order: the stick (port 3), the pad (behind port 5), then the virtual ones.
  EXPECT_EQ(nodes[0].devnode, "/dev/input/event4");
  EXPECT_EQ(nodes[0].path, HidrawPath(0)) << "a Vorn device's controller shares its HID record's key";
  EXPECT_EQ(nodes[0].path, "\\\\?\\hid#vid_1a2b&pid_0101&mi_00#1&3&0&0000" + kGuid);
  EXPECT_EQ(nodes[1].devnode, "/dev/input/event8");
  const std::string padPath = nodes[1].path;
  // Not on USB: the ids, and an instance of the bus type and a hash.
  auto instanceForm = [](const std::string& path, const std::string& head) {
    const std::string tail = "&0&0000" + kGuid;
    if (path.size() != head.size() + 8 + tail.size() || path.compare(0, head.size(), head) != 0 ||
        path.compare(head.size() + 8, tail.size(), tail) != 0)
      return false;
    return path.find_first_not_of("0123456789abcdef", head.size()) == head.size() + 8;
  };
  EXPECT_TRUE(instanceForm(padPath, "\\\\?\\hid#vid_054c&pid_05c4#5&")) << padPath;
  EXPECT_EQ(nodes[2].devnode, "/dev/input/event10");
  EXPECT_TRUE(instanceForm(nodes[2].path, "\\\\?\\hid#vid_1234&pid_bead#6&")) << nodes[2].path;
  EXPECT_NE(nodes[2].path, nodes[3].path) << "two controllers present at once never share a path";

  std::unique_ptr<JoystickInput> input = CreateJoystickInput();
  ASSERT_TRUE(input);
  std::vector<JoystickInstance> found;
  ASSERT_TRUE(input->EnumDevices(found));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].product_name, "Brantel Vorn");
  EXPECT_EQ(found[0].product_guid.Data1, 0x01011A2Bu);
  EXPECT_EQ(found[1].product_name, "Wireless Controller");
  EXPECT_EQ(found[1].product_guid.Data1, 0x05C4054Cu);
  std::set<std::string> guids;
  for (const auto& f : found) guids.insert(FormatGuidText(f.instance_guid));
  EXPECT_EQ(guids.size(), 4u);

  // Reconnected, the pad comes back under new sysfs names with the same path and GUID; the
  // stick, still in its port, keeps its GUID.
  const GUID stickGuid = found[0].instance_guid, padGuid = found[1].instance_guid;
  bed_->RemoveDevice(pad.EventPath());
  bed_->RemoveDevice(pad.InputPath());
  bed_->RemoveDevice(bt);
  const std::string bt2 = hci + "/hci0:256/0005:054C:05C4.000A";
  InputRecord pad2 = pad;
  pad2.parent = bt2;
  pad2.input = pad2.event = 14;
  bed_->AddFromText("P: " + bt2 + "\nE: SUBSYSTEM=hid\n\n" + pad2.Text());
  ASSERT_TRUE(input->EnumDevices(found));
  ASSERT_EQ(found.size(), 4u);
  nodes = Nodes();
  ASSERT_EQ(nodes[1].devnode, "/dev/input/event14");
  EXPECT_EQ(nodes[1].path, padPath);
  EXPECT_EQ(found[0].instance_guid, stickGuid);
  EXPECT_EQ(found[1].instance_guid, padGuid);
}

TEST_F(EvdevTest, EachControllerOfOneHidDeviceHasAPathOfItsOwn) {
  // A two-pad adapter: one HID device, two joysticks and a keyboard, as collections.
  testbed::UsbHidProfile adapter;
  adapter.vid = 0x0079;
  adapter.pid = 0x0006;
  adapter.manufacturer = "DragonRise Inc.";
  adapter.port = 4;
  const std::string hid = bed_->Plug(adapter).hid_syspath;
  InputRecord first(hid, 10, "Generic USB Joystick"), keys(hid, 11, "Generic USB Keyboard"), second(hid, 12, "Generic USB Joystick");
  first.Ids("0003", "0079", "0006");
  second.Ids("0003", "0079", "0006");
  keys.kind = "ID_INPUT_KEY";
  bed_->AddFromText(first.Text() + keys.Text() + second.Text());
  const std::string base = "\\\\?\\hid#vid_0079&pid_0006";
  const std::string tail = "#1&4&0&0000" + kGuid;

  std::vector<linuxhid::JoystickNode> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].path, base + "&col01" + tail);
  EXPECT_EQ(nodes[1].path, base + "&col02" + tail);
  std::unique_ptr<JoystickInput> input = CreateJoystickInput();
  std::vector<JoystickInstance> found;
  ASSERT_TRUE(input->EnumDevices(found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].instance_guid, found[1].instance_guid);

  // Alone, a controller keeps the path of its HID device.
  bed_->RemoveDevice(second.EventPath());
  bed_->RemoveDevice(second.InputPath());
  nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].path, base + tail);
}

TEST_F(EvdevTest, AVirtualJoystickWithAPhysKeepsItsPathWhenMadeAgain) {
  InputRecord made("/devices/virtual", 20, "Vorn virtual joystick 1");
  made.Ids("0006", "0000", "0001");
  made.phys = "vorn-vjoy/1";
  bed_->AddFromText(made.Text());
  std::vector<linuxhid::JoystickNode> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  const std::string path = nodes[0].path;
  bed_->RemoveDevice(made.EventPath());
  bed_->RemoveDevice(made.InputPath());
  InputRecord again = made;
  again.input = again.event = 21;
  bed_->AddFromText(again.Text());
  nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].devnode, "/dev/input/event21");
  EXPECT_EQ(nodes[0].path, path);
}

TEST_F(EvdevTest, NotificationsNameAControllerByItsPathAtArrivalAndRemoval) {
  auto stick = PlugVorn(0x0101, 3);
  std::unique_ptr<DeviceNotifier> notifier = CreateDeviceNotifier();
  ASSERT_TRUE(notifier->Start());
  DeviceNotification e;
  InputRecord keys(stick.hid_syspath, 1, "Keyboard");
  keys.kind = "ID_INPUT_KEY";
  bed_->AddFromText(keys.Text());
  InputRecord vorn(stick.hid_syspath, 2);
  bed_->AddFromText(vorn.Text());
  // The keyboard's input device and node, and the controller's input device, say nothing.
  ASSERT_EQ(notifier->Wait(e, 3000), DeviceNotifier::WaitResult::Notification);
  EXPECT_EQ(e.kind, DeviceNotification::Kind::Arrival);
  EXPECT_EQ(Utf16ToUtf8(e.interface_name), HidrawPath(0));
  EXPECT_EQ(notifier->Wait(e, 100), DeviceNotifier::WaitResult::TimedOut);

  bed_->RemoveDevice(keys.EventPath());
  bed_->RemoveDevice(vorn.EventPath());
  ASSERT_EQ(notifier->Wait(e, 3000), DeviceNotifier::WaitResult::Notification);
  EXPECT_EQ(e.kind, DeviceNotification::Kind::Removal);
  EXPECT_EQ(Utf16ToUtf8(e.interface_name), HidrawPath(0)) << "the path remembered from its arrival";

  // One that was there before the subscription is remembered as well.
  InputRecord virt("/devices/virtual", 3, "Pedals");
  virt.Ids("0006", "0f0e", "0007");
  bed_->AddFromText(virt.Text());
  ASSERT_EQ(notifier->Wait(e, 3000), DeviceNotifier::WaitResult::Notification);
  const std::u16string virtPath = e.interface_name;
  EXPECT_EQ(Utf16ToUtf8(virtPath), Nodes().back().path);
  notifier = CreateDeviceNotifier();
  ASSERT_TRUE(notifier->Start());
  bed_->RemoveDevice(virt.EventPath());
  ASSERT_EQ(notifier->Wait(e, 3000), DeviceNotifier::WaitResult::Notification);
  EXPECT_EQ(e.kind, DeviceNotification::Kind::Removal);
  EXPECT_EQ(e.interface_name, virtPath);
}

}  // namespace
}  // namespace vorn::testing
