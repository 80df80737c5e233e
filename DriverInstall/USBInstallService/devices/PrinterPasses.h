#pragma once
// The printers attached now and what each still needs: a pass for every one that is not bound,
// for as long as it stays attached. A printer listed at the start, an arrival and a later
// attempt all take one path: a pass on a work item of the service's own, one at a time per
// interface; a failed pass is tried again after 15 s, 1 min and 5 min, then every 30 min. No
// failed call of this machinery leaves an attached, unbound printer without a next attempt:
// what could not be queued stays due, and the keep-alive poll queues it again.
#include <cstdint>
#include <string>

// Opens the list for a run of the service: empty, passes held until StartPasses.
void ResetPrinterPasses();
// The printer interface is attached (listed at the start, or arrived): a pass is due now. An
// interface with a pass running gets one more after it.
void NotePrinterAttached(const std::wstring& path);
// The interface went: no further attempt; a running pass ends on its own.
void NotePrinterRemoved(const std::wstring& path);
// Whether the list should be checked against the interfaces present now: after a removal (its
// notification may have come after the interface's next arrival, as notifications delivered
// side by side can), and every half hour. Taken once by whoever checks.
bool TakeResyncRequest();
// Whether the interface is in the list as attached.
bool IsPrinterAttached(const std::wstring& path);
// Once running is reported: queues the passes due so far. From here on a due pass is queued
// when it becomes due.
void StartPasses();
// Queues every pass that is due by now; the milliseconds until the next one is due
// (0xFFFFFFFF when none is). Called by the keep-alive poll at each wake-up.
std::uint32_t RunDuePasses();
// What makes sure RunDuePasses keeps being called (the service starts its poll again if it
// is not running): called whenever a later attempt is set for a time.
void SetPassScheduler(void (*ensureRunning)());

// Refuses new passes, then waits for the running ones until `deadlineMs` (tick count),
// calling `progress` each time one ends. True when none runs any more; false when passes are
// left running (the stop goes on without them, and they end with the process).
bool StopPasses(std::uint64_t deadlineMs, void (*progress)());

// The work item of every pass (for the simulator, which waits for passes by it).
std::uint32_t ProvisionPassWork(void* context);

// Passes queued or running (for tests and reports).
std::size_t RunningPassCount();

// Waits after each failed pass of an attachment, in milliseconds: the quick attempts, then the
// interval repeated for as long as the printer stays attached.
inline constexpr std::uint32_t kQuickAttemptDelaysMs[] = {15000, 60000, 300000};
inline constexpr std::uint32_t kLaterAttemptIntervalMs = 30 * 60 * 1000;
