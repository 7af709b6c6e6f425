// The texts of VornCLS, byte for byte: its messages, the channel-key stem and the names it
// looks up in the parameter map. Messages in UTF-8; stored as last-error texts in the ANSI
// code page.
#pragma once

namespace vorn::cls::texts {

// Followed by the path as given and kFileOpenFailedEnd.
inline constexpr char kFileOpenFailed[] = "The file open failed! [";
inline constexpr char kFileOpenFailedEnd[] = "]";
// Followed by the channel number, a blank, the parameter name and kParamNotMappedEnd.
inline constexpr char kParamNotMapped[] = "The parameter map has no valid address! [channel ";
inline constexpr char kParamNotMappedEnd[] = "]";
// Followed by the channel number and kNoSuchChannelEnd.
inline constexpr char kNoSuchChannel[] = "The channel does not exist! [";
inline constexpr char kNoSuchChannelEnd[] = "]";

// A channel's key in the parameter map: this stem, then the channel number plus 1.
inline constexpr char kChannelKeyStem[] = "通道";
inline constexpr char kDescriptorName[] = "name";
inline constexpr char kDescriptorOffset[] = "Offset";

// Parameter names.
inline constexpr char kChannelEnable[] = "channelEnable";
inline constexpr char kMode[] = "mode";
inline constexpr char kStartPositioning[] = "start_positioning";
inline constexpr char kPositioningState[] = "stm";
inline constexpr char kDampCoef[] = "dampCoef";
inline constexpr char kInertiaRatio[] = "inertiaRatio";
inline constexpr char kLowGapRatio[] = "positionCaliLowGapRatio";
inline constexpr char kHighGapRatio[] = "positionCaliHighGapRatio";
inline constexpr char kTargetTorque[] = "targetTorqueOfReportUnit";
inline constexpr char kTargetPosition[] = "targetPositionOfReportUnit";
inline constexpr char kErrorCode[] = "errorCode";

}  // namespace vorn::cls::texts
