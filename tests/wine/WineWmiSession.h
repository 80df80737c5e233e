#pragma once
// A WMI session on "root\cimv2" as a provisioning pass opens it, for Wine tests of the
// product's WMI functions. Mixed into a fixture: Open in SetUp, Close in TearDown.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/com.h"

struct WineWmiSession {
  void Open() {
    ASSERT_GE(platform::CoInitializeEx(platform::kCoinitMultithreaded), 0);
    request.ComInitialized = 1;
    ASSERT_GE(CreateWmiLocator(request.locator), 0);
    ASSERT_GE(ConnectWmiNamespace(kCimV2Namespace, *request.locator, request.printingServices), 0);
  }
  void Close() { ReleaseWmiSession(request); }
  ProvisioningRequest request;
};
