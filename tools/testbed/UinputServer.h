// /dev/uinput of a testbed (Testbed.h), played as the kernel's uinput driver: a program opens
// the node, sets a device up (UI_SET_EVBIT, UI_SET_KEYBIT, UI_SET_ABSBIT, UI_DEV_SETUP,
// UI_ABS_SETUP, UI_SET_PHYS), creates it (UI_DEV_CREATE), writes input_event records to it and destroys
// it (UI_DEV_DESTROY, or by closing the file). Each open file is a device of its own, as in
// the kernel: umockdev connects every open of the node to the handler on a connection of
// its own, which is how the handler tells the programs' files apart.
//
// Writes are taken by the handler too (handle-write): the node has one terminal for every
// open file, so events written there could not be told apart by device. Nothing is read.
//
// Each device made gets an input device and event node of Controllers, as the kernel's
// uinput gives it: /devices/virtual/input/inputN/eventK with the device's name, ids, phys,
// axes and keys, ID_INPUT_JOYSTICK=1 when udev would take it for a joystick (joystick
// buttons or axes; udev's other classes are not played). It is there when UI_DEV_CREATE
// returns and gone when UI_DEV_DESTROY returns; a closed file's goes within a few
// hundredths of a second (umockdev tells no one of a close: a thread of the server looks). What
// the program writes reaches the node's reader as the input core passes it on: each frame
// with only what it changed, none for a frame that changes nothing; frames that come while
// the reader has not read the one before go out together, as one.
//
// Works in a process started under umockdev-wrapper; programs started from it see the same
// node.
#pragma once
#include <linux/input.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Controllers.h"
#include "Testbed.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace vorn::testbed {

// One device a program made through the node.
struct UinputDevice {
  int number = 0;  // 1, 2, ... in the order of creation
  std::string name;
  std::string phys;  // UI_SET_PHYS
  input_id id{};
  std::set<uint16_t> events, keys;          // UI_SET_EVBIT, UI_SET_KEYBIT
  std::map<uint16_t, input_absinfo> axes;  // UI_SET_ABSBIT / UI_ABS_SETUP; value: where it is now
  std::set<uint16_t> pressed;              // keys down now
  // The events written, one frame up to and with its SYN_REPORT each, oldest first; the
  // newest kFrameLimit are kept, frame_count counts all.
  std::vector<std::vector<input_event>> frames;
  uint64_t frame_count = 0;
  bool live = true;  // false once destroyed or its file closed
  // Its input device and event node; devnode "" once they are gone (or could not be made).
  ControllerNodes nodes;
};

class UinputServer {
 public:
  static constexpr size_t kFrameLimit = 4096;

  // Adds /dev/uinput (/devices/virtual/misc/uinput) to the testbed and serves it, the
  // devices' event nodes made by controllers (of the same testbed, which must outlive this);
  // throws std::runtime_error.
  UinputServer(Testbed& bed, Controllers& controllers);
  ~UinputServer();  // detaches the handler, takes the nodes out; call before the testbed goes
  UinputServer(const UinputServer&) = delete;
  UinputServer& operator=(const UinputServer&) = delete;

  // Every device created so far, the destroyed ones too, in the order of creation; with
  // clearFrames the frames handed out are forgotten (frame_count goes on counting).
  std::vector<UinputDevice> Devices(bool clearFrames = false);
  // From now on every ioctl of that request fails with error, as a driver that refuses it;
  // error 0 answers it again.
  void Refuse(unsigned long request, int error);
  // Waits up to timeoutMs until done holds for the devices; false when it did not.
  bool WaitUntil(const std::function<bool(const std::vector<UinputDevice>&)>& done, int timeoutMs = 3000);

 private:
  struct File;
  static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  File& FileOf(UMockdevIoctlClient* client);  // with lock_ held
  void Reap();  // forgets the files closed since; with lock_ held
  // The answer to one request of a file: the result and errno.
  std::pair<long, int> Ioctl(File& file, UMockdevIoctlClient* client);
  std::pair<long, int> Write(File& file, const uint8_t* data, size_t size);
  void Gone(File& file);
  // The event node of devices_[index], and its removal; with lock_ held.
  void PlugNode(size_t index);
  void UnplugNode(size_t index);
  // Sends the node what changed since it was sent last; false while its reader has not read
  // the frame before. With lock_ held.
  bool Deliver(size_t index);
  void Run();  // the thread that delivers and looks for closed files

  // What a device's event node was sent last.
  struct Shown {
    std::map<uint16_t, int32_t> axes;
    std::set<uint16_t> pressed;
  };

  Testbed& bed_;
  Controllers& controllers_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::mutex lock_;  // guards what follows against the handler's thread and Run
  std::condition_variable changed_;
  std::map<UMockdevIoctlClient*, File> files_;  // the open files of the node
  std::vector<UinputDevice> devices_;
  std::map<size_t, Shown> shown_;  // by index into devices_, while the device has its node
  std::map<unsigned long, int> refused_;  // request → errno (Refuse)
  bool stop_ = false;
  std::thread thread_;  // runs Run
};

}  // namespace vorn::testbed
