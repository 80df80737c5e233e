#pragma once
// Later attempts after a failed provisioning pass, while the printer stays attached: 15 s,
// then 1 min, then 5 min after the attempt before. One work item per series waits for the
// next attempt on an event of its own, which a removal of the interface, a new arrival (it
// starts a fresh series) or the stop sets; so no timer or registered wait is left behind to
// call into a series after it is freed.
#include <string>

#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"

// Opens the attempts for the service's run (its start).
void StartPassRetries();
// After the pass of an arrival failed (`first` tells where). A failure that no attempt can
// cure is not retried: no serial number, or one longer than a port's host address can hold.
// The event log gets a warning for each attempt to come and an error when none is left.
void SchedulePassRetries(const std::wstring& path, const std::wstring& serial, const PassOutcome& first);
// Cancels the pending attempts of an interface (compared without letter case); a pass
// already running ends on its own.
void CancelPassRetries(const std::wstring& path);
// Cancels every pending attempt, refuses new series and waits for running passes to end.
void StopPassRetries();

// Waits between the attempts, in milliseconds, and their number.
inline constexpr unsigned kPassRetryDelaysMs[] = {15000, 60000, 300000};
