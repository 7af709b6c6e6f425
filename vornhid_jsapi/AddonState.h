// The add-on's process-wide state: the library objects obtained when it is loaded, the five
// locks and the nine event channels. Built during the add-on's static initialisation and
// never destroyed, so that library threads still firing while the process ends find them.
#pragma once
#include <mutex>
#include <type_traits>

#include "EventChannel.h"
#include "MapConfig.h"
#include "VornCLS.h"
#include "VornFactoryTest.h"
#include "VornHID.h"
#include "VornMapLink.h"
#include "VornMonitor.h"
#include "VornVirtualDeviceConfig.h"

namespace vorn::addon {

// The library objects, in the order they are obtained. The libraries keep ownership.
extern VornMapLink* const TheMapLink;
extern VornVirtualDeviceConfig* const TheVirtualDeviceConfig;
extern VornHID* const TheHid;
extern MapConfig* const TheMapConfig;
extern VornFactoryTest* const TheFactoryTest;
extern VornCLS* const TheCls;
extern VornMonitor* const TheMonitor;

// HidEventLock guards the pending data of the five VornHID channels; each service channel
// has its own lock. A lock is held only to store or take out pending data: never while
// JavaScript runs or a library operation is called, so the order is always library lock
// first, then one of these.
// They are constant-initialised and trivially destructible: usable from the first static
// initialiser to the last instruction of the process.
extern std::mutex HidEventLock;
extern std::mutex MapperLogLock;
extern std::mutex ClsPartChangeLock;
extern std::mutex ClsDeviceChangeLock;
extern std::mutex MonitorChangeLock;
static_assert(std::is_trivially_destructible_v<std::mutex>, "the locks outlive every library thread");

// The VornHID channels (HidChannels.cpp).
extern EventChannel PartChangeChannel;
extern EventChannel DeviceChangeChannel;
extern EventChannel DataChannel;
extern EventChannel InputDataChannel;
extern EventChannel UpdateProgressChannel;
// The service channels; their deliveries come with their libraries' functions.
extern EventChannel MapperLogChannel;  // MapperLogChannel.cpp
extern EventChannel ClsPartChangeChannel;
extern EventChannel ClsDeviceChangeChannel;
extern EventChannel MonitorChangeChannel;

// Whether the VornHID channels keep the event loop alive: from OpenDevices to CloseDevices.
void KeepHidChannelsAlive(bool on);
// Whether the CLS channels keep the event loop alive: from CLS_OpenDevices to CLS_CloseDevices.
void KeepClsChannelsAlive(bool on);

}  // namespace vorn::addon
