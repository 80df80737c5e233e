#pragma once
// Stop: the handler's event becomes a wait callback, the callback a work item, and the work
// item runs the stop sequence on a pool thread.
#include <cstdint>

void OnStopEventSignalled(void* context, std::uint8_t timedOut);
std::uint32_t StopWorkItem(void* context);
// Tears everything down in order and reports the stopped state with `exitCode`. Also run by
// the service main function when the start fails.
void StopService(std::uint32_t exitCode);
