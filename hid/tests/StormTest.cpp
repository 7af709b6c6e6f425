// Plug and unplug storms: whatever order the notifications are handled in, the maps end up
// listing exactly the plugged devices, with one handle each and no handle left behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <sstream>

#include "NotificationBatch.h"
#include "SimFixture.h"

namespace vorn::testing {
namespace {

class StormTest : public SimTest,
                  public ::testing::WithParamInterface<std::tuple<bool /*pauses*/, bool /*end plugged*/>> {
 protected:
  void SetUp() override {
    if (LinuxBackend()) GTEST_SKIP() << "counts the simulator's handles and connections";
  }
};

nlohmann::json StormScenario() {
  nlohmann::json pedals = {{"name", "pedals"},     {"manufacturer", "Other Maker"}, {"vid", 0x0F0E},
                           {"pid", 7},             {"interface", -1},               {"instance", "6&1&0&0000"},
                           {"hid", false},         {"product", "Rudder Pedals"},    {"controller", {{"axes", 3}}}};
  auto part = [](int type, const char* serial) { return nlohmann::json::array({{{"type", type}, {"serial", serial}}}); };
  return {{"devices",
           {MakerDevice("stick", 0x101, {{"parts", part(0xBE01, "112233445566778899AABB01")}, {"controller", {{"axes", 2}}}}),
            MakerDevice("throttle", 0x102, {{"parts", part(0xBE02, "112233445566778899AABB02")}}), pedals}}};
}

int Entries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}
int OpenDescriptors() { return Entries("/proc/self/fd"); }
int Threads() { return Entries("/proc/self/task"); }

TEST_P(StormTest, LastMapsListExactlyThePluggedDevices) {
  const auto [pauses, endPlugged] = GetParam();
  StartSim(StormScenario());
  const int threadsClosed = Threads();
  ASSERT_EQ(hid().OpenDevices(), 0);
  const int threadsOpen = Threads();
  // Only the last maps are kept: while its record lives, a kept map holds on to its
  // controllers' connections (and, once the record is gone, to nothing the counts below see).
  std::mutex lock;
  HwDeviceMap lastDevices;
  HwPartMap lastParts;
  CallbackGuard guard;  // dropped before the maps go
  hid().CB_DeviceChange([&](const HwDeviceMap& m) {
    std::lock_guard<std::mutex> g(lock);
    lastDevices = m;
  });
  hid().CB_PartChange([&](const HwPartMap& m) {
    std::lock_guard<std::mutex> g(lock);
    lastParts = m;
  });
  const std::string stick = PathOf("stick"), throttle = PathOf("throttle"), pedals = PathOf("pedals");
  auto stats = [&] { return Ctl({{"cmd", "stats"}}); };
  auto keys = [](const auto& map) {
    std::set<std::string> k;
    for (const auto& [path, v] : map) k.insert(path);
    return k;
  };
  auto delivered = [&] {
    std::lock_guard<std::mutex> g(lock);
    return std::make_pair(keys(lastDevices), keys(lastParts));
  };
  ASSERT_TRUE(WaitFor([&] { return delivered().second.size() == 2; }));
  // The fewest seen for a while: a scan or a request briefly holds a connection of its own.
  int descriptorsBefore = OpenDescriptors();
  for (int i = 0; i < 10; ++i, SleepMs(20)) descriptorsBefore = std::min(descriptorsBefore, OpenDescriptors());

  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  std::uniform_int_distribution<int> pause(0, 15);
  for (int cycle = 0; cycle < 50; ++cycle) {
    for (const char* name : {"stick", "pedals"}) {
      Ctl({{"cmd", "unplug"}, {"device", name}});
      if (pauses) SleepMs(static_cast<uint32_t>(pause(random)));
    }
    if (!endPlugged && cycle == 49) break;
    for (const char* name : {"stick", "pedals"}) {
      Ctl({{"cmd", "plug"}, {"device", name}});
      if (pauses) SleepMs(static_cast<uint32_t>(pause(random)));
    }
  }

  // The maps catch up with the world promptly: a backlog of notifications is not replayed
  // one stale event after another. Settled means nothing is left unread and the state holds.
  std::set<std::string> wantDevices = {throttle}, wantParts = {throttle};
  if (endPlugged) wantDevices = {stick, throttle, pedals}, wantParts = {stick, throttle};
  const int wantLive = endPlugged ? 2 : 1;
  auto settled = [&] {
    auto s = stats();
    std::lock_guard<DeviceMutex> guard(hid().DeviceLock);
    return s["unread_notifications"] == 0 && delivered() == std::make_pair(wantDevices, wantParts) &&
           keys(hid().hw_device_map) == wantDevices && keys(hid().hw_part_map) == wantParts && s["live"] == wantLive &&
           s["opens"].get<int>() == s["closes"].get<int>() + s["live"].get<int>();
  };
  auto since = std::chrono::steady_clock::now();
  const bool held = WaitFor(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (!settled()) since = now;
        return now - since >= std::chrono::seconds(1);
      },
      8000);
  auto s = stats();
  EXPECT_TRUE(held) << "not settled for 1 s within 8 s of the storm: " << s.dump();
  EXPECT_EQ(delivered().first, wantDevices);
  EXPECT_EQ(delivered().second, wantParts);
  EXPECT_EQ(s["live"], wantLive);
  EXPECT_EQ(s["opens"].get<int>(), s["closes"].get<int>() + s["live"].get<int>());
  EXPECT_EQ(hid().running_heartbeats.load(), 1);
  EXPECT_EQ(hid().running_notifiers.load(), 1);
  EXPECT_EQ(hid().running_input_threads.load(), endPlugged ? 1 : 0);  // one for every controller

  // Every handle and controller connection of an unplugged device was let go.
  if (!endPlugged) {
    Ctl({{"cmd", "plug"}, {"device", "stick"}});
    Ctl({{"cmd", "plug"}, {"device", "pedals"}});
    EXPECT_TRUE(WaitFor([&] { return delivered().second.size() == 2 && delivered().first.size() == 3; }, 10000));
  }
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= descriptorsBefore; }, 5000))
      << OpenDescriptors() << " descriptors, " << descriptorsBefore << " before the storm";

  // Every opening runs the same threads, and a close ends all of its own, however long the
  // maps handed out (the last ones are still kept above) live on.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(hid().CloseDevices(), 0);
    ASSERT_EQ(hid().OpenDevices(), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return Threads() == threadsOpen; }, 5000))
      << Threads() << " threads after the cycles, " << threadsOpen << " after the first opening";
  ASSERT_EQ(hid().CloseDevices(), 0);
  EXPECT_TRUE(WaitFor([&] { return Threads() == threadsClosed; }, 5000))
      << Threads() << " threads after the close, " << threadsClosed << " before the opening";
}

TEST(NotificationBatchTest, QueuedNotificationsReduceToTheirLastMeaning) {
  struct Case {
    const char* queued;  // +name arrival, -name removal
    std::vector<std::string> removed, arrived;
  };
  const Case cases[] = {
      {"+a", {}, {"a"}},
      {"-a", {"a"}, {}},
      {"-a +a", {"a"}, {"a"}},          // replugged: the old record goes, the device is looked for
      {"+a -a", {"a"}, {}},             // gone again before it was handled
      {"-a +a -a +a +a", {"a"}, {"a"}},
      {"-a -b +b +a -a", {"a", "b"}, {"b"}},
  };
  for (const Case& k : cases) {
    NotificationBatch batch;
    std::istringstream in(k.queued);
    for (std::string word; in >> word;) batch.Add(word.substr(1), word[0] == '+');
    EXPECT_EQ(batch.removed, k.removed) << k.queued;
    EXPECT_EQ(batch.arrived, k.arrived) << k.queued;
  }
}

INSTANTIATE_TEST_SUITE_P(Storms, StormTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Pauses" : "BackToBack") +
                                  (std::get<1>(info.param) ? "EndPlugged" : "EndUnplugged");
                         });

}  // namespace
}  // namespace vorn::testing
