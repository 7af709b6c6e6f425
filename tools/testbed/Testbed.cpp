#include "Testbed.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vorn::testbed {
namespace {

constexpr const char* kController = "/devices/pci0000:00/0000:00:14.0";

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// A text attribute as umockdev's record format writes it.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Format(const char* format, unsigned value) {
  char b[32];
  std::snprintf(b, sizeof b, format, value);
  return b;
}

void AppendCount(std::vector<uint8_t>& d, uint32_t count) {
  // Byte by byte: inserting a list here makes GCC 12 warn falsely in optimised builds.
  d.push_back(count <= 0xFF ? 0x95 : 0x96);
  d.push_back(static_cast<uint8_t>(count));
  if (count > 0xFF) d.push_back(static_cast<uint8_t>(count >> 8));
}

}  // namespace

bool Available() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "umockdev-preload");
}

std::vector<uint8_t> VornReportDescriptor(uint32_t inputBytes) {
  std::vector<uint8_t> d = {0x06, 0x00, 0xFF,  // usage page: vendor defined
                            0x09, 0x01, 0xA1, 0x01,  // application collection
                            0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  // bytes
                            0x85, 0x01, 0x09, 0x02};  // report 1: input state
  AppendCount(d, inputBytes);
  d.insert(d.end(), {0x81, 0x02,                     // input
                     0x85, 0x02, 0x09, 0x03});       // report 2: answers in, commands out
  AppendCount(d, 13);
  d.insert(d.end(), {0x81, 0x02, 0x09, 0x04});
  AppendCount(d, 13);
  d.insert(d.end(), {0x91, 0x02, 0xC0});
  return d;
}

std::vector<uint8_t> PlainReportDescriptor(uint32_t inBytes, uint32_t outBytes) {
  std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x09, 0x02};
  AppendCount(d, inBytes);
  d.insert(d.end(), {0x81, 0x02, 0x09, 0x03});
  AppendCount(d, outBytes);
  d.insert(d.end(), {0x91, 0x02, 0xC0});
  return d;
}

Testbed::Testbed() {
  if (!Available()) throw std::runtime_error("not running under umockdev-wrapper");
  bed_ = umockdev_testbed_new();
}

Testbed::~Testbed() {
  for (auto& [node, fd] : slaves_) ::close(fd);
  g_object_unref(bed_);
}

std::string Testbed::Root() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  std::string r = root;
  g_free(root);
  return r;
}

std::recursive_mutex& UeventSendLock() {
  static std::recursive_mutex* const lock = new std::recursive_mutex;  // used until the process ends
  return *lock;
}

void Testbed::AddFromText(const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  GError* error = nullptr;
  std::unique_lock<std::recursive_mutex> sending(UeventSendLock());  // the add's uevent
  const bool added = umockdev_testbed_add_from_string(bed_, text.c_str(), &error);
  sending.unlock();
  if (!added) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("testbed: " + why);
  }
}

std::string Testbed::RootHub(int hub) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int bus = hub;
  std::string path = std::string(kController) + "/usb" + std::to_string(bus);
  if (next_devnum_.count(bus)) return path;
  next_devnum_[bus] = hub + 1;
  AddFromText("P: " + path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=" + std::to_string(bus) +
              "\nA: devnum=" + std::to_string(hub) + "\nA: devpath=0\nA: idVendor=1d6b\nA: idProduct=0002\n"
              "A: bNumInterfaces= 1\nA: manufacturer=Linux xhci-hcd\nA: product=xHCI Host Controller\n\n");
  return path;
}

UsbHidNodes Testbed::Plug(const UsbHidProfile& s) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (s.hub < 1) throw std::runtime_error("testbed: hub numbers start at 1");
  std::string hubPath = RootHub(s.hub);
  const int bus = s.hub;
  int port = s.port;
  auto taken = [&](int p) {
    return std::find(used_ports_.begin(), used_ports_.end(), std::to_string(bus) + "-" + std::to_string(p)) !=
           used_ports_.end();
  };
  if (port <= 0 || taken(port)) {
    port = 1;
    while (taken(port)) ++port;
  }
  UsbHidNodes n;
  n.port_path = std::to_string(bus) + "-" + std::to_string(port);
  n.usb_syspath = hubPath + "/" + n.port_path;
  n.interface_syspath = n.usb_syspath + "/" + n.port_path + ":1." + std::to_string(s.interface_number);
  char hidName[32];
  std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", s.vid, s.pid, next_hid_++ & 0xFFFF);
  n.hid_syspath = n.interface_syspath + "/" + hidName;
  std::string hidraw = "hidraw" + std::to_string(next_hidraw_++);
  n.hidraw_syspath = n.hid_syspath + "/hidraw/" + hidraw;
  n.devnode = "/dev/" + hidraw;

  std::string text = "P: " + n.usb_syspath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=" +
                     std::to_string(bus) + "\nA: devnum=" + std::to_string(next_devnum_[bus]++) +
                     "\nA: devpath=" + std::to_string(port) + "\nA: idVendor=" + Format("%04x", s.vid) +
                     "\nA: idProduct=" + Format("%04x", s.pid) + "\nA: bNumInterfaces=" +
                     Format("%2u", static_cast<unsigned>(s.num_interfaces)) + "\nA: manufacturer=" +
                     Escaped(s.manufacturer) + "\nA: product=" + Escaped(s.product) + "\n";
  if (!s.serial.empty()) text += "A: serial=" + Escaped(s.serial) + "\n";
  text += "\nP: " + n.interface_syspath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=" +
          Format("%02x", static_cast<unsigned>(s.interface_number)) + "\nA: bInterfaceClass=03\n\n";
  text += "P: " + n.hid_syspath + "\nE: SUBSYSTEM=hid\nE: HID_NAME=" + Escaped(s.manufacturer + " " + s.product) +
          "\nH: report_descriptor=" + Hex(s.report_descriptor) + "\n\n";
  text += "P: " + n.hidraw_syspath + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + n.devnode + "\nN: " + hidraw + "\n\n";
  AddFromText(text);
  used_ports_.push_back(n.port_path);
  Watch(n.devnode);
  return n;
}

void Testbed::Watch(const std::string& devnode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (slaves_.count(devnode)) return;
  int master = DeviceFd(devnode);
  const char* slave = master >= 0 ? ptsname(master) : nullptr;
  int fd = slave ? ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd >= 0) slaves_[devnode] = fd;
}

void Testbed::Unwatch(const std::string& devnode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = slaves_.find(devnode);
  if (it == slaves_.end()) return;
  ::close(it->second);
  slaves_.erase(it);
}

void Testbed::Unplug(const UsbHidNodes& n) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Child first, each by itself, so that the names can be used again.
  for (const auto* path : {&n.hidraw_syspath, &n.hid_syspath, &n.interface_syspath, &n.usb_syspath})
    RemoveDevice(*path);
  used_ports_.erase(std::remove(used_ports_.begin(), used_ports_.end(), n.port_path), used_ports_.end());
  Unwatch(n.devnode);
}

void Testbed::RemoveDevice(const std::string& devpath) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::string syspath = "/sys" + devpath;
  // umockdev maps the terminal behind each node to the node's device number and keeps the
  // entry when the node goes. Once every end of that terminal is closed its number is given
  // out again, and a node made on the new terminal could not be set up: the entry goes with
  // its node.
  std::string ptyEntry;
  {
    std::FILE* uevent = std::fopen((Root() + syspath + "/uevent").c_str(), "r");
    char line[512];
    while (uevent && std::fgets(line, sizeof line, uevent)) {
      std::string property(line);
      if (property.compare(0, 8, "DEVNAME=") != 0) continue;
      std::string devnode = property.substr(8, property.find_last_not_of("\r\n") - 7);
      if (devnode.compare(0, 5, "/dev/") != 0) devnode = "/dev/" + devnode;
      char target[256];
      const ssize_t n = ::readlink((Root() + devnode).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)).compare(0, 9, "/dev/pts/") == 0) {
        ptyEntry.assign(target, static_cast<size_t>(n));
        std::replace(ptyEntry.begin(), ptyEntry.end(), '/', '_');
      }
    }
    if (uevent) std::fclose(uevent);
  }
  {
    std::lock_guard<std::recursive_mutex> sending(UeventSendLock());
    umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
  }
  umockdev_testbed_remove_device(bed_, syspath.c_str());
  if (!ptyEntry.empty()) ::unlink((Root() + "/dev/.ptymap/" + ptyEntry).c_str());
}

int Testbed::DeviceFd(const std::string& devnode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return umockdev_testbed_get_dev_fd(bed_, devnode.c_str());
}

void Testbed::HangUp(int deviceFd) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (deviceFd < 0) return;
  char pty[64];
  if (ptsname_r(deviceFd, pty, sizeof pty) != 0) pty[0] = '\0';
  // The descriptor becomes /dev/null (the testbed closes it later).
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  dup3(null, deviceFd, O_CLOEXEC);
  ::close(null);
  // umockdev notes each terminal it hands out under dev/.ptymap and refuses (aborts) to hand
  // out one of the same number while the note is there; the kernel gives the number again
  // once the terminal is closed.
  if (!pty[0]) return;
  std::string note = pty;
  std::replace(note.begin(), note.end(), '/', '_');
  ::unlink((Root() + "/dev/.ptymap/" + note).c_str());
}

void Testbed::AttachIoctl(const std::string& devnode, UMockdevIoctlBase* handler) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(bed_, devnode.c_str(), handler, &error)) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("testbed: cannot serve " + devnode + ": " + why);
  }
}

void Testbed::DetachIoctl(const std::string& devnode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  umockdev_testbed_detach_ioctl(bed_, devnode.c_str(), nullptr);
}

int Testbed::Pending(const std::string& devnode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = slaves_.find(devnode);
  if (it == slaves_.end()) return -1;
  // A poll of the terminal first moves what was written to it into its read queue, so that
  // a report on its way counts as unread.
  pollfd p{it->second, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return -1;
  if (!(p.revents & POLLIN)) return 0;
  int n = 0;
  // Straight to the kernel: the preload answers ioctls on testbed nodes itself.
  if (syscall(SYS_ioctl, it->second, FIONREAD, &n) != 0) return -1;
  return n > 0 ? n : 1;
}

bool Testbed::TryWriteReport(const std::string& devnode, const uint8_t* data, size_t size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  int fd = DeviceFd(devnode);
  auto slave = slaves_.find(devnode);
  if (fd < 0 || slave == slaves_.end() || Pending(devnode) != 0) return false;
  // An empty queue starts again at the front of the terminal's ring buffer, so that no
  // report is split where the ring wraps around while the reader is reading.
  syscall(SYS_ioctl, slave->second, TCFLSH, TCIFLUSH);
  for (;;) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(size);
  }
}

bool Testbed::WriteReport(const std::string& devnode, const uint8_t* data, size_t size, int waitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // A report still unread is waited for; one read meanwhile leaves the way free for the next
  // try. Nothing in the way twice running: the write itself failed.
  for (bool wayWasFree = false; !TryWriteReport(devnode, data, size);) {
    const int pending = Pending(devnode);
    if (pending < 0 || (pending == 0 && wayWasFree) || std::chrono::steady_clock::now() > until) return false;
    wayWasFree = pending == 0;
    if (pending > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace vorn::testbed
