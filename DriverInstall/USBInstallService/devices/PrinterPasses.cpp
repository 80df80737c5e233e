#include "DriverInstall/USBInstallService/devices/PrinterPasses.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"
#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/process_state.h"
#include "platform/synch.h"
#include "platform/text.h"
#include "platform/thread_pool.h"
#include "platform/time.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"

namespace {

constexpr std::uint64_t kNever = ~std::uint64_t{0};
constexpr std::uint32_t kNoneDue = 0xFFFFFFFFu;
// When no event can tell the stop that a pass ended, it looks this often.
constexpr std::uint32_t kStopLookMs = 250;
// A pass the pool could not take is queued again this much later.
constexpr std::uint32_t kRequeueDelayMs = 2000;

struct PrinterRecord {
  std::wstring path;
  std::wstring serial;
  std::uint64_t attachedMs = 0;  // of this attachment: the time to a ready queue runs from it
  int attempt = 0;               // passes made for this attachment
  std::uint64_t dueMs = kNever;  // when its next pass is due
  bool queued = false;           // a pass is queued or running
  bool attached = true;
  bool again = false;            // attached anew while its pass ran
};
using Record = std::shared_ptr<PrinterRecord>;

struct PassState {
  // Held only for a few steps, never across a wait or a pass.
  platform::SrwLock lock;
  std::vector<Record> records;
  bool started = false;    // running has been reported: due passes are queued
  bool accepting = true;   // false from the stop on
  int running = 0;         // passes queued or running
  platform::UniqueHandle passEnded;  // auto-reset, set as each pass ends: the stop's wake-up
  bool resync = false;               // a removal came: look at what is present
  std::uint64_t lastResyncMs = 0;
  void (*scheduler)() = nullptr;
};

// Never freed while the process runs: a pass the stop left running may still use it.
PassState& State() { return platform::PerProcess<PassState>(); }

// The wait after the `attempt`-th pass of an attachment failed (0: its first).
std::uint32_t DelayAfter(int attempt) {
  return attempt < static_cast<int>(std::size(kQuickAttemptDelaysMs)) ? kQuickAttemptDelaysMs[attempt]
                                                                      : kLaterAttemptIntervalMs;
}

Record FindLocked(const std::wstring& path) {
  for (const auto& r : State().records)
    if (platform::EqualsIgnoreCase(r->path, path)) return r;
  return nullptr;
}

void EraseLocked(const Record& record) { std::erase(State().records, record); }

// Whether a pass of the record may be queued now; if so it is counted as queued.
bool ClaimDueLocked(const Record& r, std::uint64_t now) {
  auto& s = State();
  if (!s.started || !s.accepting || !r->attached || r->queued || r->dueMs > now) return false;
  r->queued = true;
  ++s.running;
  return true;
}

// Queues the claimed record's pass. When the pool cannot take it, the pass stays due and the
// next look of the poll queues it.
void QueuePass(const Record& record) {
  auto* ticket = new (std::nothrow) Record(record);
  if (ticket && platform::QueueUserWorkItem(&ProvisionPassWork, ticket, platform::kWtExecuteLongFunction)) return;
  const std::uint32_t error = ticket ? platform::GetLastError() : 14;
  delete ticket;
  TRACE_EVENT(Device, 44, record->serial, error);
  auto& s = State();
  {
    std::lock_guard lock(s.lock);
    record->queued = false;
    --s.running;
    // Not at once again: the poll would only spin on a pool that cannot take it now.
    record->dueMs = platform::GetTickCount64() + kRequeueDelayMs;
    // Under the lock: a stop that finds no pass running closes the event.
    if (s.passEnded) platform::SetEvent(s.passEnded.get());
  }
  if (s.scheduler) s.scheduler();
}

// A failure no attempt can cure: a serial number longer than a port's host address holds is
// refused by the port monitor whatever the service does. A printer without one is found again
// by its port of empty host address, so it is tried again as any other.
const char* Incurable(const std::wstring& serial) {
  if (serial.size() > kMaxPortHostAddressLength)
    return "its serial number is longer than a port's host address can hold";
  return nullptr;
}

// After a pass: what the printer needs next, and the entry that says so.
void EndPass(const Record& r, bool provisioned, const PassOutcome& outcome) {
  auto& s = State();
  Record again;
  enum class Say { Nothing, Retry, QuickAttemptsFailed, GivenUp } say = Say::Nothing;
  const char* incurable = nullptr;
  int attempt = 0;
  std::uint32_t delay = 0;
  {
    std::lock_guard lock(s.lock);
    r->queued = false;
    --s.running;
    attempt = r->attempt++;
    const std::uint64_t now = platform::GetTickCount64();
    if (!s.accepting || StopRequested()) {
      // The stop ended it, or it ended after the stop began: the next start looks again.
    } else if (!r->attached) {
      EraseLocked(r);
      TRACE_EVENT(Device, 42, r->serial);
    } else if (r->again) {
      // Attached anew meanwhile: a fresh attachment, with a pass of its own.
      r->again = false;
      r->attempt = 0;
      r->attachedMs = now;
      r->dueMs = now;
      if (ClaimDueLocked(r, now)) again = r;
    } else if (provisioned) {
      r->dueMs = kNever;
    } else if ((incurable = Incurable(r->serial))) {
      r->dueMs = kNever;
      if (attempt == 0) say = Say::GivenUp;
    } else {
      delay = DelayAfter(attempt);
      r->dueMs = now + delay;
      // The last quick attempt failed too: said once, as an error; each later one is a warning.
      say = attempt == static_cast<int>(std::size(kQuickAttemptDelaysMs)) ? Say::QuickAttemptsFailed : Say::Retry;
    }
    // Under the lock: a stop that finds no pass running closes the event.
    if (s.passEnded) platform::SetEvent(s.passEnded.get());
  }
  switch (say) {
    case Say::Nothing: break;
    case Say::Retry:
      TRACE_EVENT(Device, 41, r->serial, delay, attempt + 1);
      eventlog::PassWillBeRetried(r->serial, outcome.failedStep, outcome.error, delay / 1000);
      break;
    case Say::QuickAttemptsFailed:
      TRACE_EVENT(Device, 41, r->serial, delay, attempt + 1);
      eventlog::PrinterGivenUp(r->serial, static_cast<std::uint32_t>(attempt + 1), outcome.failedStep, outcome.error);
      break;
    case Say::GivenUp:
      TRACE_EVENT(Device, 43, r->serial, incurable);
      eventlog::PrinterCannotBeSetUp(r->serial, platform::AnsiToWide(incurable), outcome.failedStep, outcome.error);
      break;
  }
  if (delay && s.scheduler) s.scheduler();
  if (again) QueuePass(again);
}

}  // namespace

std::uint32_t ProvisionPassWork(void* context) {
  const Record r = *static_cast<Record*>(context);
  delete static_cast<Record*>(context);
  PassOutcome outcome;
  int attempt = 0;
  {
    std::lock_guard lock(State().lock);
    outcome.arrivalTickMs = r->attachedMs;
    attempt = r->attempt;
  }
  // Everything the pass lets through stops inside it: none reaches the pool.
  const bool provisioned = !StopRequested() && ProvisionDevice(r->path, attempt, &outcome);
  EndPass(r, provisioned, outcome);
  return 0;
}

void ResetPrinterPasses() {
  auto& s = State();
  std::lock_guard lock(s.lock);
  s.records.clear();
  s.started = false;
  s.accepting = true;
  s.running = 0;
  s.scheduler = nullptr;
  s.passEnded.reset();
}

void SetPassScheduler(void (*ensureRunning)()) {
  std::lock_guard lock(State().lock);
  State().scheduler = ensureRunning;
}

void NotePrinterAttached(const std::wstring& path) {
  std::wstring serial;
  if (!ParsePrinterInterfacePath(path, serial)) return;
  auto& s = State();
  Record queue;
  {
    std::lock_guard lock(s.lock);
    if (!s.accepting) return;
    const std::uint64_t now = platform::GetTickCount64();
    Record r = FindLocked(path);
    if (!r) {
      r = std::make_shared<PrinterRecord>();
      r->path = path;
      r->serial = serial;
      s.records.push_back(r);
    } else if (r->queued) {
      r->attached = true;
      r->again = true;
      return;
    }
    r->attached = true;
    r->attempt = 0;
    r->attachedMs = now;
    r->dueMs = now;
    if (ClaimDueLocked(r, now)) queue = r;
  }
  if (queue) QueuePass(queue);
}

void NotePrinterRemoved(const std::wstring& path) {
  auto& s = State();
  std::lock_guard lock(s.lock);
  Record r = FindLocked(path);
  if (!r) return;
  r->attached = false;
  r->again = false;
  s.resync = true;
  if (r->dueMs != kNever && r->attempt > 0) TRACE_EVENT(Device, 42, r->serial);
  r->dueMs = kNever;
  if (!r->queued) EraseLocked(r);
}

bool TakeResyncRequest() {
  auto& s = State();
  std::lock_guard lock(s.lock);
  const std::uint64_t now = platform::GetTickCount64();
  if (!s.started || !s.accepting) return false;
  if (!s.resync && now - s.lastResyncMs < kLaterAttemptIntervalMs) return false;
  s.resync = false;
  s.lastResyncMs = now;
  return true;
}

bool IsPrinterAttached(const std::wstring& path) {
  std::lock_guard lock(State().lock);
  const Record r = FindLocked(path);
  return r && r->attached;
}

void StartPasses() {
  {
    // A stop without it looks at the count every so often instead.
    platform::UniqueHandle passEnded(platform::CreateEvent(false, false));
    std::lock_guard lock(State().lock);
    State().passEnded = std::move(passEnded);
    State().started = true;
    State().lastResyncMs = platform::GetTickCount64();
  }
  RunDuePasses();
}

std::uint32_t RunDuePasses() {
  auto& s = State();
  std::vector<Record> due;
  std::uint64_t next = kNever;
  {
    std::lock_guard lock(s.lock);
    const std::uint64_t now = platform::GetTickCount64();
    // Before the start lets passes run, or once the stop has begun, nothing is due.
    for (const auto& r : s.records) {
      if (!s.started || !s.accepting) break;
      if (ClaimDueLocked(r, now))
        due.push_back(r);
      else if (r->attached && !r->queued && r->dueMs != kNever)
        next = std::min(next, r->dueMs > now ? r->dueMs - now : 0);
    }
  }
  for (const auto& r : due) QueuePass(r);
  return next >= kNoneDue ? kNoneDue : static_cast<std::uint32_t>(next);
}

bool StopPasses(std::uint64_t deadlineMs, void (*progress)()) {
  auto& s = State();
  int running = 0;
  {
    std::lock_guard lock(s.lock);
    s.accepting = false;
    running = s.running;
    for (const auto& r : s.records)
      if (r->attached && !r->queued && r->attempt > 0 && r->dueMs != kNever) TRACE_EVENT(Device, 42, r->serial);
  }
  while (running > 0) {
    const std::uint64_t now = platform::GetTickCount64();
    if (now >= deadlineMs) {
      TRACE_EVENT(Device, 45, running);
      return false;
    }
    const auto left = static_cast<std::uint32_t>(std::min<std::uint64_t>(deadlineMs - now, kNoneDue - 1));
    // A wait that fails tells nothing: look again a little later, never spin.
    if (!s.passEnded || platform::WaitForSingleObject(s.passEnded.get(), left) == platform::kWaitFailed)
      platform::Sleep(std::min(left, kStopLookMs));
    int runningNow = 0;
    {
      std::lock_guard lock(s.lock);
      runningNow = s.running;
    }
    if (runningNow < running && progress) progress();
    running = runningNow;
  }
  // No pass is left to set it.
  std::lock_guard lock(s.lock);
  s.passEnded.reset();
  return true;
}

std::size_t RunningPassCount() {
  std::lock_guard lock(State().lock);
  return static_cast<std::size_t>(State().running);
}
