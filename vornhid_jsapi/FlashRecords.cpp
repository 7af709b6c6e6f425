// The device settings kept at fixed flash addresses of a part: the qualified flag and the
// key and axis mode switching records of the Q47 and R36 models, moved four bytes a request.
#include <array>
#include <cstdint>
#include <string>

#include "AddonState.h"
#include "DeviceWords.h"
#include "Glue.h"
#include "JsFunctions.h"

namespace vorn::addon {

namespace {

constexpr int kQualifiedAddress = 0x191;
constexpr int kQualifiedByte = 1;
constexpr int kModeRecordAddress = 0x160;

constexpr size_t kGroupSize = 6;
constexpr const char* kGroupModes[] = {"h_mode", "v_mode"};
constexpr const char* kGroupSpeeds[] = {"h_speed_100", "v_speed_100"};

constexpr const char* kQ47Groups[] = {"right_up", "right_down", "mid_up", "mid_waist"};
constexpr size_t kQ47Size = 24;

constexpr const char* kR36Groups[] = {"up_side", "down_side"};
constexpr const char* kR36Bytes[] = {"dial_slice_mode", "mini_xy_mode", "Aligned1", "Aligned2"};
constexpr size_t kR36Size = 16;

template <size_t N>
using Record = std::array<uint8_t, N>;

// Reads the record word by word into a buffer of zeros. A failed read leaves its word at 0;
// the result is 0 when every read succeeded, else the first failure in address order.
template <size_t N>
int ReadRecord(const std::string& serial, Record<N>& record) {
  int first = 0;
  for (size_t offset = 0; offset < N; offset += 4) {
    const int result = TheHid->ReadFlash(serial, kModeRecordAddress + static_cast<int>(offset), record.data() + offset);
    if (first == 0) first = result;
  }
  return first;
}

// Writes every word, whatever the earlier writes gave.
template <size_t N>
void WriteRecord(const std::string& serial, const Record<N>& record) {
  for (size_t offset = 0; offset < N; offset += 4)
    TheHid->WriteFlash(serial, kModeRecordAddress + static_cast<int>(offset),
                       static_cast<int>(WordFromBytes(record.data() + offset)));
}

Napi::Object GroupToJs(Napi::Env env, const uint8_t* group) {
  Napi::Object object = Napi::Object::New(env);
  object.Set(kGroupModes[0], Napi::Number::New(env, group[0]));
  object.Set(kGroupModes[1], Napi::Number::New(env, group[1]));
  object.Set(kGroupSpeeds[0], Napi::Number::New(env, group[2] | group[3] << 8));
  object.Set(kGroupSpeeds[1], Napi::Number::New(env, group[4] | group[5] << 8));
  return object;
}

// An absent field reads as undefined and converts to 0.
void GroupFromJs(const Napi::Value& group, uint8_t* out) {
  out[0] = ToUint8(ObjectProperty(group, kGroupModes[0]));
  out[1] = ToUint8(ObjectProperty(group, kGroupModes[1]));
  const uint16_t h = ToUint16(ObjectProperty(group, kGroupSpeeds[0]));
  const uint16_t v = ToUint16(ObjectProperty(group, kGroupSpeeds[1]));
  out[2] = static_cast<uint8_t>(h);
  out[3] = static_cast<uint8_t>(h >> 8);
  out[4] = static_cast<uint8_t>(v);
  out[5] = static_cast<uint8_t>(v >> 8);
}

// The group objects of the settings, every one converted to an object first: undefined or
// null throws the host's TypeError before anything is written.
template <size_t N>
std::array<Napi::Object, N> GroupObjects(const Napi::Value& settings, const char* const (&names)[N]) {
  std::array<Napi::Object, N> groups;
  for (size_t i = 0; i < N; ++i) groups[i] = ObjectProperty(settings, names[i]).ToObject();
  return groups;
}

}  // namespace

// A failed read gives 0.
Napi::Value ReadIsQualified(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  uint8_t data[4] = {};
  TheHid->ReadFlash(ToUtf8String(info[0]), kQualifiedAddress, data);
  return Napi::Number::New(info.Env(), data[kQualifiedByte]);
}

// Read, modify, write: the other three bytes of the word belong to other data. A failed read
// writes nothing.
Napi::Value WriteIsQualified(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2, {Arg::String, Arg::Number});
  const std::string serial = ToUtf8String(info[0]);
  const uint8_t value = ToUint8(info[1]);
  uint8_t data[4] = {};
  if (TheHid->ReadFlash(serial, kQualifiedAddress, data) == 0) {
    data[kQualifiedByte] = value;
    TheHid->WriteFlash(serial, kQualifiedAddress, static_cast<int>(WordFromBytes(data)));
  }
  return info.Env().Undefined();
}

// The record as read, then "Error": words that failed read as 0, which looks like data.
Napi::Value ReadQ47KeyAxisModeSwitching(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  Record<kQ47Size> record{};
  const int result = ReadRecord(ToUtf8String(info[0]), record);
  Napi::Env env = info.Env();
  Napi::Object object = Napi::Object::New(env);
  for (size_t i = 0; i < std::size(kQ47Groups); ++i)
    object.Set(kQ47Groups[i], GroupToJs(env, record.data() + i * kGroupSize));
  object.Set("Error", Napi::Number::New(env, result));
  return object;
}

// The record is written whole; nothing is read first.
Napi::Value WriteQ47KeyAxisModeSwitching(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2, {Arg::String});
  const std::string serial = ToUtf8String(info[0]);
  const auto groups = GroupObjects(info[1], kQ47Groups);
  Record<kQ47Size> record{};
  for (size_t i = 0; i < groups.size(); ++i) GroupFromJs(groups[i], record.data() + i * kGroupSize);
  WriteRecord(serial, record);
  return info.Env().Undefined();
}

Napi::Value ReadR36KeyAxisModeSwitching(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  Record<kR36Size> record{};
  const int result = ReadRecord(ToUtf8String(info[0]), record);
  Napi::Env env = info.Env();
  Napi::Object object = Napi::Object::New(env);
  for (size_t i = 0; i < std::size(kR36Groups); ++i)
    object.Set(kR36Groups[i], GroupToJs(env, record.data() + i * kGroupSize));
  for (size_t i = 0; i < std::size(kR36Bytes); ++i)
    object.Set(kR36Bytes[i], Napi::Number::New(env, record[std::size(kR36Groups) * kGroupSize + i]));
  object.Set("Error", Napi::Number::New(env, result));
  return object;
}

Napi::Value WriteR36KeyAxisModeSwitching(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2, {Arg::String});
  const std::string serial = ToUtf8String(info[0]);
  const auto groups = GroupObjects(info[1], kR36Groups);
  Record<kR36Size> record{};
  for (size_t i = 0; i < groups.size(); ++i) GroupFromJs(groups[i], record.data() + i * kGroupSize);
  for (size_t i = 0; i < std::size(kR36Bytes); ++i)
    record[std::size(kR36Groups) * kGroupSize + i] = ToUint8(ObjectProperty(info[1], kR36Bytes[i]));
  WriteRecord(serial, record);
  return info.Env().Undefined();
}

}  // namespace vorn::addon
