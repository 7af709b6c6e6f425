/*
 * Simulates evdev controllers inside a umockdev testbed. Plug writes sysfs records for an input
 * parent and its event child, attaches an ioctl handler that answers evdev queries from the
 * profile and a pressed-key bitmap, and only then registers the node. Send and Drop apply events
 * to that state under lock_ before writing records to the node's terminal, so later ioctls see
 * them. Each Node holds a pointer to lock_, so ioctl answers and event application never
 * interleave. Unplug removes the records, hangs up the terminal and detaches the handler.
 */
#include "Controllers.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#include <termios.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vorn::testbed {
namespace {

// Bitmaps as the kernel hands them out: unsigned longs of bits, whole.
constexpr size_t BitmapBytes(unsigned maxBit) { return (maxBit / (8 * sizeof(long)) + 1) * sizeof(long); }

// Bits past the bitmap's end are dropped silently; bit 10, for example, sets 0x04 in byte 1.
void SetBit(std::vector<uint8_t>& bits, unsigned bit) {
  if (bit / 8 < bits.size()) bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

// Keeps only the low 16 bits, zero-padded to four lowercase digits: 0x45e gives "045e", and
// 0x12345 gives "2345".
std::string Hex4(unsigned value) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", value & 0xFFFF);
  return b;
}

// The highest code of each event type, for the size of its bitmaps.
unsigned MaxCode(unsigned type) {
  // Type 0 stands for the bitmap of event types themselves; an unlisted type gives 0, so its
  // bitmap is one zeroed long.
  switch (type) {
    case 0: return EV_MAX;
    case EV_KEY: return KEY_MAX;
    case EV_REL: return REL_MAX;
    case EV_ABS: return ABS_MAX;
    case EV_MSC: return MSC_MAX;
    case EV_SW: return SW_MAX;
    case EV_LED: return LED_MAX;
    case EV_SND: return SND_MAX;
    case EV_REP: return REP_MAX;
    case EV_FF: return FF_MAX;
    default: return 0;
  }
}

}  // namespace

// Zero-initialised, so the timestamp stays zero unless the caller sets it.
input_event Event(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

input_absinfo AxisRange(int32_t minimum, int32_t maximum, int32_t value) {
  input_absinfo a{};
  a.minimum = minimum;
  a.maximum = maximum;
  a.value = value;
  return a;
}

// One plugged controller: its profile, its sysfs paths and the umockdev handler that answers its
// ioctls.
struct Controllers::Node {
  ControllerProfile profile;  // its axes' values are the axes' current positions
  ControllerNodes nodes;
  // Sized for every key code, so Apply can index any code up to KEY_MAX.
  std::vector<uint8_t> keys_down = std::vector<uint8_t>(BitmapBytes(KEY_MAX));
  UMockdevIoctlBase* handler = nullptr;
  std::mutex* lock = nullptr;  // the owner's lock_

  // The kernel's answer to an evdev ioctl: the bytes it copies out and its result.
  long Answer(unsigned long request, std::vector<uint8_t>& out, int& error) const {
    error = 0;
    // A request that is not evdev's gets ENOTTY, as the kernel answers an ioctl the driver does
    // not know.
    if (_IOC_TYPE(request) != 'E') {
      error = ENOTTY;
      return -1;
    }
    const unsigned nr = _IOC_NR(request);
    const size_t size = _IOC_SIZE(request);
    // Truncates to the size encoded in the request and returns the bytes copied, so EVIOCGNAME(16)
    // on a 20-character name yields 16 bytes with no terminator.
    auto copy = [&](const void* data, size_t length) {
      out.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + std::min(length, size));
      return static_cast<long>(out.size());
    };
    auto text = [&](const std::string& s) {
      // An empty name, phys or uniq is reported as absent with ENOENT instead of an empty string.
      if (s.empty()) {
        error = ENOENT;
        return -1L;
      }
      return copy(s.c_str(), s.size() + 1);
    };
    auto bitmap = [&](const std::vector<uint8_t>& bits) { return copy(bits.data(), bits.size()); };
    // Among write-direction requests, only grab, revoke and clock selection succeed, and they
    // change nothing.
    if (_IOC_DIR(request) == _IOC_WRITE) {
      if (nr == _IOC_NR(EVIOCGRAB) || nr == _IOC_NR(EVIOCREVOKE) || nr == _IOC_NR(EVIOCSCLOCKID)) return 0;
      error = EINVAL;
      return -1;
    }
    // Version and id return 0, not a length; their bytes still go out because out is filled.
    if (request == EVIOCGVERSION) {
      int version = EV_VERSION;
      copy(&version, sizeof version);
      return 0;
    }
    if (request == EVIOCGID) {
      copy(&profile.id, sizeof profile.id);
      return 0;
    }
    if (nr == _IOC_NR(EVIOCGNAME(0))) return text(profile.name);
    if (nr == _IOC_NR(EVIOCGPHYS(0))) return text(profile.phys);
    if (nr == _IOC_NR(EVIOCGUNIQ(0))) return text(profile.uniq);
    if (nr == _IOC_NR(EVIOCGPROP(0))) return bitmap(std::vector<uint8_t>(BitmapBytes(INPUT_PROP_MAX)));
    if (nr == _IOC_NR(EVIOCGKEY(0))) return bitmap(keys_down);
    if (nr == _IOC_NR(EVIOCGLED(0))) return bitmap(std::vector<uint8_t>(BitmapBytes(LED_MAX)));
    if (nr == _IOC_NR(EVIOCGSND(0))) return bitmap(std::vector<uint8_t>(BitmapBytes(SND_MAX)));
    if (nr == _IOC_NR(EVIOCGSW(0))) return bitmap(std::vector<uint8_t>(BitmapBytes(SW_MAX)));
    // The request's number minus that of EVIOCGBIT(0, 0) is the event type, so EVIOCGBIT(EV_ABS,
    // n) asks for the axis bitmap.
    if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr <= _IOC_NR(EVIOCGBIT(EV_MAX, 0))) {
      const unsigned type = nr - _IOC_NR(EVIOCGBIT(0, 0));
      std::vector<uint8_t> bits(BitmapBytes(MaxCode(type)));
      if (type == 0) {
        SetBit(bits, EV_SYN);
        if (!profile.keys.empty()) SetBit(bits, EV_KEY);
        if (!profile.axes.empty()) SetBit(bits, EV_ABS);
      } else if (type == EV_KEY) {
        for (uint16_t key : profile.keys) SetBit(bits, key);
      } else if (type == EV_ABS) {
        for (const auto& [code, info] : profile.axes) SetBit(bits, code);
      } else if (type == EV_SYN) {
        SetBit(bits, SYN_REPORT);
        SetBit(bits, SYN_DROPPED);
      }
      return bitmap(bits);
    }
    // A device with no axes refuses every axis query; a device with axes answers a missing axis
    // with zeros.
    if (nr >= _IOC_NR(EVIOCGABS(0)) && nr <= _IOC_NR(EVIOCGABS(ABS_MAX))) {
      if (profile.axes.empty()) {
        error = EINVAL;
        return -1;
      }
      auto it = profile.axes.find(static_cast<uint16_t>(nr - _IOC_NR(EVIOCGABS(0))));
      input_absinfo info = it == profile.axes.end() ? input_absinfo{} : it->second;
      copy(&info, sizeof info);
      return 0;
    }
    error = EINVAL;
    return -1;
  }

  // The answer is computed under the lock; copying into the caller's memory happens afterwards,
  // outside it.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<Node*>(self);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    std::vector<uint8_t> out;
    int error = 0;
    long result;
    {
      std::lock_guard<std::mutex> guard(*node->lock);
      result = node->Answer(request, out, error);
    }
    // When the argument cannot be resolved the call fails with EFAULT. Returning TRUE marks the
    // ioctl as handled here.
    if (result >= 0 && !out.empty()) {
      GError* failure = nullptr;
      UMockdevIoctlData* data =
          umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, _IOC_SIZE(request), &failure);
      if (data) {
        std::memcpy(data->data, out.data(), std::min(out.size(), static_cast<size_t>(data->data_len)));
        g_object_unref(data);
      } else {
        result = -1;
        error = EFAULT;
      }
      if (failure) g_error_free(failure);
    }
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
  }

  // Applies one event to the state the ioctls answer.
  void Apply(const input_event& e) {
    // Any nonzero value counts as held down, autorepeat's 2 included; codes past KEY_MAX are
    // ignored.
    if (e.type == EV_KEY && e.code <= KEY_MAX) {
      if (e.value) keys_down[e.code / 8] |= static_cast<uint8_t>(1u << (e.code % 8));
      else keys_down[e.code / 8] &= static_cast<uint8_t>(~(1u << (e.code % 8)));
    } else if (e.type == EV_ABS) {
      // Only axes in the profile track positions, and EVIOCGABS then reports them.
      auto it = profile.axes.find(e.code);
      if (it != profile.axes.end()) it->second.value = e.value;
    }
  }
};

Controllers::Controllers(Testbed& bed) : bed_(bed) {}

// Releases each handler still attached; the sysfs records of nodes never unplugged stay in the
// testbed.
Controllers::~Controllers() {
  for (auto& [devnode, node] : nodes_) {
    bed_.DetachIoctl(devnode);
    g_object_unref(node->handler);
  }
}

// Code checks throw before anything is numbered or added to the testbed.
ControllerNodes Controllers::Plug(const ControllerProfile& profile) {
  auto node = std::make_unique<Node>();
  node->profile = profile;
  node->lock = &lock_;
  for (uint16_t key : profile.keys)
    if (key > KEY_MAX) throw std::runtime_error("testbed: key code " + std::to_string(key) + " is past KEY_MAX");
  for (const auto& [code, info] : profile.axes)
    if (code > ABS_MAX) throw std::runtime_error("testbed: axis code " + std::to_string(code) + " is past ABS_MAX");

  ControllerNodes& n = node->nodes;
  // Numbers are taken under the lock and never reused, so concurrent or repeated plugs get
  // distinct names.
  int inputNumber, eventNumber;
  {
    std::lock_guard<std::mutex> guard(lock_);
    inputNumber = next_input_++;
    eventNumber = next_event_++;
  }
  const std::string input = "input" + std::to_string(inputNumber);
  const std::string event = "event" + std::to_string(eventNumber);
  // Without a parent the node goes under the virtual input tree.
  n.input_syspath = (profile.parent.empty() ? std::string("/devices/virtual/input") : profile.parent + "/input") + "/" + input;
  n.event_syspath = n.input_syspath + "/" + event;
  n.devnode = "/dev/input/" + event;

  // ID_INPUT_JOYSTICK is set only for joystick profiles, on both the parent and the event node.
  const std::string kind = profile.joystick ? "E: ID_INPUT=1\nE: ID_INPUT_JOYSTICK=1\n" : "E: ID_INPUT=1\n";
  std::string text = "P: " + n.input_syspath + "\nE: SUBSYSTEM=input\nE: PRODUCT=" + Hex4(profile.id.bustype) + "/" +
                     Hex4(profile.id.vendor) + "/" + Hex4(profile.id.product) + "/" + Hex4(profile.id.version) +
                     "\nE: NAME=\"" + profile.name + "\"\n" + kind + "A: name=" + profile.name + "\nA: phys=" +
                     profile.phys + "\nA: uniq=" + profile.uniq + "\nA: id/bustype=" + Hex4(profile.id.bustype) +
                     "\nA: id/vendor=" + Hex4(profile.id.vendor) + "\nA: id/product=" + Hex4(profile.id.product) +
                     "\nA: id/version=" + Hex4(profile.id.version) + "\n\n";
  // Each node its own device number, as the kernel gives it (readers that keep one
  // controller per number, as SDL does, find them all).
  const std::string minor = std::to_string(64 + eventNumber);
  // The event node gets major 13 and minor 64 plus its number, so event3 is 13:67.
  text += "P: " + n.event_syspath + "\nE: SUBSYSTEM=input\nE: DEVNAME=" + n.devnode + "\nE: MAJOR=13\nE: MINOR=" +
          minor + "\n" + kind + "A: dev=13:" + minor + "\nL: device=../../" + input + "\nN: input/" + event + "\n\n";

  // The handler is in place before the node's "add" uevent, so that no reader that follows
  // the uevents can ask the terminal instead.
  node->handler = umockdev_ioctl_base_new();
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&Node::OnIoctl), node.get());
  // Each failure undoes the steps already done, in reverse order, before rethrowing.
  try {
    bed_.AttachIoctl(n.devnode, node->handler);
  } catch (...) {
    g_object_unref(node->handler);
    throw;
  }
  try {
    bed_.AddFromText(text);
  } catch (...) {
    bed_.DetachIoctl(n.devnode);
    g_object_unref(node->handler);
    throw;
  }
  // Records pass the terminal byte for byte.
  int fd = bed_.DeviceFd(n.devnode);
  termios raw{};
  if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  bed_.Watch(n.devnode);
  ControllerNodes result = n;
  // The node joins nodes_ only at the end, so Send to a node still being plugged returns false.
  std::lock_guard<std::mutex> guard(lock_);
  nodes_[n.devnode] = std::move(node);
  return result;
}

// An unknown node is a no-op. The event child is removed before its input parent, then the
// terminal is hung up and the handler detached and released.
void Controllers::Unplug(const ControllerNodes& n) {
  std::unique_ptr<Node> node;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = nodes_.find(n.devnode);
    if (it == nodes_.end()) return;
    node = std::move(it->second);
    nodes_.erase(it);
  }
  const int deviceFd = bed_.DeviceFd(n.devnode);
  bed_.RemoveDevice(n.event_syspath);
  bed_.RemoveDevice(n.input_syspath);
  bed_.Unwatch(n.devnode);
  bed_.HangUp(deviceFd);
  bed_.DetachIoctl(n.devnode);
  g_object_unref(node->handler);
}

// Every record in the frame shares one timestamp, and a SYN_REPORT closes it. State is updated
// before writing, so a failed write still leaves the ioctl state changed.
bool Controllers::Send(const std::string& devnode, const std::vector<input_event>& events, int waitMs) {
  std::vector<input_event> frame;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = nodes_.find(devnode);
    if (it == nodes_.end()) return false;
    timeval now{};
    gettimeofday(&now, nullptr);
    for (input_event e : events) {
      it->second->Apply(e);
      e.input_event_sec = now.tv_sec;
      e.input_event_usec = now.tv_usec;
      frame.push_back(e);
    }
    input_event report = Event(EV_SYN, SYN_REPORT, 0);
    report.input_event_sec = now.tv_sec;
    report.input_event_usec = now.tv_usec;
    frame.push_back(report);
  }
  // A terminal hands over at most a few kilobytes at once: a long frame goes in pieces,
  // each of whole records.
  constexpr size_t kPiece = 4000 / sizeof(input_event);
  // With a 24-byte input_event a piece holds 166 records, so a frame of 400 goes as 166, 166 and
  // 68; the first failed piece stops the rest.
  for (size_t i = 0; i < frame.size(); i += kPiece) {
    const size_t count = std::min(kPiece, frame.size() - i);
    if (!bed_.WriteReport(devnode, reinterpret_cast<const uint8_t*>(&frame[i]), count * sizeof(input_event), waitMs))
      return false;
  }
  return true;
}

// Updates the state but sends only SYN_DROPPED, so a reader must resynchronise through EVIOCGKEY
// and EVIOCGABS to see the change; the record's timestamp is zero.
bool Controllers::Drop(const std::string& devnode, const std::vector<input_event>& events, int waitMs) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = nodes_.find(devnode);
    if (it == nodes_.end()) return false;
    for (const input_event& e : events) it->second->Apply(e);
  }
  const input_event dropped = Event(EV_SYN, SYN_DROPPED, 0);
  return bed_.WriteReport(devnode, reinterpret_cast<const uint8_t*>(&dropped), sizeof dropped, waitMs);
}

}  // namespace vorn::testbed
