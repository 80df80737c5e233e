#pragma once
// Fixture for tests that run the service's process under the simulated SCM, with the
// simulated configuration manager and thread pool under it.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"
#include "DriverInstall/USBInstallService/service/ProcessEntry.h"
#include "platform/service_control.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/service_control_manager.h"
#include "platform/sim/thread_pool.h"
#include "tests/support/BoundedWait.h"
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
    const std::size_t before = scm().Reports().size();
    scm().StartProcess(&ProcessEntry);
    bool running = false;
    WaitUntil("the service to report running, or its process to end", [&] {
      const auto reports = scm().Reports();
      for (std::size_t i = before; i < reports.size(); ++i)
        running = running || reports[i].status.currentState == platform::kServiceRunning;
      return running || !scm().ProcessRunning();
    });
    ASSERT_TRUE(running) << "the start failed";
    if (logger_) etw().SendControl(platform::kWmiEnableEvents, logger_);
    // The start queues the passes of the printers attached at the start after its running
    // report, on its own thread: until it has returned, no pass running proves none is due.
    // Each of those passes ends once; a printer they leave unbound gets later attempts, which
    // are not waited for.
    WaitUntil("the service main function to return", [&] { return scm().ServiceMainReturned() || !scm().ProcessRunning(); });
    const void* pass = reinterpret_cast<const void*>(&ProvisionPassWork);
    const int queued = pool().CountsOf(pass).queued;
    WaitUntil("the passes of the printers attached at the start to end", [&] {
      const auto counts = pool().CountsOf(pass);
      return counts.finished + counts.ended >= queued;
    });
  }
  // Waits until no provisioning pass is queued or running (later attempts set for a time
  // are not waited for).
  void WaitForPasses(const std::string& what) {
    WaitUntil(what, [&] { return RunningPassCount() == 0; });
  }
  void StartTracing() { logger_ = StartTrace(); }
  // Sends stop and waits for the process to end; returns the process's exit code.
  int StopService() {
    EXPECT_TRUE(scm().Control(platform::kServiceControlStop));
    return WaitForExit();
  }
  // Waits for the service's process to end; returns its exit code.
  int WaitForExit() {
    WaitUntil("the service's process to end", [&] { return !scm().ProcessRunning(); });
    return scm().WaitForExit();
  }
  // Waits until the service has reported `state` (in this run of its process).
  void WaitForState(std::uint32_t state, const std::string& what, testsupport::WaitLimits limits = {}) {
    WaitUntil(what, [&] {
      const auto reports = scm().Reports();
      for (const auto& r : reports)
        if (r.run == reports.back().run && r.status.currentState == state) return true;
      return false;
    }, limits);
  }

  std::size_t OpenInterfaceHandles() { return machine.handles().OpenCountOf<sim::InterfaceFile>(); }

  // Spins (yielding, never sleeping) until `done` holds; a stuck service fails the test
  // within seconds, naming `what` (see BoundedWait.h).
  void WaitUntil(const std::string& what, const std::function<bool()>& done,
                 testsupport::WaitLimits limits = {}) {
    testsupport::WaitFor(machine.clock(), what, done, limits);
  }
  // Waits until the future of an asynchronous notification (ArriveAsync, DeviceEventAsync)
  // is ready: the service's callback has returned.
  void WaitForCallback(const std::shared_future<void>& callback, const std::string& what) {
    WaitUntil(what, [&] { return callback.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }

  // Plug and Play events, each delivered on a notification thread of its own; these return
  // when the service's callbacks have, and a callback that never returns fails the test.
  void Arrive(const std::wstring& path) {
    WaitForCallback(cm().ArriveAsync(kGuidDevinterfaceUsbDevice, path), "the arrival's callback to return");
    WaitForPasses("the arrival's pass to end");
  }
  void Remove(const std::wstring& path) {
    WaitForCallback(cm().RemoveAsync(kGuidDevinterfaceUsbDevice, path), "the interface removal's callback to return");
  }
  void DeviceEvent(const std::wstring& path, std::uint32_t action) {
    WaitForCallback(cm().DeviceEventAsync(path, action),
                    "the callback of device event " + std::to_string(action) + " to return");
  }

  std::uint64_t logger_ = 0;

  static std::wstring PrinterPath(const std::wstring& serial) {
    return L"\\\\?\\USB#VID_7C4E&PID_0300#" + serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  }
};
