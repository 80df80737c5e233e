#pragma once
// A test's own subscription to the USB device interface class, registered as the service
// registers its own.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "platform/config_manager.h"

// The registration's handle; the expectation reports a refused registration.
inline platform::CmNotification SubscribeToUsbInterfaces(void* context, platform::CmNotifyCallback callback) {
  platform::CmNotifyFilter filter;
  filter.cbSize = platform::kCmNotifyFilterSize;
  filter.filterType = platform::kCmNotifyFilterTypeDeviceInterface;
  filter.interfaceClass = kGuidDevinterfaceUsbDevice;
  platform::CmNotification h = nullptr;
  EXPECT_EQ(platform::CM_Register_Notification(filter, context, callback, &h), platform::kCrSuccess);
  return h;
}
