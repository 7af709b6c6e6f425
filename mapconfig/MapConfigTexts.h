// The texts of VornMapConfigLink, in UTF-8; stored as last-error texts in the ANSI code page.
// The spellings ("Infromation", missing "!") are the ones existing tools compare against.
#pragma once

namespace vorn::mapconfig::texts {

// ReadMapDocument compares File's version attribute with this text byte for byte, so a missing
// attribute, extra spacing or another version all fail with kBadVersion.
inline constexpr char kMappingFileVersion[] = "v1.0.0.1";

// path + kOpenFailed + the parser's error description (+ ": " + kTooLarge for a file over
// the size limit)
inline constexpr char kOpenFailed[] = "打开失败!";
// path + kSaveFailed + why: the system's error text, or kTooLarge and the size
inline constexpr char kSaveFailed[] = "保存失败!";
// No mapping file larger than this is read, so none is written.
inline constexpr char kTooLarge[] = "larger than 64 MiB, the most a mapping file may hold";

// Structure
inline constexpr char kNoRoot[] = "缺少Root节点或Root节点位置不对!";
// Returned when Root exists but its first child element is not Information; any other name, or no
// child, fails.
inline constexpr char kNoInformation[] = "缺少Information节点或Information节点位置不对!";
// File must be the first child element of Information; LocateFile checks only this far, so
// FindFileElement reports nothing past it.
inline constexpr char kNoFile[] = "缺少Information->File节点或者Information->File节点位置不对!";
inline constexpr char kBadVersion[] = "Information->File节点中版本与库版本不匹配!";
// GlobalArg must be the element directly after File.
inline constexpr char kNoGlobalArg[] =
    "缺少Information->GlobalArg节点或者Information->GlobalArg节点位置不对!";
// Devices must directly follow GlobalArg; elements after Devices inside Information are not
// visited.
inline constexpr char kNoDevices[] = "缺少Information->Devices节点或Information->Devices节点位置不对!";
// Returned both for an empty Devices and for a child of Devices with any other name.
inline constexpr char kNoDevice[] =
    "缺少Information->Devices->Device节点或Information->Devices->Device节点位置不对!";
// Mapping must be the element after Information within Root.
inline constexpr char kNoMapping[] = "缺少Mapping节点或Mapping节点位置不对!";
// Given when the run of Axis children of Mapping ends at anything other than Events, including at
// no element.
inline constexpr char kNoEvents[] = "缺少Mapping->Events节点或Mapping->Events节点位置不对!";
// An Events with no children is accepted; only a child not named Event gives this.
inline constexpr char kNoEvent[] = "缺少Mapping->Events->Event节点或Mapping->Events->Event节点位置不对!";
// In must be the first child element of each Event.
inline constexpr char kNoIn[] = "缺少Mapping->Events->Event->In节点或Mapping->Events->Event->In节点位置不对!";
// Also given when In has no child element at all; the note then says none was found.
inline constexpr char kBadTrigger[] =
    "Mapping->Events->Event->In节点中缺少触发条件或触发条件不是Axis,Button或Cap!";
// If must follow In directly, even when it holds no conditions.
inline constexpr char kNoIf[] = "缺少Mapping->Events->Event->If节点或Mapping->Events->Event->If节点位置不对!";
// An empty If is accepted; each child present must be Axis, Button or Cap.
inline constexpr char kBadCondition[] = "Mapping->Events->Event->If节点中条件不是Axis,Button或Cap!";
// Out must follow If directly.
inline constexpr char kNoOut[] = "缺少Mapping->Events->Event->Out节点或Mapping->Events->Event->Out节点位置不对!";
// Given for an Out with no children and for a child whose name no output kind has.
inline constexpr char kBadOutput[] =
    "Mapping->Events->Event->Out节点中缺少触发条件或触发条件不是Axis,Button,Cap,Key或Mouse!";

// GlobalArg
inline constexpr char kCharGenrate[] = "Infromation->GlobalArg的char_genrate异常!";
// keyboard_layout is read with RequiredText, so a missing or empty value gives this.
inline constexpr char kKeyboardLayout[] = "Infromation->GlobalArg的keyboard_layout异常";
// Like the other numeric GlobalArg values, pulse_duration is required: a missing attribute cannot
// be read and fails.
inline constexpr char kPulseDuration[] = "Infromation->GlobalArg的pulse_duration异常!";
inline constexpr char kMouseSensitivity[] = "Infromation->GlobalArg的mouse_sensitivity异常!";

// Device
inline constexpr char kDevicePath[] = "Infromation->Devices->Device的path异常!";
// Reported for the device_id attribute of a Device that is missing or not a whole number.
inline constexpr char kDeviceId[] = "Infromation->Devices->Device的device_index异常!";
// vid and pid are read only after path and device_id succeed, since Fields skips every read after
// a failure.
inline constexpr char kDeviceVid[] = "Infromation->Devices->Device的vid异常!";
inline constexpr char kDevicePid[] = "Infromation->Devices->Device的pid异常!";

// Mapping/Axis
inline constexpr char kAxisDeviceId[] = "Mapping->Axis的device_id异常";
// Given when device_id reads as a number but no Device declared it; the Devices section is read
// before any Axis map.
inline constexpr char kAxisDeviceMissing[] = "Mapping->Axis的device_id不存在";
// The Axis map attributes are read in the order of these texts, so the first failing one in that
// order is the one reported.
inline constexpr char kAxisIndex[] = "Mapping->Axis的index异常!";
inline constexpr char kAxisVIndex[] = "Mapping->Axis的v_index异常!";
inline constexpr char kAxisVDeviceId[] = "Mapping->Axis的v_device_id异常!";
// curve_type only has to be non-empty here; its value is not compared with any list.
inline constexpr char kAxisCurveType[] = "Mapping->Axis的curve_type异常!";
// is_reversed must be exactly "true" or "false", case included.
inline constexpr char kAxisIsReversed[] = "Mapping->Axis的is_reversed异常!";
// rotate_group is read unsigned; from rotate on, the values are read as signed ints.
inline constexpr char kAxisRotateGroup[] = "Mapping->Axis的rotate_group异常!";
inline constexpr char kAxisRotate[] = "Mapping->Axis的rotate异常!";
inline constexpr char kAxisLower[] = "Mapping->Axis的lower异常!";
inline constexpr char kAxisCenterLower[] = "Mapping->Axis的center_lower异常!";
inline constexpr char kAxisCenterUpper[] = "Mapping->Axis的center_upper异常!";
inline constexpr char kAxisUpper[] = "Mapping->Axis的upper异常!";
inline constexpr char kAxisZoom[] = "Mapping->Axis的zoom异常!";
inline constexpr char kAxisCurve[] = "Mapping->Axis的curve异常!";
inline constexpr char kAxisXPos[] = "Mapping->Axis的x_pos异常!";
inline constexpr char kAxisYPos[] = "Mapping->Axis的y_pos异常!";
// Given after all Axis maps are read, for the lowest rotate_group whose members are not exactly
// two with equal rotate.
inline constexpr char kRotationGroup[] = "Mapping->Axis的旋转分组异常!";

// The If logic
inline constexpr char kLogic[] = "Mapping->Events->Event->If的logic异常!";

// The texts of one input element of In or If. Unused entries are null.
struct InputTexts {
  // Used when device_id is missing or not a whole number.
  const char* device_id;
  // Used when device_id reads but no Device declares it.
  const char* device_missing;
  const char* index;
  // Used when the range attribute is missing or empty.
  const char* range;
  // Used when the number of range pieces is wrong, or when the pairs would exceed the file's
  // range-pair budget.
  const char* range_count;
  // Used when an If Button's state is neither "press" nor "release".
  const char* state;
};

// An Axis trigger's range must have exactly two pieces, MIN and MAX.
inline constexpr InputTexts kInAxis{
    "Mapping->Events->Event->In->Axis的device_id异常!",
    "Mapping->Events->Event->In->Axis的device_id不存在!",
    "Mapping->Events->Event->In->Axis的index异常!",
    "Mapping->Events->Event->In->Axis的range异常!",
    "Mapping->Events->Event->In->Axis的range数量异常!",
    nullptr};
// A Button trigger reads only device_id and index, so its null entries are never reached.
inline constexpr InputTexts kInButton{
    "Mapping->Events->Event->In->Button的device_id异常!",
    "Mapping->Events->Event->In->Button的device_id不存在!",
    "Mapping->Events->Event->In->Button的index异常!",
    nullptr, nullptr, nullptr};
inline constexpr InputTexts kInCap{
    "Mapping->Events->Event->In->Cap的device_id异常!",
    "Mapping->Events->Event->In->Cap的device_id不存在!",
    "Mapping->Events->Event->In->Cap的index异常!",
    "Mapping->Events->Event->In->Cap的range异常!",
    "Mapping->Events->Event->In->Cap的range数量异常!",
    nullptr};
// An If Axis or Cap range may hold any even number of pieces, read as MIN,MAX pairs.
inline constexpr InputTexts kIfAxis{
    "Mapping->Events->Event->If->Axis的device_id异常!",
    "Mapping->Events->Event->If->Axis的device_id不存在!",
    "Mapping->Events->Event->If->Axis的index异常!",
    "Mapping->Events->Event->If->Axis的range异常!",
    "Mapping->Events->Event->If->Axis的range数量异常!",
    nullptr};
// The only input kind with a state text; it has no range entries because a Button condition has no
// range.
inline constexpr InputTexts kIfButton{
    "Mapping->Events->Event->If->Button的device_id异常!",
    "Mapping->Events->Event->If->Button的device_id不存在!",
    "Mapping->Events->Event->If->Button的index异常!",
    nullptr, nullptr,
    "Mapping->Events->Event->If->Button的state异常!"};
inline constexpr InputTexts kIfCap{
    "Mapping->Events->Event->If->Cap的device_id异常!",
    "Mapping->Events->Event->If->Cap的device_id不存在!",
    "Mapping->Events->Event->If->Cap的index异常!",
    "Mapping->Events->Event->If->Cap的range异常!",
    "Mapping->Events->Event->If->Cap的range数量异常!",
    nullptr};

// Every output kind reports its initial_time and final_time with the Axis texts.
inline constexpr char kOutInitialTime[] = "Mapping->Events->Event->Out->Axis的initial_time异常!";
// OutputHead reads both times for every kind before order and delay, so their failures are
// reported first.
inline constexpr char kOutFinalTime[] = "Mapping->Events->Event->Out->Axis的final_time异常!";

// The texts of one output kind. Unused entries are null.
struct OutputTexts {
  // Each field is named after the attribute it reports on; the designated initializers below leave
  // every other entry null.
  const char* order = nullptr;
  const char* delay = nullptr;
  const char* v_index = nullptr;
  const char* v_device_id = nullptr;
  // Only Led refers to a declared device; device_missing goes with it through DeviceRef.
  const char* device_id = nullptr;
  const char* device_missing = nullptr;
  const char* index = nullptr;
  // v_name is read with RequiredText for Key and Mouse, so it must be non-empty.
  const char* v_name = nullptr;
  const char* v_usb_code = nullptr;
  // direction is checked only in the motion form and must be "+" or "-".
  const char* direction = nullptr;
  const char* initial_velocity = nullptr;
  const char* final_velocity = nullptr;
  const char* acceleration = nullptr;
  // target_val is one choice of the value form for Axis, Mouse and Led, but a plain required
  // unsigned for Cap.
  const char* target_val = nullptr;
  // way is required and non-empty for Button, Cap and Key; any such text is accepted.
  const char* way = nullptr;
  const char* value = nullptr;  // no form matches
};

// Axis outputs use the motion or the target form; a way attribute on them is not read.
inline constexpr OutputTexts kOutAxis{
    .order = "Mapping->Events->Event->Out->Axis的order异常!",
    .delay = "Mapping->Events->Event->Out->Axis的delay异常!",
    .v_index = "Mapping->Events->Event->Out->Axis的v_index异常!",
    .v_device_id = "Mapping->Events->Event->Out->Axis的v_device_id异常!",
    .direction = "Mapping->Events->Event->Out->Axis的direction异常!",
    .initial_velocity = "Mapping->Events->Event->Out->Axis的initial_velocity异常!",
    .final_velocity = "Mapping->Events->Event->Out->Axis的final_velocity异常!",
    .acceleration = "Mapping->Events->Event->Out->Axis的acceleration异常!",
    .target_val = "Mapping->Events->Event->Out->Axis的target_val异常!",
    .value = "Mapping->Events->Event->Out->Axis的值异常!"};
// Button outputs have no value form, so they have no motion texts.
inline constexpr OutputTexts kOutButton{
    .order = "Mapping->Events->Event->Out->Button的order异常!",
    .delay = "Mapping->Events->Event->Out->Button的delay异常!",
    .v_index = "Mapping->Events->Event->Out->Button的v_index异常!",
    .v_device_id = "Mapping->Events->Event->Out->Button的v_device_id异常!",
    .way = "Mapping->Events->Event->Out->Button的way异常!"};
inline constexpr OutputTexts kOutCap{
    .order = "Mapping->Events->Event->Out->Cap的order异常!",
    .delay = "Mapping->Events->Event->Out->Cap的delay异常!",
    .v_index = "Mapping->Events->Event->Out->Cap的v_index异常!",
    .v_device_id = "Mapping->Events->Event->Out->Cap的v_device_id异常!",
    .target_val = "Mapping->Events->Event->Out->Cap的target_val异常!",
    .way = "Mapping->Events->Event->Out->Cap的way异常!"};
// v_usb_code is a required unsigned, so a missing attribute fails.
inline constexpr OutputTexts kOutKey{
    .order = "Mapping->Events->Event->Out->Key的order异常!",
    .delay = "Mapping->Events->Event->Out->Key的delay异常!",
    .v_name = "Mapping->Events->Event->Out->Key的v_name异常!",
    .v_usb_code = "Mapping->Events->Event->Out->Key的v_usb_code异常!",
    .way = "Mapping->Events->Event->Out->Key的way异常!"};
// The mouse takes way as raw text within its value form, so there is no way text here; it has no
// vJoy target texts either.
inline constexpr OutputTexts kOutMouse{
    .order = "Mapping->Events->Event->Out->Mouse的order异常!",
    .delay = "Mapping->Events->Event->Out->Mouse的delay异常!",
    .v_name = "Mapping->Events->Event->Out->Mouse的v_name异常!",
    .direction = "Mapping->Events->Event->Out->Mouse的direction异常!",
    .initial_velocity = "Mapping->Events->Event->Out->Mouse的initial_velocity异常!",
    .final_velocity = "Mapping->Events->Event->Out->Mouse的final_velocity异常!",
    .acceleration = "Mapping->Events->Event->Out->Mouse的acceleration异常!",
    .target_val = "Mapping->Events->Event->Out->Mouse的target_val异常!",
    .value = "Mapping->Events->Event->Out->Mouse的值异常!"};
// The only output kind that names a declared input device through device_id.
inline constexpr OutputTexts kOutLed{
    .order = "Mapping->Events->Event->Out->Led的order异常!",
    .delay = "Mapping->Events->Event->Out->Led的delay异常!",
    .device_id = "Mapping->Events->Event->Out->Led的device_id异常!",
    .device_missing = "Mapping->Events->Event->Out->Led的device_id不存在!",
    .index = "Mapping->Events->Event->Out->Led的index异常!",
    .direction = "Mapping->Events->Event->Out->Led的direction异常!",
    .initial_velocity = "Mapping->Events->Event->Out->Led的initial_velocity异常!",
    .final_velocity = "Mapping->Events->Event->Out->Led的final_velocity异常!",
    .acceleration = "Mapping->Events->Event->Out->Led的acceleration异常!",
    .target_val = "Mapping->Events->Event->Out->Led的target_val异常!",
    .value = "Mapping->Events->Event->Out->Led的值异常!"};

// Writer
inline constexpr char kSaveKeyboardLayout[] = "Infromation->GlobalArg->keyboard_layout不能为空!";
inline constexpr char kSaveNoDevice[] = "Infromation->Devices->Device数量不能为0!";
inline constexpr char kSaveNoRange[] = "Mapping->Events->Event->If->Axis->range数量不能为0!";
inline constexpr char kSaveMouseWay[] = "Mapping->Events->Event->Out->Mouse不能为空";

}  // namespace vorn::mapconfig::texts
