#include "DriverInstall/USBInstallService/service/StopSequence.h"

#include <atomic>

#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "DriverInstall/USBInstallService/service/ServiceState.h"
#include "DriverInstall/USBInstallService/service/ServiceStatus.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"
#include "platform/time.h"
#include "platform/waits.h"

void OnStopEventSignalled(void* context, std::uint8_t) {
  // Not on the wait thread: the stop waits for other threads for a while. A pool that cannot
  // take the item gets no second chance, so the stop then runs here rather than never.
  if (!platform::QueueUserWorkItem(&StopWorkItem, context, platform::kWtExecuteDefault)) StopWorkItem(context);
}

std::uint32_t StopWorkItem(void*) {
  // A start that failed with a stop control already under way stops with its own error.
  StopService(Service().startError.load());
  return 0;
}

bool BeginStop() { return !Service().stopBegun.exchange(true); }

namespace {

// Keeps the SCM informed while the stop waits: a stop-pending report with a new check point
// every interval until `end` is set. No other report is made meanwhile, so the check points
// rise. One record per process (the stop runs once), so an item that starts late never finds
// it freed.
struct StopProgress {
  enum : int { kQueued, kRunning, kEnded, kCancelled };
  platform::UniqueHandle end;
  platform::UniqueHandle done;
  std::atomic<std::uint32_t> exitCode{0};
  std::atomic<int> state{kQueued};
  std::atomic<bool> finish{false};
};

StopProgress& Progress() {
  static StopProgress progress;
  return progress;
}

std::uint32_t ReportStopProgress(void*) {
  auto& p = Progress();
  // Cancelled before it ran: the stop has gone on without it, its events are not its own.
  if (int queued = StopProgress::kQueued; !p.state.compare_exchange_strong(queued, StopProgress::kRunning)) return 0;
  while (platform::WaitForSingleObject(p.end.get(), kStopCheckPointIntervalMs) == platform::kWaitTimeout &&
         !p.finish.load())
    ReportServiceStatus(platform::kServiceStopPending, p.exitCode.load());
  platform::SetEvent(p.done.get());
  // The last touch of the record; the events are the stop's to close from here on.
  p.state.store(StopProgress::kEnded);
  return 0;
}

// Starts the reports; false when they cannot run, and the stop goes on without them.
bool StartStopProgress(std::uint32_t exitCode) {
  auto& p = Progress();
  p.exitCode = exitCode;
  p.state = StopProgress::kQueued;
  p.finish = false;
  p.end.reset(platform::CreateEvent(true, false));
  p.done.reset(platform::CreateEvent(true, false));
  if (p.end && p.done &&
      platform::QueueUserWorkItem(&ReportStopProgress, nullptr, platform::kWtExecuteLongFunction))
    return true;
  p.end.reset();
  p.done.reset();
  return false;
}

// Ends the reports before the stopped state: an item not yet started never will report; a
// running one is told to end (by its event, or at its next look at `finish` should the event
// fail) and does so at once, as it only waits and reports. Its events are closed only when it
// is done with them.
void EndStopProgress() {
  auto& p = Progress();
  p.finish = true;
  // A queued item normally starts at once: give it the chance, so that it is ended the one way
  // rather than two; one the pool has not started within an interval is cancelled.
  const std::uint64_t since = platform::GetTickCount64();
  while (p.state.load() == StopProgress::kQueued && platform::GetTickCount64() - since < kStopCheckPointIntervalMs)
    platform::Sleep(0);
  if (int queued = StopProgress::kQueued; !p.state.compare_exchange_strong(queued, StopProgress::kCancelled)) {
    platform::SetEvent(p.end.get());
    // Always one wait, whether or not the item has ended already: the calls a stop makes then
    // do not depend on which of the two threads ran first. A wait that fails or runs out only
    // means looking again.
    bool signalled = platform::WaitForSingleObject(p.done.get(), kStopCheckPointIntervalMs) == platform::kWaitObject0;
    while (p.state.load() != StopProgress::kEnded) {
      if (signalled)
        platform::Sleep(0);  // it has set its event; its last store follows at once
      else
        signalled = platform::WaitForSingleObject(p.done.get(), kStopCheckPointIntervalMs) == platform::kWaitObject0;
    }
  }
  p.end.reset();
  p.done.reset();
}

}  // namespace

void StopService(std::uint32_t exitCode) {
  auto& s = Service();
  if (!s.statusHandle) return;
  ReportServiceStatus(platform::kServiceStopPending, exitCode);
  const bool reporting = StartStopProgress(exitCode);
  if (s.pollState.load() & kPollRunning) {
    s.pollState.fetch_and(~kPollRunning);
    // Woken by the poll's event; should the poll fail to set it, its ended bit tells at the next
    // look. A wait that fails tells nothing of the poll, which may be asleep still: the stop looks
    // again a poll's length later rather than go on without it.
    while (!(s.pollState.load() & kPollEnded)) {
      const std::uint32_t waited = platform::WaitForSingleObject(s.pollDoneEvent, kKeepAliveIntervalMs);
      if (waited == platform::kWaitObject0) break;
      if (waited != platform::kWaitTimeout) platform::Sleep(kKeepAliveIntervalMs);
    }
  }
  StopDeviceTracking();
  if (s.stopWait) platform::UnregisterWait(s.stopWait);
  if (s.stopEvent) platform::CloseHandle(s.stopEvent);
  if (s.pollDoneEvent) platform::CloseHandle(s.pollDoneEvent);
  if (reporting) EndStopProgress();
  ReportServiceStatus(platform::kServiceStopped, exitCode);
}
