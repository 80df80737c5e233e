#pragma once
// The service's stop as the work below the service host sees it: a pass ends at its next step
// once the stop is asked for, and a program it started ends with it. The flag is for the checks
// between steps; the event is for waits that must end when the stop comes (a program's run, the
// pause after an adapter reset).
#include "platform/types.h"

// At the start of the service: no stop asked for, and no event yet.
void ResetStopRequest();
// Then, with the rest of the stop machinery: a new event. False when it could not be created
// (the flag still works; waits then run their course).
bool OpenStopRequest();
// The stop has begun: sets the flag, then the event.
void RequestStop();
bool StopRequested();
// Manual-reset, set once the stop is asked for; null when it could not be created.
platform::Handle StopRequestEvent();
// At the end of a stop that left no pass running: nothing waits on the event any more, so it is
// closed and no stop is asked for (a later start opens another). A pass left running may still
// wait on it; it then goes with the process.
void CloseStopRequest();
