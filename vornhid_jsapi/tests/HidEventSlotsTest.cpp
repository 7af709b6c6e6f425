#include "HidEventSlots.h"

#include <cstring>

#include <gtest/gtest.h>

namespace vorn::addon {
namespace {

constexpr uint32_t kVendor = 0x1A2B;

HwPartMap PartsOf(const std::string& path, std::initializer_list<uint32_t> types) {
  HwPartMap parts;
  for (uint32_t type : types) parts[path][type].type = type;
  return parts;
}

HwDeviceMap DeviceOf(const std::string& path, uint32_t vid) {
  HwDeviceMap devices;
  devices[path].path = path;
  devices[path].vid = vid;
  return devices;
}

DIJOYSTATE2 StateWithX(int32_t x) {
  DIJOYSTATE2 s;
  std::memset(&s, 0, sizeof s);
  s.lX = x;
  return s;
}

TEST(HidEventSlotsTest, ReportsAreDeduplicatedRequestedAndDroppedWithTheirDevice) {
  HidEventSlots slots;
  slots.StorePartMap(PartsOf("b", {kPartTypeBE10}));
  EXPECT_TRUE(slots.StoreReport("b", {1, 2, 3}));
  EXPECT_TRUE(slots.StoreReport("a", {1, 9}));  // no parts known: held, never delivered
  auto taken = slots.TakeReports();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].path, "b");
  EXPECT_EQ(taken[0].part_types, std::set<uint32_t>{kPartTypeBE10});
  EXPECT_TRUE(slots.TakeReports().empty());

  EXPECT_FALSE(slots.StoreReport("b", {1, 2, 3}));  // same bytes
  EXPECT_TRUE(slots.StoreReport("b", {1, 2, 3, 0}));  // same prefix, other length
  EXPECT_EQ(slots.TakeReports().size(), 1u);
  EXPECT_TRUE(slots.RequestReport("b"));
  EXPECT_FALSE(slots.RequestReport("nobody"));
  EXPECT_EQ(slots.TakeReports().size(), 1u);

  // The device leaves the part map: its slot goes, so its first report after coming back is
  // delivered even with the old bytes.
  slots.StorePartMap({});
  slots.StorePartMap(PartsOf("b", {kPartTypeBE10}));
  EXPECT_FALSE(slots.RequestReport("b"));
  EXPECT_TRUE(slots.StoreReport("b", {1, 2, 3, 0}));
  EXPECT_EQ(slots.TakeReports().size(), 1u);
}

TEST(HidEventSlotsTest, UnchangedStatesPassOncePerSecondOnlyForTheMaker) {
  HidEventSlots slots;
  const DIJOYSTATE2 s = StateWithX(100);
  EXPECT_FALSE(slots.StoreInputData("p", s, 0, kVendor));  // no device map yet
  HwDeviceMap devices = DeviceOf("p", kVendor);
  devices.merge(DeviceOf("vjoy", 0x1234));
  slots.StoreDeviceMap(devices);
  EXPECT_FALSE(slots.StoreInputData("vjoy", s, 0, kVendor));
  EXPECT_FALSE(slots.StoreInputData("unknown", s, 0, kVendor));

  const uint32_t t0 = 0xFFFFFF00u;  // the clock wraps within the second
  EXPECT_TRUE(slots.StoreInputData("p", s, t0, kVendor));
  EXPECT_FALSE(slots.StoreInputData("p", s, t0 + 10, kVendor));
  EXPECT_FALSE(slots.StoreInputData("p", s, t0 + 1000, kVendor));  // exactly 1000 ms: still dropped
  EXPECT_TRUE(slots.StoreInputData("p", StateWithX(101), t0 + 1000, kVendor));  // changed: always
  EXPECT_FALSE(slots.StoreInputData("p", StateWithX(101), t0 + 2000, kVendor));
  EXPECT_TRUE(slots.StoreInputData("p", StateWithX(101), t0 + 2001, kVendor));

  auto events = slots.TakeInputData();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].state.lX, 100);
  EXPECT_EQ(events[2].state.lX, 101);
  EXPECT_TRUE(slots.TakeInputData().empty());
}

TEST(HidEventSlotsTest, ReportsDecodeByPartType) {
  std::vector<uint8_t> stick = {1, 0x05, 0, 0, 0x10, 3, 0x34, 0x12, 0xFF, 0xFF, 0, 0x80};
  auto both = DecodeReport(stick, {kPartTypeBE01, kPartTypeBE10, kPartTypeBE03});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->keys, (std::vector<std::string>{"48641", "48656"}));
  ASSERT_EQ(both->fields.size(), 33u);
  EXPECT_EQ(both->fields[0].name, "button0");
  EXPECT_EQ(both->fields[0].value, 1u);
  EXPECT_EQ(both->fields[1].value, 0u);
  EXPECT_EQ(both->fields[2].value, 1u);
  EXPECT_EQ(both->fields[28].name, "button28");
  EXPECT_EQ(both->fields[28].value, 1u);  // bit 28: byte 4, 0x10
  EXPECT_EQ(both->fields[29].name, "hat");
  EXPECT_EQ(both->fields[29].value, 3u);
  EXPECT_EQ(both->fields[30].value, 0x1234u);
  EXPECT_EQ(both->fields[31].value, 0xFFFFu);
  EXPECT_EQ(both->fields[32].name, "axis_rz");
  EXPECT_EQ(both->fields[32].value, 0x8000u);

  auto axes = DecodeReport({1, 1, 0, 2, 0, 3, 0}, {kPartTypeBE10, kPartTypeBE03});
  ASSERT_TRUE(axes);
  EXPECT_EQ(axes->keys, std::vector<std::string>{"48656"});
  ASSERT_EQ(axes->fields.size(), 3u);
  EXPECT_EQ(axes->fields[2].name, "axis_rz");
  EXPECT_EQ(axes->fields[2].value, 3u);

  std::vector<uint8_t> throttle(13, 0);
  throttle[8] = 0x01;  // bit 56
  throttle[11] = 0x22;
  auto buttons = DecodeReport(throttle, {kPartTypeBE03});
  ASSERT_TRUE(buttons);
  EXPECT_EQ(buttons->keys, std::vector<std::string>{"48643"});
  ASSERT_EQ(buttons->fields.size(), 59u);
  EXPECT_EQ(buttons->fields[56].value, 1u);
  EXPECT_EQ(buttons->fields[58].name, "axis_ry");
  EXPECT_EQ(buttons->fields[58].value, 0x22u);

  EXPECT_FALSE(DecodeReport(stick, {kPartTypeBE01}));
  EXPECT_FALSE(DecodeReport(stick, {}));
  // Shorter than the layout: nothing, and nothing read past the end.
  EXPECT_FALSE(DecodeReport(std::vector<uint8_t>(stick.begin(), stick.end() - 1), {kPartTypeBE01, kPartTypeBE10}));
  EXPECT_FALSE(DecodeReport({1, 1, 0, 2, 0, 3}, {kPartTypeBE10}));
  EXPECT_FALSE(DecodeReport(std::vector<uint8_t>(12, 0), {kPartTypeBE03}));
}

}  // namespace
}  // namespace vorn::addon
