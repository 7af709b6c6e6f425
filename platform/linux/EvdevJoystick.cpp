// Game controllers on evdev: joystick event nodes found through libudev, set up with libevdev.
// Each opened controller keeps its state itself as its events are read by Poll. Its node is
// its ready handle: the input thread asks all of them in one poll() a millisecond and calls
// Poll, one read() or a few, only on those that have events; nothing here allocates.
#include "EvdevJoystick.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "CodePage.h"
#include "DevicePath.h"
#include "EvdevMapping.h"
#include "HidrawNode.h"
#include "LinuxBackends.h"
#include "UniqueFd.h"

namespace vorn::linuxhid {
namespace {

uint64_t Fnv1a64(const std::string& text, uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The instance GUID of a controller, made from where it is: it stays the same while the
// controller stays in its port, and two controllers present at once never share it (one
// whose path an earlier one has counts on from it).
GUID InstanceGuid(const std::string& path, unsigned ordinal) {
  std::string key = path;
  if (ordinal > 0) key.append("#").append(std::to_string(ordinal));
  uint64_t high = Fnv1a64(key), low = Fnv1a64(key, high);
  GUID g{};
  g.Data1 = static_cast<uint32_t>(high >> 32);
  g.Data2 = static_cast<uint16_t>(high >> 16);
  g.Data3 = static_cast<uint16_t>(high);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  return g;
}

uint16_t HexId(udev_device* input, const char* attribute) {
  auto value = ParseHexAttribute(udev::Attribute(input, attribute));
  return value && *value <= 0xFFFF ? static_cast<uint16_t>(*value) : 0;
}

struct EvdevFree {
  void operator()(libevdev* d) const { libevdev_free(d); }
};

class EvdevJoystickDevice final : public JoystickDevice {
 public:
  EvdevJoystickDevice(UniqueFd fd, std::unique_ptr<libevdev, EvdevFree> dev, std::string path)
      : fd_(std::move(fd)), dev_(std::move(dev)), path_(std::move(path)) {
    EvdevCapabilities caps;
    for (unsigned code = 0; code <= ABS_MAX; ++code) {
      if (!libevdev_has_event_code(dev_.get(), EV_ABS, code)) continue;
      const input_absinfo* a = libevdev_get_abs_info(dev_.get(), code);
      if (a) caps.axes[static_cast<uint16_t>(code)] = {a->minimum, a->maximum, a->value};
    }
    for (unsigned code = BTN_MISC; code <= KEY_MAX; ++code)
      if (libevdev_has_event_code(dev_.get(), EV_KEY, code)) caps.keys.push_back(static_cast<uint16_t>(code));
    layout_ = BuildEvdevLayout(caps);
    for (const auto& [code, info] : caps.axes) axis_codes_.push_back(code);
    key_codes_ = caps.keys;
    // The state as it is now: axes, hats and buttons where libevdev read them at set-up.
    for (const auto& [code, info] : caps.axes) Apply(EV_ABS, code, info.value);
    for (uint16_t key : caps.keys) Apply(EV_KEY, key, libevdev_get_event_value(dev_.get(), EV_KEY, key));
  }
  std::u16string InterfacePath() override { return Utf8ToUtf16(path_); }
  bool GetCapabilities(JoystickCaps& caps) override {
    caps.axes = static_cast<uint32_t>(layout_.AxisCount());
    caps.buttons = static_cast<uint32_t>(layout_.buttons.size());
    caps.povs = static_cast<uint32_t>(layout_.hats.size());
    return true;
  }
  bool SetAxisRange(int32_t min, int32_t max) override {
    low_ = min;
    high_ = max;
    return true;
  }
  bool ObjectUsageAtOffset(uint32_t offset, uint32_t& usage) override {
    if (offset != kFirstSliderOffset || !layout_.first_slider_usage) return false;
    usage = *layout_.first_slider_usage;
    return true;
  }
  bool Acquire() override { return true; }

  bool Poll() override {
    if (gone_) return false;
    // What the node holds now; what comes meanwhile waits for the next poll, so that a
    // controller that keeps sending holds up no other. A full buffer may have left more, but
    // no more than kMostEventsPerPoll are taken: a node kept full (after a SYN_DROPPED too)
    // must not keep the one input thread; the rest is read at the next poll.
    // An unplugged node fails its reads (ENODEV), a hung-up terminal finds the end of the
    // file; what either still holds is read first.
    input_event events[64];
    bool dropped = false;
    for (size_t taken = 0; taken < kMostEventsPerPoll;) {
      const ssize_t n = ::read(fd_.get(), events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) gone_ = true;  // a hung-up terminal
      if (n < 0 && errno != EAGAIN && ReadErrnoStatus(errno) == HidReadStatus::Gone) gone_ = true;  // ENODEV
      if (n <= 0) break;
      const size_t count = static_cast<size_t>(n) / sizeof(input_event);
      taken += count;
      // The kernel dropped events: what the node still holds up to then is older than the
      // device's state, which is asked once that is passed over.
      for (size_t i = 0; i < count && !dropped; ++i) {
        if (events[i].type == EV_SYN && events[i].code == SYN_DROPPED) dropped = true;
        else ApplyEvdevEvent(layout_, raw_, events[i]);
      }
      if (static_cast<size_t>(n) < sizeof events) break;
    }
    if (dropped) Resynchronise();
    return !gone_;
  }
  int ReadyHandle() override { return fd_.get(); }

  bool GetState(DIJOYSTATE2& state) override {
    if (gone_) return false;
    state = EvdevStateOf(layout_, raw_, low_, high_);
    return true;
  }
  void Unacquire() override {}

 private:
  // The device's state as it is now, in place of the events the kernel dropped.
  void Resynchronise() {
    for (uint16_t code : axis_codes_) {
      input_absinfo info{};
      if (::ioctl(fd_.get(), EVIOCGABS(code), &info) == 0) Apply(EV_ABS, code, info.value);
    }
    constexpr size_t kBits = 8 * sizeof(unsigned long);
    unsigned long keys[(KEY_CNT + kBits - 1) / kBits] = {};
    if (::ioctl(fd_.get(), EVIOCGKEY(sizeof keys), keys) < 0) return;
    for (uint16_t key : key_codes_) Apply(EV_KEY, key, static_cast<int32_t>((keys[key / kBits] >> (key % kBits)) & 1));
  }
  void Apply(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    ApplyEvdevEvent(layout_, raw_, e);
  }

  // Far above a real burst: the kernel keeps about a thousand events at most for a joystick's
  // reader.
  static constexpr size_t kMostEventsPerPoll = 4096;

  const UniqueFd fd_;  // outlives dev_, which reads through it
  std::unique_ptr<libevdev, EvdevFree> dev_;
  const std::string path_;
  EvdevLayout layout_;
  EvdevRawState raw_;
  std::vector<uint16_t> axis_codes_, key_codes_;  // what a resynchronisation asks for
  int32_t low_ = 0, high_ = 65535;
  bool gone_ = false;
};

class EvdevJoystickInput final : public JoystickInput {
 public:
  bool EnumDevices(std::vector<JoystickInstance>& out) override {
    out.clear();
    nodes_.clear();
    udev::Context u = udev::NewContext();
    if (!u) return false;
    std::vector<JoystickNode> nodes = ListJoystickNodes(u.get());
    for (size_t i = 0; i < nodes.size(); ++i) {
      unsigned ordinal = 0;
      for (const auto& [guid, before] : nodes_) ordinal += before.path == nodes[i].path;
      JoystickInstance instance;
      instance.instance_guid = InstanceGuid(nodes[i].path, ordinal);
      instance.product_guid.Data1 = static_cast<uint32_t>(nodes[i].pid) << 16 | nodes[i].vid;
      instance.product_name = nodes[i].name;
      out.push_back(instance);
      nodes_.push_back({instance.instance_guid, std::move(nodes[i])});
    }
    return true;
  }

  std::shared_ptr<JoystickDevice> CreateDevice(const GUID& instance) override {
    const JoystickNode* node = nullptr;
    for (const auto& [guid, n] : nodes_)
      if (guid == instance) node = &n;
    if (!node) {
      errno = ENODEV;
      return nullptr;
    }
    UniqueFd fd(::open(node->devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return nullptr;
    libevdev* dev = nullptr;
    if (int rc = libevdev_new_from_fd(fd.get(), &dev); rc < 0) {
      errno = -rc;  // the set-up's ioctl that failed
      return nullptr;
    }
    std::unique_ptr<libevdev, EvdevFree> owned(dev);
    return std::make_shared<EvdevJoystickDevice>(std::move(fd), std::move(owned), node->path);
  }

 private:
  std::vector<std::pair<GUID, JoystickNode>> nodes_;  // of the last enumeration
};

}  // namespace

namespace {

bool IsJoystickEventNode(udev_device* event) {
  const char* sysname = event ? udev_device_get_sysname(event) : nullptr;
  const char* joystick = event ? udev_device_get_property_value(event, "ID_INPUT_JOYSTICK") : nullptr;
  return sysname && std::strncmp(sysname, "event", 5) == 0 && udev_device_get_devnode(event) && joystick &&
         std::strcmp(joystick, "1") == 0;
}

// The number N of an input device "inputN".
unsigned long InputNumber(udev_device* input) {
  const char* name = input ? udev_device_get_sysname(input) : nullptr;
  return name && std::strncmp(name, "input", 5) == 0 ? std::strtoul(name + 5, nullptr, 10) : 0;
}

// Which of the HID device's controllers the input device is (1, 2, ... in the order the
// kernel made them), and how many it has: each stands for a top-level collection.
std::pair<unsigned, unsigned> CollectionOf(udev_device* hid, udev_device* input) {
  const std::string under = std::string(udev_device_get_syspath(hid)) + "/";
  std::vector<unsigned long> numbers;
  for (const auto& path : udev::SubsystemDevices(udev_device_get_udev(hid), "input")) {
    if (path.compare(0, under.size(), under) != 0) continue;
    udev::Device d(udev_device_new_from_syspath(udev_device_get_udev(hid), path.c_str()));
    if (IsJoystickEventNode(d.get())) numbers.push_back(InputNumber(udev::Parent(d.get(), "input", nullptr)));
  }
  std::sort(numbers.begin(), numbers.end());
  auto it = std::find(numbers.begin(), numbers.end(), InputNumber(input));
  return {static_cast<unsigned>(it - numbers.begin()) + 1, static_cast<unsigned>(numbers.size())};
}

}  // namespace

std::optional<JoystickNode> ReadJoystickNode(udev_device* event) {
  if (!IsJoystickEventNode(event)) return std::nullopt;
  const char* devnode = udev_device_get_devnode(event);
  udev_device* input = udev::Parent(event, "input", nullptr);
  if (!input) return std::nullopt;
  JoystickNode node;
  node.syspath = udev_device_get_syspath(event);
  node.devnode = devnode;
  node.bus = HexId(input, "id/bustype");
  node.vid = HexId(input, "id/vendor");
  node.pid = HexId(input, "id/product");
  node.name = TrimAttribute(udev::Attribute(input, "name"));
  // On USB: the interface the HID device sits on (or the input device itself, for a driver
  // that is not HID's), named as the hidraw access names it.
  udev_device* hid = udev::Parent(event, "hid", nullptr);
  if (auto usb = IdentifyUsbHidDevice(hid ? hid : input)) {
    node.path = usb->path;
  } else {
    // Elsewhere: a Bluetooth device by its address, which stays across reconnects; one
    // without (uinput) by its name and phys, or, when it gives no phys, by its input device
    // too, which stays only while it is there.
    std::string uniq = TrimAttribute(udev::Attribute(input, "uniq"));
    std::string phys = TrimAttribute(udev::Attribute(input, "phys"));
    const char* inputName = udev_device_get_sysname(input);
    std::string key = !uniq.empty() ? "uniq " + uniq
                      : !phys.empty() ? node.name + "\n" + phys
                                      : node.name + "\n\n" + (inputName ? inputName : "");
    node.path = MakeHidInterfacePath(node.vid, node.pid, -1, NonUsbInstance(node.bus, key));
  }
  // A HID device with several controllers (a two-pad adapter) has one path per controller.
  if (hid) {
    auto [collection, count] = CollectionOf(hid, input);
    if (count > 1) node.path = HidCollectionPath(node.path, collection);
  }
  return node;
}

std::vector<JoystickNode> ListJoystickNodes(struct udev* u) {
  return udev::ReadSubsystem(u, "input", ReadJoystickNode);
}

std::unique_ptr<JoystickInput> CreateEvdevJoystickInput() { return std::make_unique<EvdevJoystickInput>(); }

}  // namespace vorn::linuxhid
