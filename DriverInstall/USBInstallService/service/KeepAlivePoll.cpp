#include "DriverInstall/USBInstallService/service/KeepAlivePoll.h"

#include <algorithm>

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/time.h"
#include "platform/waits.h"

std::uint32_t KeepAlivePoll(void*) {
  auto& s = Service();
  // The running bit was set before the item was queued, so a stop that comes before the
  // item starts still waits for it; setting it here again could outlive that stop.
  while (s.pollState.load() & kPollRunning) {
    { std::shared_lock lock(DeviceTracking().deviceListLock); }
    if (TakeResyncRequest()) ResyncPresentPrinters();
    // The poll is what brings every later attempt: a printer left unbound gets its next pass
    // from here, whatever failed before.
    const std::uint32_t wait = std::min(kKeepAliveIntervalMs, RunDuePasses());
    if (!(s.pollState.load() & kPollRunning)) break;
    if (!s.pollWakeEvent || platform::WaitForSingleObject(s.pollWakeEvent, wait) == platform::kWaitFailed)
      platform::Sleep(wait);
  }
  // Set only after the call failed, so the stop never closes the event under it.
  if (!platform::SetEvent(s.pollDoneEvent)) s.pollState.fetch_or(kPollEnded);
  return 0;
}

bool EnsureKeepAlivePoll() {
  auto& s = Service();
  std::uint32_t idle = 0;
  // Only from "never ran, no stop": a poll that runs or a stop that has begun is left alone.
  if (!s.pollState.compare_exchange_strong(idle, kPollRunning)) return (idle & kPollRunning) != 0;
  if (platform::QueueUserWorkItem(&KeepAlivePoll, nullptr, platform::kWtExecuteLongFunction)) return true;
  s.pollState.fetch_and(~kPollRunning);
  return false;
}

void StopKeepAlivePoll() {
  auto& s = Service();
  const std::uint32_t before = s.pollState.fetch_or(kPollStopping);
  if (!(before & kPollRunning)) return;
  s.pollState.fetch_and(~kPollRunning);
  if (s.pollWakeEvent) platform::SetEvent(s.pollWakeEvent);
  // Woken by the poll's event; should the poll fail to set it, its ended bit tells at the next
  // look. A wait that fails tells nothing of the poll, which may be asleep still: the stop looks
  // again a poll's length later rather than go on without it.
  while (!(s.pollState.load() & kPollEnded)) {
    const std::uint32_t waited = platform::WaitForSingleObject(s.pollDoneEvent, kKeepAliveIntervalMs);
    if (waited == platform::kWaitObject0) break;
    if (waited != platform::kWaitTimeout) platform::Sleep(kKeepAliveIntervalMs);
  }
}
