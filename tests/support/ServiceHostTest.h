#pragma once
// Fixture for tests that run the service's process under the simulated SCM, with the
// simulated configuration manager and thread pool under it.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/service/ProcessEntry.h"
#include "platform/service_control.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/service_control_manager.h"
#include "platform/sim/thread_pool.h"
#include "tests/support/SimTest.h"

class ServiceHostTest : public SimTest {
 protected:
  sim::ServiceControlManager& scm() { return machine.Get<sim::ServiceControlManager>(); }
  sim::ConfigManager& cm() { return machine.Get<sim::ConfigManager>(); }
  sim::ThreadPool& pool() { return machine.Get<sim::ThreadPool>(); }

  // Starts the service's process and waits until it reports running.
  // A trace session started before (StartTrace) is sent to the provider again once the
  // process has registered it anew, as Windows enables a provider that registers while a
  // session wants it; events of the start itself are not recorded.
  void StartService() {
    scm().StartProcess(&ProcessEntry);
    ASSERT_TRUE(scm().WaitForState(platform::kServiceRunning));
    if (logger_) etw().SendControl(platform::kWmiEnableEvents, logger_);
  }
  void StartTracing() { logger_ = StartTrace(); }
  // Sends stop and waits for the process to end; returns the process's exit code.
  int StopService() {
    EXPECT_TRUE(scm().Control(platform::kServiceControlStop));
    return scm().WaitForExit();
  }

  std::size_t OpenInterfaceHandles() { return machine.handles().OpenCountOf<sim::InterfaceFile>(); }

  // Spins (yielding, never sleeping) until `done` holds; false after a real minute.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::uint64_t logger_ = 0;

  static std::wstring PrinterPath(const std::wstring& serial) {
    return L"\\\\?\\USB#VID_7C4E&PID_0300#" + serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  }
};
