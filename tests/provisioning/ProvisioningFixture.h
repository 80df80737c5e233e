#pragma once
// A simulated machine with COM initialised on the test thread and a WMI session open on
// "root\cimv2" and "root\default", made by the real session code.
#include <memory>
#include <string>

#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/com.h"
#include "platform/text.h"
#include "platform/sim/registry.h"
#include "platform/sim/spooler.h"
#include "platform/sim/wmi.h"
#include "tests/support/SimTest.h"

class ProvisioningTest : public SimTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::CoInitialize(), platform::kSOk);
    ASSERT_EQ(CreateWmiLocator(request.locator), platform::kSOk);
    ASSERT_EQ(ConnectWmiNamespace(kCimV2Namespace, *request.locator, request.printingServices), platform::kSOk);
    ASSERT_EQ(ConnectWmiNamespace(kDefaultNamespace, *request.locator, request.registryServices), platform::kSOk);
    request.ComInitialized = 1;
  }
  void TearDown() override {
    ReleaseWmiSession(request);
    SimTest::TearDown();
  }

  platform::WbemServices& printing() { return *request.printingServices; }
  platform::WbemServices& registry() { return *request.registryServices; }
  sim::Spooler& spooler() { return machine.Get<sim::Spooler>(); }
  sim::Registry& reg() { return machine.Get<sim::Registry>(); }
  sim::Wmi& wmi() { return machine.Get<sim::Wmi>(); }

  static std::wstring PortKey(const std::wstring& port) { return std::wstring(kTcpIpPortsKeyPath) + port; }
  // A port of the model's queue whose registry names `serial`, as a finished pass leaves it.
  void AddProvisionedPrinter(const std::wstring& queue, const std::wstring& port, const std::wstring& hostAddress,
                             const std::wstring& registeredSerial, const std::wstring& driver = kCardPrinterName) {
    spooler().AddPort({port, hostAddress});
    spooler().AddQueue({queue, port, driver});
    reg().CreateKey(PortKey(port));
    reg().SetString(PortKey(port), kPrinterInstanceNameValue, registeredSerial);
  }

  ProvisioningRequest request;
};
