#pragma once
// Stop: the handler's event becomes a wait callback, the callback a work item, and the work
// item runs the stop sequence on a pool thread.
#include <cstdint>

void OnStopEventSignalled(void* context, std::uint8_t timedOut);
// Runs the stop sequence that the handler began, with the start's error as exit code.
std::uint32_t StopWorkItem(void* context);
// Claims the stop; false when it has begun already.
bool BeginStop();
// Tears everything down in order and reports the stopped state with `exitCode`. Also run by
// the service main function when the start fails. Runs only for the caller that won
// BeginStop (StopWorkItem for the handler's claim).
void StopService(std::uint32_t exitCode);
