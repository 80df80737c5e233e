#pragma once
#include <cstdint>

// Long-running pool item queued at start: wakes every 2000 ms (sooner when a later attempt of a
// pass is due, or the stop wakes it), passes through the device list's lock in shared mode and
// queues the passes due, until the stop clears its running bit; then sets pollDoneEvent.
std::uint32_t KeepAlivePoll(void* context);
// Queues the poll unless it runs or the stop has begun; true when it runs now.
bool EnsureKeepAlivePoll();
// The stop's part: ends the poll and waits until it has (its event or its ended bit).
void StopKeepAlivePoll();
