#include "UinputServer.h"

#include <linux/uinput.h>
#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace vorn::testbed {
namespace {

constexpr const char* kNode = "/dev/uinput";

// A pointer argument's data, loaded from the program; null when it cannot be had.
UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, size_t size) {
  GError* error = nullptr;
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
  if (error) g_error_free(error);
  if (data && static_cast<size_t>(data->data_len) < size) {
    g_object_unref(data);
    return nullptr;
  }
  return data;
}

// The integer argument of the UI_SET_*BIT requests, passed by value.
unsigned long ValueArgument(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long value = 0;
  if (arg && arg->data_len >= static_cast<int>(sizeof value)) std::memcpy(&value, arg->data, sizeof value);
  return value;
}

// The string an argument points to, as the kernel takes it (at most 1024 bytes with its
// NUL); nullopt when it cannot be loaded. How far the program's memory may be read is not
// known: shorter loads are tried until one succeeds.
std::optional<std::string> ResolveString(UMockdevIoctlClient* client) {
  for (size_t size = 1024; size > 0; size /= 2) {
    UMockdevIoctlData* data = Resolve(client, size);
    if (!data) continue;
    const char* text = reinterpret_cast<const char*>(data->data);
    std::string out(text, strnlen(text, size));
    g_object_unref(data);
    if (out.size() < size) return out;
    return std::nullopt;
  }
  return std::nullopt;
}

// As udev's input_id takes a device for a joystick: joystick buttons, or axes that only a
// joystick has.
bool JoystickToUdev(const ControllerProfile& p) {
  for (uint16_t key : p.keys)
    if ((key >= BTN_JOYSTICK && key < BTN_DIGI) || (key >= BTN_TRIGGER_HAPPY1 && key <= BTN_TRIGGER_HAPPY40)) return true;
  for (const auto& [code, info] : p.axes)
    if ((code >= ABS_RX && code <= ABS_RZ) || (code >= ABS_THROTTLE && code <= ABS_BRAKE)) return true;
  return false;
}

}  // namespace

// One open file of the node: the device it sets up, then the one it made.
struct UinputServer::File {
  UinputDevice setup;
  bool has_setup = false;
  int device = -1;  // index into devices_ once created
  std::vector<input_event> pending;  // written since the last SYN_REPORT
};

UinputServer::UinputServer(Testbed& bed, Controllers& controllers) : bed_(bed), controllers_(controllers) {
  bed_.AddFromText("P: /devices/virtual/misc/uinput\nE: SUBSYSTEM=misc\nE: DEVNAME=/dev/uinput\nN: uinput\n\n");
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UinputServer::OnIoctl), this);
  g_signal_connect(handler_, "handle-write", G_CALLBACK(&UinputServer::OnWrite), this);
  try {
    bed_.AttachIoctl(kNode, handler_);
  } catch (...) {
    g_object_unref(handler_);
    throw;
  }
  thread_ = std::thread([this] { Run(); });
}

UinputServer::~UinputServer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  bed_.DetachIoctl(kNode);
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [client, file] : files_) g_object_unref(client);
  while (!shown_.empty()) UnplugNode(shown_.begin()->first);
  g_signal_handlers_disconnect_by_data(handler_, this);
  g_object_unref(handler_);
}

UinputServer::File& UinputServer::FileOf(UMockdevIoctlClient* client) {
  auto it = files_.find(client);
  if (it != files_.end()) return it->second;
  g_object_ref(client);  // held until the file is closed, so that the key stays the client's
  return files_[client];
}

void UinputServer::Reap() {
  // umockdev tells no one when a file is closed; its connection shows it.
  for (auto it = files_.begin(); it != files_.end();) {
    if (umockdev_ioctl_client_get_connected(it->first)) {
      ++it;
      continue;
    }
    Gone(it->second);  // a closed file takes its device with it
    g_object_unref(it->first);
    it = files_.erase(it);
  }
}

int UinputServer::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* server = static_cast<UinputServer*>(self);
  std::pair<long, int> result;
  {
    std::lock_guard<std::mutex> guard(server->lock_);
    result = server->Ioctl(server->FileOf(client), client);
    server->changed_.notify_all();
  }
  umockdev_ioctl_client_complete(client, result.first, result.second);
  return TRUE;
}

int UinputServer::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* server = static_cast<UinputServer*>(self);
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);  // loaded for a write
  std::pair<long, int> result;
  {
    std::lock_guard<std::mutex> guard(server->lock_);
    result = server->Write(server->FileOf(client), data ? data->data : nullptr,
                           data ? static_cast<size_t>(data->data_len) : 0);
    server->changed_.notify_all();
  }
  umockdev_ioctl_client_complete(client, result.first, result.second);
  return TRUE;
}

void UinputServer::Refuse(unsigned long request, int error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (error == 0) refused_.erase(request);
  else refused_[request] = error;
}

std::pair<long, int> UinputServer::Ioctl(File& file, UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  if (auto refused = refused_.find(request); refused != refused_.end()) return {-1, refused->second};
  const bool created = file.device >= 0;
  auto setBit = [&](std::set<uint16_t>* bits, unsigned long max) -> std::pair<long, int> {
    unsigned long code = ValueArgument(client);
    if (created) return {-1, EINVAL};
    if (code > max) return {-1, EINVAL};
    if (bits) bits->insert(static_cast<uint16_t>(code));
    return {0, 0};
  };
  switch (request) {
    case UI_GET_VERSION: {
      UMockdevIoctlData* data = Resolve(client, sizeof(unsigned int));
      if (!data) return {-1, EFAULT};
      unsigned int version = UINPUT_VERSION;
      std::memcpy(data->data, &version, sizeof version);
      g_object_unref(data);
      return {0, 0};
    }
    case UI_SET_EVBIT: return setBit(&file.setup.events, EV_MAX);
    case UI_SET_KEYBIT: return setBit(&file.setup.keys, KEY_MAX);
    case UI_SET_ABSBIT: {
      unsigned long code = ValueArgument(client);
      auto r = setBit(nullptr, ABS_MAX);
      if (r.first == 0) file.setup.axes.try_emplace(static_cast<uint16_t>(code), input_absinfo{});
      return r;
    }
    case UI_SET_RELBIT: return setBit(nullptr, REL_MAX);
    case UI_SET_MSCBIT: return setBit(nullptr, MSC_MAX);
    case UI_SET_LEDBIT: return setBit(nullptr, LED_MAX);
    case UI_SET_SNDBIT: return setBit(nullptr, SND_MAX);
    case UI_SET_FFBIT: return setBit(nullptr, FF_MAX);
    case UI_SET_SWBIT: return setBit(nullptr, SW_MAX);
    case UI_SET_PROPBIT: return setBit(nullptr, INPUT_PROP_MAX);
    case UI_SET_PHYS: {
      if (created) return {-1, EINVAL};
      std::optional<std::string> phys = ResolveString(client);
      if (!phys) return {-1, EFAULT};
      file.setup.phys = *phys;
      return {0, 0};
    }
    case UI_DEV_SETUP: {
      if (created) return {-1, EINVAL};
      UMockdevIoctlData* data = Resolve(client, sizeof(uinput_setup));
      if (!data) return {-1, EFAULT};
      uinput_setup s;
      std::memcpy(&s, data->data, sizeof s);
      g_object_unref(data);
      file.setup.name.assign(s.name, strnlen(s.name, sizeof s.name));
      file.setup.id = s.id;
      file.has_setup = true;
      return {0, 0};
    }
    case UI_ABS_SETUP: {
      if (created) return {-1, EBUSY};
      UMockdevIoctlData* data = Resolve(client, sizeof(uinput_abs_setup));
      if (!data) return {-1, EFAULT};
      uinput_abs_setup a;
      std::memcpy(&a, data->data, sizeof a);
      g_object_unref(data);
      if (a.code > ABS_MAX) return {-1, ERANGE};
      if (a.absinfo.minimum > a.absinfo.maximum) return {-1, EINVAL};
      file.setup.axes[a.code] = a.absinfo;
      return {0, 0};
    }
    case UI_DEV_CREATE: {
      if (created || !file.has_setup) return {-1, EINVAL};
      UinputDevice d = file.setup;
      d.number = static_cast<int>(devices_.size()) + 1;
      d.live = true;
      devices_.push_back(std::move(d));
      file.device = static_cast<int>(devices_.size()) - 1;
      PlugNode(devices_.size() - 1);
      return {0, 0};
    }
    case UI_DEV_DESTROY:
      Gone(file);
      return {0, 0};
    default:
      return {-1, ENOTTY};
  }
}

std::pair<long, int> UinputServer::Write(File& file, const uint8_t* data, size_t size) {
  // Before creation a write would be the old way of setting a device up, which our
  // programs do not use.
  if (file.device < 0 || !data || size < sizeof(input_event)) return {-1, EINVAL};
  UinputDevice& d = devices_[static_cast<size_t>(file.device)];
  const size_t count = size / sizeof(input_event);
  for (size_t i = 0; i < count; ++i) {
    input_event e;
    std::memcpy(&e, data + i * sizeof e, sizeof e);
    file.pending.push_back(e);
    // As the input core does: a device takes only the events it has.
    if (e.type == EV_ABS && d.events.count(EV_ABS)) {
      auto axis = d.axes.find(e.code);
      if (axis != d.axes.end()) axis->second.value = e.value;
    } else if (e.type == EV_KEY && d.events.count(EV_KEY) && d.keys.count(e.code)) {
      if (e.value) d.pressed.insert(e.code);
      else d.pressed.erase(e.code);
    } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
      d.frames.push_back(std::move(file.pending));
      file.pending.clear();
      d.frame_count++;
      if (d.frames.size() > kFrameLimit) d.frames.erase(d.frames.begin());
    }
  }
  return {static_cast<long>(count * sizeof(input_event)), 0};
}

void UinputServer::Gone(File& file) {
  if (file.device >= 0) {
    devices_[static_cast<size_t>(file.device)].live = false;
    UnplugNode(static_cast<size_t>(file.device));
  }
  file = File{};
}

void UinputServer::PlugNode(size_t index) {
  UinputDevice& d = devices_[index];
  ControllerProfile p;
  p.name = d.name;
  p.id = d.id;
  p.phys = d.phys;
  // The objects of the event types it has, where they are now.
  if (d.events.count(EV_ABS)) p.axes = d.axes;
  if (d.events.count(EV_KEY)) p.keys.assign(d.keys.begin(), d.keys.end());
  p.joystick = JoystickToUdev(p);
  try {
    d.nodes = controllers_.Plug(p);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testbed: uinput device %d has no event node: %s\n", d.number, e.what());
    return;
  }
  Shown& shown = shown_[index];
  for (const auto& [code, info] : p.axes) shown.axes[code] = info.value;
}

void UinputServer::UnplugNode(size_t index) {
  if (!shown_.erase(index)) return;
  UinputDevice& d = devices_[index];
  controllers_.Unplug(d.nodes);
  d.nodes = ControllerNodes{};
}

bool UinputServer::Deliver(size_t index) {
  const UinputDevice& d = devices_[index];
  Shown& shown = shown_.at(index);
  std::vector<input_event> events;
  for (const auto& [code, value] : shown.axes) {
    const int32_t now = d.axes.at(code).value;
    if (now != value) events.push_back(Event(EV_ABS, code, now));
  }
  for (uint16_t key : shown.pressed)
    if (!d.pressed.count(key)) events.push_back(Event(EV_KEY, key, 0));
  for (uint16_t key : d.pressed)
    if (!shown.pressed.count(key)) events.push_back(Event(EV_KEY, key, 1));
  if (events.empty()) return true;
  if (!controllers_.Send(d.nodes.devnode, events, 0)) return false;
  for (auto& [code, value] : shown.axes) value = d.axes.at(code).value;
  shown.pressed = d.pressed;
  return true;
}

void UinputServer::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    Reap();
    bool waiting = false;
    for (const auto& [index, shown] : shown_) waiting |= !Deliver(index);
    // Woken by every request. While a reader is behind, look again soon: the terminal
    // tells no one when it is read; a closed file is seen at the latest look.
    changed_.wait_for(guard, std::chrono::milliseconds(waiting ? 1 : 20));
  }
}

std::vector<UinputDevice> UinputServer::Devices(bool clearFrames) {
  std::lock_guard<std::mutex> guard(lock_);
  Reap();
  std::vector<UinputDevice> out = devices_;
  if (clearFrames)
    for (auto& d : devices_) d.frames.clear();
  return out;
}

bool UinputServer::WaitUntil(const std::function<bool(const std::vector<UinputDevice>&)>& done, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    Reap();
    if (done(devices_)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    // Woken by every request; a closed file wakes no one, so look again soon.
    changed_.wait_for(guard, std::chrono::milliseconds(10));
  }
}

}  // namespace vorn::testbed
