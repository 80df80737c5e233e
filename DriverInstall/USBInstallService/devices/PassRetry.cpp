#include "DriverInstall/USBInstallService/devices/PassRetry.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"
#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "platform/last_error.h"
#include "platform/synch.h"
#include "platform/text.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"

namespace {

struct Series {
  std::wstring path;
  std::wstring serial;
  std::uint64_t arrivalTickMs = 0;  // the arrival's, for the time to a ready queue
  platform::UniqueHandle cancel;  // set to end the series before its next attempt
  platform::UniqueHandle done;    // set by the work item when the stop frees the series
  bool cancelled = false;         // under the lock; read after each wait
  bool stopWaits = false;         // under the lock: the stop frees the series, not its item
};

struct RetryState {
  // Held only for a few steps, never across a wait or a pass.
  platform::SrwLock lock;
  bool accepting = true;
  std::vector<Series*> series;  // every series whose work item has not ended
};

RetryState& State() {
  static RetryState state;
  return state;
}

// The series leaves the list; its item frees it unless the stop has claimed it.
void EndSeries(Series* series) {
  auto& s = State();
  bool stopWaits = false;
  {
    std::lock_guard lock(s.lock);
    std::erase(s.series, series);
    stopWaits = series->stopWaits;
  }
  if (!stopWaits) {
    delete series;
    return;
  }
  // The stop frees it once this is set; nothing of it is touched after. The stop waits for
  // this without a time limit, so a set that fails is tried again.
  const platform::Handle done = series->done.get();
  for (int tries = 0; tries < 3 && !platform::SetEvent(done); ++tries) {
  }
}

bool Cancelled(Series* series) {
  std::lock_guard lock(State().lock);
  return series->cancelled;
}

std::uint32_t SeriesWork(void* context) {
  auto* series = static_cast<Series*>(context);
  int attempt = 0;
  for (const unsigned delay : kPassRetryDelaysMs) {
    ++attempt;
    TRACE_EVENT(Device, 41, series->serial, delay, attempt);
    const std::uint32_t waited = platform::WaitForSingleObject(series->cancel.get(), delay);
    if (waited == platform::kWaitObject0 || (waited == platform::kWaitTimeout && Cancelled(series))) {
      TRACE_EVENT(Device, 42, series->serial);
      break;
    }
    if (waited != platform::kWaitTimeout) {
      TRACE_EVENT(Device, 43, series->serial, "the wait for the next attempt failed");
      break;
    }
    // Everything the pass lets through stops inside it: none reaches the pool.
    PassOutcome outcome{series->arrivalTickMs};
    if (ProvisionDevice(series->path, attempt, &outcome)) break;
    if (Cancelled(series)) {  // removed or stopping meanwhile: nothing more to say or try
      TRACE_EVENT(Device, 42, series->serial);
      break;
    }
    if (attempt < static_cast<int>(std::size(kPassRetryDelaysMs)))
      eventlog::PassWillBeRetried(series->serial, outcome.failedStep, outcome.error,
                                  kPassRetryDelaysMs[attempt] / 1000);
    else
      eventlog::PrinterGivenUp(series->serial, attempt + 1, outcome.failedStep, outcome.error);
  }
  EndSeries(series);
  return 0;
}

}  // namespace

void StartPassRetries() {
  std::lock_guard lock(State().lock);
  State().accepting = true;
}

void SchedulePassRetries(const std::wstring& path, const std::wstring& serial, const PassOutcome& first) {
  // Without a serial number nothing ties a port to the printer: each attempt would make one more.
  if (serial.empty()) {
    TRACE_EVENT(Device, 43, serial, "it has no serial number");
    eventlog::PrinterGivenUp(serial, 1, first.failedStep, first.error);
    return;
  }
  if (serial.size() > kMaxPortHostAddressLength) {
    TRACE_EVENT(Device, 43, serial, "its serial number is longer than a port's host address can hold");
    eventlog::PrinterGivenUp(serial, 1, first.failedStep, first.error);
    return;
  }
  auto* series = new Series{path, serial, first.arrivalTickMs, {}, {}};
  series->cancel.reset(platform::CreateEvent(true, false));
  if (series->cancel) series->done.reset(platform::CreateEvent(true, false));
  if (!series->cancel || !series->done) {
    TRACE_EVENT(Device, 44, serial, platform::GetLastError());
    delete series;
    return;
  }
  auto& s = State();
  {
    std::lock_guard lock(s.lock);
    if (!s.accepting) {
      delete series;
      return;
    }
    s.series.push_back(series);
  }
  eventlog::PassWillBeRetried(serial, first.failedStep, first.error, kPassRetryDelaysMs[0] / 1000);
  if (!platform::QueueUserWorkItem(&SeriesWork, series, platform::kWtExecuteLongFunction)) {
    TRACE_EVENT(Device, 44, serial, platform::GetLastError());
    EndSeries(series);
  }
}

void CancelPassRetries(const std::wstring& path) {
  auto& s = State();
  std::lock_guard lock(s.lock);
  for (Series* series : s.series)
    if (!series->cancelled && platform::EqualsIgnoreCase(series->path, path)) {
      series->cancelled = true;
      platform::SetEvent(series->cancel.get());
    }
}

void StopPassRetries() {
  auto& s = State();
  std::vector<Series*> claimed;
  {
    std::lock_guard lock(s.lock);
    s.accepting = false;
    claimed = s.series;
    for (Series* series : claimed) {
      series->stopWaits = true;
      series->cancelled = true;
      platform::SetEvent(series->cancel.get());
    }
  }
  for (Series* series : claimed) {
    // A wait that fails is asked again; if it never succeeds the series is left, not freed
    // under a work item that may still use it.
    bool ended = false;
    for (int tries = 0; tries < 3 && !ended; ++tries)
      ended = platform::WaitForSingleObject(series->done.get(), platform::kInfinite) == platform::kWaitObject0;
    if (ended) delete series;
  }
}
