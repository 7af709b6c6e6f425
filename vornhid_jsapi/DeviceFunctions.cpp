// The JavaScript functions that command the devices through VornHID.
#include "AddonState.h"
#include "Glue.h"
#include "JsFunctions.h"

namespace vorn::addon {

// Opening drops every callback stored in the library: the application registers its event
// functions again afterwards. From here on the VornHID channels keep the loop alive.
Napi::Value OpenDevices(const Napi::CallbackInfo& info) {
  TheHid->OpenDevices();
  KeepHidChannelsAlive(true);
  return info.Env().Undefined();
}

Napi::Value CloseDevices(const Napi::CallbackInfo& info) {
  TheHid->CloseDevices();
  KeepHidChannelsAlive(false);
  return info.Env().Undefined();
}

}  // namespace vorn::addon
